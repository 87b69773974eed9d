#!/usr/bin/env python3
"""The emulated board's judges judged, on made-up logs and saved files, before
the board boots: a replay or a check that breaks here would make every boot
after it say nothing.

    python3 tests/emulated-board/selftest.py
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import board_card  # noqa: E402
import check  # noqa: E402
import crash  # noqa: E402

SECTOR = board_card.SECTOR
PART_START = 2048
PART_SECTORS = 64


def make_card(path):
    """A card of zeroes with a DOS label whose partition 1 starts at 2048."""
    with open(path, "wb") as f:
        f.truncate((PART_START + PART_SECTORS) * SECTOR)
        mbr = bytearray(SECTOR)
        struct.pack_into("<II", mbr, 446 + 8, PART_START, PART_SECTORS)
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)


def make_log(path, entries):
    """A dm-log-writes log of (sector, flags, data): data is one sector's
    bytes, or None for a flush or a one-sector discard."""
    with open(path, "wb") as f:
        f.write(struct.pack("<QQQI", crash.LOG_MAGIC, crash.LOG_VERSION, len(entries), SECTOR).ljust(SECTOR, b"\0"))
        for sector, flags, data in entries:
            count = 0 if flags & crash.FLUSH else 1
            f.write(struct.pack("<QQQQ", sector, count, flags, len(data or b"")).ljust(SECTOR, b"\0"))
            if data is not None:
                f.write(data.ljust(SECTOR, b"\0"))


def mark(verb, window):
    return (crash.MARK_SECTOR, 0, crash.MARK_PREFIX + f"{verb} {window}\n".encode())


class Replay(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.card = os.path.join(self.dir.name, "card.img")
        self.log = os.path.join(self.dir.name, "writes.log")
        make_card(self.card)

    def tearDown(self):
        self.dir.cleanup()

    def window_of(self, entries):
        make_log(self.log, entries)
        _, logged = crash.read_log(self.log)
        windows = crash.find_windows(self.log, logged)
        self.assertEqual([name for name, _ in windows], ["real/natural"])
        start, end = windows[0][1]
        return logged, logged[start + 1:end]

    def test_epochs(self):
        # (what the window holds: a write with its card command, a discard
        # or a flush; the epochs as positions in the window).
        cases = [
            ("one command", [0, 0], [[0, 1]]),
            ("two commands", [0, 1], [[0], [1]]),
            ("a discard inside a command's run", [0, "discard", 0], [[0], [1], [2]]),
            ("two discards", ["discard", "discard"], [[0], [1]]),
            ("a flush cuts", [0, "flush", 0], [[0], [2]]),
        ]
        flags = {"discard": crash.DISCARD, "flush": crash.FLUSH}
        for name, window, want in cases:
            with self.subTest(name):
                entries = [mark("start", "real/natural")]
                for k, what in enumerate(window):
                    data = None if what in flags else b"x" * SECTOR
                    entries.append((PART_START + k, flags.get(what, 0), data))
                entries.append(mark("end", "real/natural"))
                _, inside = self.window_of(entries)
                command_of = {e.index: window[k] for k, e in enumerate(inside) if window[k] not in flags}
                self.assertEqual(crash.epochs(inside, command_of), want)

    def test_discard_in_window(self):
        # Two writes in one command, a discard of the first sector, a write.
        entries = [mark("start", "real/natural"),
                   (PART_START, 0, b"A" * SECTOR), (PART_START + 1, 0, b"B" * SECTOR),
                   (PART_START, crash.DISCARD, None),
                   (PART_START + 2, 0, b"C" * SECTOR),
                   mark("end", "real/natural")]
        logged, inside = self.window_of(entries)
        trace = [(0, crash.MARK_SECTOR * SECTOR, SECTOR), (1, PART_START * SECTOR, SECTOR),
                 (1, (PART_START + 1) * SECTOR, SECTOR), (2, (PART_START + 2) * SECTOR, SECTOR),
                 (3, crash.MARK_SECTOR * SECTOR, SECTOR)]
        groups = crash.epochs(inside, crash.match_trace(logged, trace))
        self.assertEqual(groups, [[0, 1], [2], [3]])
        states = crash.plan(inside, groups, seed=1, subsets=3, budget=100)
        self.assertEqual([(s.kind, s.prefix) for s in states if s.kind != "any order"],
                         [("window start", 0), ("torn in order", 1), ("command boundary", 2),
                          ("command boundary", 3), ("command boundary", 4)])
        base = os.path.join(self.dir.name, "base.img")
        board_card.copy_partition(self.card, base)
        card = crash.Card(self.log, PART_START, PART_SECTORS, base)
        card.window = inside
        # The partition's first sectors in the state with that prefix.
        cases = [(0, b"\0" * 3), (2, b"ABC"[:2] + b"\0"), (3, b"\0B\0"), (4, b"\0BC")]
        for prefix, want in cases:
            with self.subTest(prefix=prefix):
                path = os.path.join(self.dir.name, "state.img")
                card.build(crash.State(0, "test", prefix), path)
                with open(path, "rb") as f:
                    got = f.read(3 * SECTOR)
                self.assertEqual(bytes(got[k * SECTOR] for k in range(3)), want)

    def test_windows(self):
        cases = [
            ("in order", ["start a/x", "end a/x", "start b/y", "end b/y"], ["a/x", "b/y"]),
            ("an end without its start", ["end a/x"], SystemExit),
            ("a start without its end", ["start a/x"], SystemExit),
            ("a window twice", ["start a/x", "end a/x", "start a/x", "end a/x"], SystemExit),
        ]
        for name, marks, want in cases:
            with self.subTest(name):
                make_log(self.log, [mark(*m.split(" ")) for m in marks])
                _, logged = crash.read_log(self.log)
                if want is SystemExit:
                    self.assertRaises(SystemExit, crash.find_windows, self.log, logged)
                else:
                    self.assertEqual([n for n, _ in crash.find_windows(self.log, logged)], want)

    def test_steps(self):
        steps = crash.STEPS[crash.REAL]
        cases = [
            ("the real writer", ["openat", "write", "fchmod", "fsetxattr", "fsync", "linkat", "renameat", "fsync"], []),
            ("no rename", ["openat", "write", "fsync"], ["rename"]),
            ("rename before fsync", ["openat", "write", "renameat", "fsync"], ["rename"]),
            ("nothing", [], ["create", "write", "fsync", "rename"]),
        ]
        for name, calls, want in cases:
            with self.subTest(name):
                self.assertEqual(crash.missing_steps([(c, "", 0) for c in calls], steps), want)


class Saved(unittest.TestCase):
    def test_timespan(self):
        for text, want in [("1min", 60), ("60", 60), ("1min 30s", 90), ("1min 30.5s", 90.5), ("", None), ("soon", None)]:
            with self.subTest(text):
                self.assertEqual(check.timespan(text), want)

    def test_unit_run(self):
        unit = b"u.service"

        def pid1(message_id, at, **fields):
            return {b"UNIT": unit, b"_PID": b"1", b"MESSAGE_ID": message_id,
                    b"__MONOTONIC_TIMESTAMP": str(at).encode(), **{k.encode(): v for k, v in fields.items()}}

        start = pid1(board_card.MSGID_JOB_START, 1000000)
        done = pid1(board_card.MSGID_JOB_DONE, 3500000, JOB_RESULT=b"done")
        success = pid1(board_card.MSGID_UNIT_SUCCESS, 3400000)
        failed = pid1(board_card.MSGID_UNIT_FAILED, 3400000)
        other = {**success, b"UNIT": b"other.service"}
        # (entries, (jobs started, results, successes, failures, seconds))
        cases = [
            ("a run that succeeded", [start, success, done, other], (1, [b"done"], 1, 0, 2.5)),
            ("a run that failed", [start, failed, {**done, b"JOB_RESULT": b"failed"}], (1, [b"failed"], 0, 1, 2.5)),
            ("the unit's own output only", [{b"_SYSTEMD_UNIT": unit, b"MESSAGE": b"x"}], (0, [], 0, 0, None)),
        ]
        for name, entries, want in cases:
            with self.subTest(name):
                ran = board_card.unit_run(entries, unit)
                self.assertEqual((len(ran["started"]), ran["jobs"], ran["succeeded"], ran["failures"], ran["seconds"]), want)

    def test_consumed(self):
        unit = b"u.service"
        ended = {b"UNIT": unit, b"_PID": b"1", b"MESSAGE_ID": check.MSGID_UNIT_RESOURCES,
                 b"IO_METRIC_READ_BYTES": b"4096"}
        # PID 1's entry for this unit, its last one; not another unit's, nor
        # the unit's own output.
        cases = [
            ("one run", [ended], b"4096"),
            ("the last of two", [ended, {**ended, b"IO_METRIC_READ_BYTES": b"8192"}], b"8192"),
            ("another unit's", [{**ended, b"UNIT": b"other.service"}], None),
            ("the unit's own output", [{**ended, b"_PID": b"42"}], None),
        ]
        for name, entries, want in cases:
            with self.subTest(name):
                self.assertEqual(check.consumed(entries, unit).get(b"IO_METRIC_READ_BYTES"), want)

    def test_picture(self):
        def segment(marker, payload):
            return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload
        jfif = segment(0xE0, b"JFIF\0" + bytes(9))
        scan = segment(0xDA, b"\x01\x01\x00") + b"pixels\xff\xd9"
        record = lambda text: segment(0xEF, board_card.RECORD_SEGMENT + text)
        drawn = b"\xff\xd8" + jfif + scan
        cases = [
            ("a record of its own", b"\xff\xd8" + jfif + record(b"a") + scan, drawn),
            ("another writer's", b"\xff\xd8" + jfif + record(b"bb") + record(b"c") + scan, drawn),
            ("another APP15 is kept", b"\xff\xd8" + jfif + segment(0xEF, b"other") + scan,
             b"\xff\xd8" + jfif + segment(0xEF, b"other") + scan),
            ("cut inside a segment", (b"\xff\xd8" + jfif + record(b"a"))[:-3], (b"\xff\xd8" + jfif + record(b"a"))[:-3]),
            ("empty", b"", b""),
        ]
        for name, content, want in cases:
            with self.subTest(name):
                self.assertEqual(board_card.picture(content), want)

    def test_export(self):
        data = b"A=1\nMESSAGE\n" + struct.pack("<Q", 3) + b"x\0y\n\nA=2\n"
        self.assertEqual(board_card.parse_export(data), [{b"A": b"1", b"MESSAGE": b"x\0y"}, {b"A": b"2"}])

    def test_files_missing(self):
        # What a board that stopped short leaves: FAIL lines and status 1,
        # never a traceback.  (files saved, the summary line)
        ios = b"clock:\t\t50000000 Hz\ntiming spec:\t2 (sd high-speed)\n"
        cases = [
            ("nothing saved", {}, "emulated-board: 0 passed, 3 failed"),
            ("the MMC report alone", {"sd/out/tovik-board/mmc0.ios": ios}, "emulated-board: 2 passed, 20 failed"),
        ]
        for name, files, want in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                for path, content in {"version": b"1\n", "pinout": b"B\n", **files}.items():
                    os.makedirs(os.path.dirname(os.path.join(work, path)), exist_ok=True)
                    with open(os.path.join(work, path), "wb") as f:
                        f.write(content)
                p = subprocess.run([sys.executable, check.__file__, "--work", work, "--kernel-release", "6.12",
                                    "--version-file", os.path.join(work, "version"),
                                    "--pinout-file", os.path.join(work, "pinout"), "--freq", "1.8 GHz",
                                    "--photo", os.path.join(work, "photo.jpg"), "--start-timeout", "60"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                out = p.stdout.decode()
                self.assertNotIn("Traceback", out)
                self.assertEqual((p.returncode, out.splitlines()[-1]), (1, want), out)


if __name__ == "__main__":
    unittest.main()
