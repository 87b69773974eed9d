#!/usr/bin/env python3
"""Judges the emulated board's runs from what was read back off its SD card.

Nothing the guest concluded is taken at its word: the facts report is rebuilt
byte for byte from the guest's journal files, read by this machine's
journalctl, and compared with what the board was given (fact files, device
tree, kernel package) and with the guest kernel's own MMC report saved right
after the service ran.  The wallpaper is decoded here and its pixels compared
with the photograph it was made from.
"""

import argparse
import os
import re
import subprocess
import sys

from board_card import MSGID_JOB_DONE, MSGID_JOB_START, MSGID_UNIT_FAILED, read_journal, read_show, unit_run

RUNS = {
    # run name: (MMC host, root device, label)
    "sd": ("mmc0", "/dev/mmcblk0p1", "ОС загружена с SD-карты"),
    "emmc": ("mmc1", "/dev/mmcblk1p1", "ОС загружена с eMMC"),
}

UNIT = b"tovik-wallpaper.service"
# The copy of the service's unit that board-report starts once more, to see
# what an unchanged boot reads (tovik.board-test=unchanged).
UNCHANGED_UNIT = b"tovik-board-unchanged.service"
# PID 1's entry with what a unit consumed, logged when it ends.
MSGID_UNIT_RESOURCES = b"ae8f7b866b0347b9af31fe1c80b127c0"

WIDTH, HEIGHT = 1920, 1080
TEXT_X = 1470
BASELINES = [200, 226, 252, 278, 304, 330]
PRIMARY = (0xCB, 0xC4, 0xE3)
SECONDARY = (0x55, 0xC0, 0x1A)

WHITE_SPACE = set("\t\n\v\f\r \u0085\u00a0\u1680\u2028\u2029\u202f\u205f\u3000") | {
    chr(c) for c in range(0x2000, 0x200B)
}


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def group(self, name):
        print(f"-- {name}")

    def equal(self, what, got, want):
        if got == want:
            self.passed += 1
            print(f"   ok   {what}")
        else:
            self.failed += 1
            print(f"   FAIL {what}\n        got:  {got!r}\n        want: {want!r}")

    def true(self, what, cond, detail=""):
        if cond:
            self.passed += 1
            print(f"   ok   {what}")
        else:
            self.failed += 1
            print(f"   FAIL {what}" + (f"\n        {detail}" if detail else ""))


# --- the MMC report, read the way the program is meant to read it -------------

def trim(b):
    s = b.decode("utf-8", errors="replace")
    i, j = 0, len(s)
    while i < j and s[i] in WHITE_SPACE:
        i += 1
    while j > i and s[j - 1] in WHITE_SPACE:
        j -= 1
    return s[i:j].encode("utf-8", errors="replace") if s[i:j] else b""


def parse_timing(line):
    o, c = line.find(b"("), line.rfind(b")")
    if o < 0 or c < 0 or o > c:
        return b""
    t = trim(line[o + 1:c])
    if t.startswith(b"mmc "):
        t = t[4:]
    if t.startswith(b"sd "):
        t = t[3:]
    return trim(t)


def parse_clock(line):
    fields, cur = [], ""
    for ch in line.decode("utf-8", errors="replace"):
        if ch in WHITE_SPACE:
            if cur:
                fields.append(cur)
            cur = ""
        else:
            cur += ch
    if cur:
        fields.append(cur)
    if len(fields) < 2:
        return b""
    f = fields[1]
    digits = f[1:] if f[:1] in "+-" else f
    if not digits or not all("0" <= ch <= "9" for ch in digits):
        return b""
    v = int(f)
    if not -(1 << 63) <= v < (1 << 63):
        return b""
    q = abs(v) // 1000000 * (1 if v >= 0 else -1)
    return b"%d MHz" % q


def ios_details(content):
    timing, clock = b"", b""
    for piece in content.split(b"\n"):
        line = trim(piece)
        if line.startswith(b"timing spec:"):
            timing = parse_timing(line)
        elif line.startswith(b"clock:"):
            clock = parse_clock(line)
    return timing, clock


# --- the journal --------------------------------------------------------------

def journal_lines(entries):
    """The service's standard error as the journal holds it: one entry per
    line, with _LINE_BREAK naming the byte that ended it when it was not a
    line feed."""
    return [(e.get(b"MESSAGE", b""), e.get(b"_LINE_BREAK"))
            for e in entries
            if e.get(b"_SYSTEMD_UNIT") == UNIT and e.get(b"_TRANSPORT") == b"stdout"]


def as_journald_keeps(stream):
    """What journald stores of a byte stream: it ends a line at a line feed
    or at a zero byte and keeps no empty lines."""
    out, cur = [], b""
    for ch in stream:
        b = bytes([ch])
        if b in (b"\n", b"\0"):
            if cur:
                out.append((cur, None if b == b"\n" else b"nul"))
            cur = b""
        else:
            cur += b
    if cur:
        out.append((cur, b"eof"))
    return out


# --- pixels -------------------------------------------------------------------

def rgb(path):
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    if len(raw) != WIDTH * HEIGHT * 3:
        raise ValueError(f"{path}: {len(raw)} bytes of RGB, not {WIDTH}x{HEIGHT}")
    return raw


def near(px, colour, tol=48):
    return max(abs(px[0] - colour[0]), abs(px[1] - colour[1]), abs(px[2] - colour[2])) <= tol


def colour_pixels(raw, colour, x0, x1, y0, y1):
    hits = []
    for y in range(max(y0, 0), min(y1, HEIGHT)):
        row = y * WIDTH * 3
        for x in range(max(x0, 0), min(x1, WIDTH)):
            o = row + x * 3
            if near(raw[o:o + 3], colour):
                hits.append((x, y))
    return hits


def timespan(text):
    """Seconds in a systemd time span, as systemctl show prints it ("1min
    30s") or a unit file holds it (a bare number is seconds); None when it
    is none."""
    units = {"h": 3600, "min": 60, "s": 1, "ms": 1e-3, "us": 1e-6}
    text = (text or "").replace(" ", "")
    if re.fullmatch(r"\d+", text):
        return float(text)
    parts = re.findall(r"(\d+(?:\.\d+)?)(h|min|ms|us|s)", text)
    if not parts or "".join(n + u for n, u in parts) != text:
        return None
    return sum(float(n) * units[u] for n, u in parts)


# How long after its start timeout the board may take to end the hanging
# service and reach the units after it: the report unit draws the picture
# once more itself, on an emulated board.
HANG_MARGIN = 60


def check_hang(c, args):
    """The boot whose service never ends: the unit's own start timeout ends
    it, the unit after it still starts, and the board reaches its target."""
    d = os.path.join(args.work, "hang", "out")
    timeout = timespan(args.start_timeout)
    print(f"== run hang: the service's program never ends (the packaged unit, TimeoutStartSec={args.start_timeout})")
    show = read_show(os.path.join(d, "tovik-board", "service.show"))
    if show is None:
        c.true("the unit after the service ran and saved the service's state", False)
        return
    c.group("the service, as systemd saw it once the unit after it ran")
    c.equal("state and result", (show.get("ActiveState"), show.get("Result")), ("failed", "timeout"))
    c.equal("the packaged unit's start timeout in force", timespan(show.get("TimeoutStartUSec")), timeout)
    c.true("the drop-in that makes it hang is in force",
           any(p.endswith("/hang.conf") for p in show.get("DropInPaths", "").split()),
           f"DropInPaths={show.get('DropInPaths')!r}")
    # systemd arms the timeout a moment before it records the unit leaving
    # "inactive", so the time held is measured a little short: only its
    # upper bound is a property of the unit.
    started = int(show.get("InactiveExitTimestampMonotonic", "0"))
    ended = int(show.get("InactiveEnterTimestampMonotonic", "0"))
    stop = timespan(show.get("TimeoutStopUSec"))
    bound = timeout + stop if timeout is not None and stop is not None else 0
    held = (ended - started) / 1e6
    c.true(f"it ended {held:.1f} s after it started, within its start timeout plus its stop timeout ({bound:g} s)",
           started > 0 and 0 < held <= bound, f"held {held:.2f} s")

    c.group("what came after it (guest journal, read here)")
    entries, error = read_journal(os.path.join(d, "journal"))
    c.true("journalctl reads the guest's journal", error is None, error or "")
    entries = [e for e in entries if e.get(b"_PID") == b"1"]

    def at(e):
        return int(e[b"__MONOTONIC_TIMESTAMP"])

    begun = [e for e in entries if e.get(b"UNIT") == UNIT and e.get(b"MESSAGE_ID") == MSGID_JOB_START]
    failed = [e for e in entries if e.get(b"UNIT") == UNIT and e.get(b"MESSAGE_ID") == MSGID_UNIT_FAILED]
    c.equal("the service started once", len(begun), 1)
    c.equal("the service failed once, with result timeout", [e.get(b"UNIT_RESULT") for e in failed], [b"timeout"])
    for unit in (b"tovik-board-report.service", b"multi-user.target"):
        done = [e for e in entries if e.get(b"UNIT") == unit and e.get(b"MESSAGE_ID") == MSGID_JOB_DONE]
        c.equal(f"{unit.decode()} started", [e.get(b"JOB_RESULT") for e in done], [b"done"])
        ok = len(done) == 1 and len(failed) == 1 and len(begun) == 1 and timeout is not None
        after = (at(done[0]) - at(begun[0])) / 1e6 if ok else 0
        c.true(f"{unit.decode()} was reached after the service failed, {after:.1f} s after the service started, "
               f"within its start timeout plus {HANG_MARGIN} s",
               ok and at(done[0]) > at(failed[0]) and after <= timeout + HANG_MARGIN)
    c.equal("the board reached multi-user.target (saved on the board)",
            read_show(os.path.join(d, "tovik-board", "target.show")), {"ActiveState": "active", "SubState": "active"})


def consumed(entries, unit):
    """What PID 1 logged that `unit` consumed when its run ended: the
    fields of its last such entry (IO_METRIC_READ_BYTES with IO accounting
    on, CPU_USAGE_NSEC), or {}."""
    ends = [e for e in entries
            if e.get(b"UNIT") == unit and e.get(b"_PID") == b"1" and e.get(b"MESSAGE_ID") == MSGID_UNIT_RESOURCES]
    return ends[-1] if ends else {}


def check_card_reads(c, entries, read):
    """The bytes the service read from the card at this boot, which drew,
    against those of its unit's copy started once more from a dropped page
    cache, which must have drawn nothing: figures, printed; only that the
    second run was an unchanged one is checked."""
    c.group("bytes read from the card: this drawing boot against an unchanged one (systemd's IO accounting)")
    status = read("unchanged.status")
    if status is None:
        c.true("the board ran the service's unit once more (tovik.board-test=unchanged)", False, "no unchanged.status saved")
        return
    c.equal("the unchanged run: systemctl start's exit status", status, b"0\n")
    before, after = read("unchanged.before"), read("unchanged.after")
    c.true("the unchanged run drew nothing: the wallpaper's inode and change time as the service left them",
           before is not None and before == after and re.fullmatch(rb"\d+ \d+\n", before) is not None,
           f"before {before!r}, after {after!r}")
    drawing, unchanged = consumed(entries, UNIT), consumed(entries, UNCHANGED_UNIT)
    c.true("systemd logged both runs' reads", b"IO_METRIC_READ_BYTES" in drawing and b"IO_METRIC_READ_BYTES" in unchanged,
           f"drawing {drawing.get(b'IO_METRIC_READ_BYTES')!r}, unchanged {unchanged.get(b'IO_METRIC_READ_BYTES')!r}")
    if b"IO_METRIC_READ_BYTES" not in drawing or b"IO_METRIC_READ_BYTES" not in unchanged:
        return
    for name, e in (("drawing boot (the service)", drawing), ("unchanged boot (its copy, cache dropped)", unchanged)):
        read_bytes = int(e[b"IO_METRIC_READ_BYTES"])
        operations = e.get(b"IO_METRIC_READ_OPERATIONS", b"?").decode()
        cpu = int(e.get(b"CPU_USAGE_NSEC", b"0")) / 1e6
        print(f"   {name}: {read_bytes} bytes ({read_bytes / 1048576:.2f} MiB) in {operations} reads; "
              f"CPU {cpu:.0f} ms (emulated)")
    ratio = int(unchanged[b"IO_METRIC_READ_BYTES"]) / max(1, int(drawing[b"IO_METRIC_READ_BYTES"]))
    print(f"   unchanged ÷ drawing: {ratio:.3f}")


def check_run(c, args, run):
    host, rootdev, label = RUNS[run]
    d = os.path.join(args.work, run, "out")
    saved = os.path.join(d, "tovik-board")

    def read(name):
        """What the board saved, or None when it did not."""
        try:
            with open(os.path.join(saved, name), "rb") as f:
                return f.read()
        except OSError:
            return None

    print(f"== run {run}: root {rootdev}, host {host}")

    c.group("what the guest kernel reported")
    ios = read(f"{host}.ios")
    if ios is None:
        c.true(f"{host}/ios was saved by the guest", False, f"no {os.path.join(saved, host + '.ios')}")
        return
    timing, clock = ios_details(ios)
    print("   guest " + host + "/ios:\n" + "".join("     | " + l + "\n" for l in ios.decode(errors="replace").splitlines()))
    c.true("the ios report has a timing spec and a clock", timing != b"" and clock != b"",
           f"timing {timing!r}, clock {clock!r}")
    c.equal("guest uname -r is the booted kernel package's release", read("uname-r"), args.kernel_release.encode() + b"\n")
    c.equal("guest root source", read("root-source"), rootdev.encode() + b"\n")
    c.equal("guest /proc/device-tree/tovik-freq", read("tovik-freq"), args.freq.encode() + b"\0")

    c.group("the service ran once and succeeded (guest journal, read here)")
    entries, error = read_journal(os.path.join(d, "journal"))
    c.true("journalctl reads the guest's journal", error is None, error or "")
    ran = unit_run(entries, UNIT)
    starts = ran["started"]
    c.equal("jobs started for the unit", len(starts), 1)
    c.equal("job results", ran["jobs"], [b"done"])
    c.equal("unit deactivated successfully", ran["succeeded"], 1)
    c.equal("unit or process failures", ran["failures"], 0)
    # Before journald runs, systemd logs through the kernel's buffer, whose
    # entries carry only the text.
    def mounted_debugfs(e):
        if e.get(b"SYSLOG_IDENTIFIER") != b"systemd":
            return False
        if e.get(b"UNIT") == b"sys-kernel-debug.mount":
            return e.get(b"MESSAGE_ID") == MSGID_JOB_DONE and e.get(b"JOB_RESULT") == b"done"
        return e.get(b"_TRANSPORT") == b"kernel" and e.get(b"MESSAGE", b"").startswith(b"Mounted sys-kernel-debug.mount")

    def when(e):
        return int(e.get(b"_SOURCE_MONOTONIC_TIMESTAMP", e[b"__MONOTONIC_TIMESTAMP"]))

    debugfs = [e for e in entries if mounted_debugfs(e)]
    c.true("debugfs was mounted before the service started",
           len(debugfs) == 1 and len(starts) == 1 and when(debugfs[0]) < when(starts[0]),
           f"{len(debugfs)} debugfs mounts seen")
    pids = {e.get(b"_PID") for e in entries if e.get(b"_SYSTEMD_UNIT") == UNIT and e.get(b"_TRANSPORT") == b"stdout"}
    c.equal("processes that wrote the report", len(pids), 1)
    show = read_show(os.path.join(saved, "service.show")) or {}
    c.equal("guest's systemctl show", (show.get("Result"), show.get("ExecMainCode"), show.get("ExecMainStatus")),
            ("success", "1", "0"))
    c.equal("the board reached multi-user.target", read_show(os.path.join(saved, "target.show")),
            {"ActiveState": "active", "SubState": "active"})

    check_card_reads(c, entries, read)

    c.group("the facts report, byte for byte")
    want_lines = [
        args.version,
        args.freq.encode() + b"\0",
        args.pinout,
        label.encode() + b" (" + timing + b" | " + clock + b")",
        args.kernel_release.encode().ljust(65, b"\0"),
    ]
    want = b"".join(l + b"\n" for l in want_lines)
    print("   line 4: " + want_lines[3].decode())
    c.equal("the service's report as the journal holds it", journal_lines(entries), as_journald_keeps(want))
    c.equal("direct run on the board: exit status", read("direct.status"), b"0\n")
    c.equal("direct run on the board: standard error, byte for byte", read("direct.stderr"), want)
    c.equal("direct run on the board: standard output", read("direct.stdout"), b"")
    c.equal("direct run on the board: files written", read("direct.files"), b"Tovik_Desktop_6.jpg\n")

    c.group("the wallpaper")
    path = os.path.join(d, "Tovik_Desktop_6.jpg")
    if not os.path.exists(path):
        c.true("wallpaper written to /root/.local/share/backgrounds/Tovik_Desktop_6.jpg", False)
        return
    with open(path, "rb") as f:
        head = f.read(3)
    c.equal("JPEG signature", head, b"\xff\xd8\xff")
    fmt = subprocess.run(["identify", "-format", "%m %w %h", path], stdout=subprocess.PIPE).stdout
    c.equal("format and size", fmt, b"JPEG %d %d" % (WIDTH, HEIGHT))
    out, src = rgb(path), rgb(args.photo)

    # Away from the text the wallpaper is the photograph, up to JPEG noise.
    diff, n = 0, 0
    for y in range(0, HEIGHT, 7):
        row = y * WIDTH * 3
        for x in range(0, 1400, 7):
            o = row + x * 3
            diff += sum(abs(out[o + k] - src[o + k]) for k in range(3))
            n += 3
    c.true("left of the text the wallpaper is the photograph", diff / n <= 6, f"mean difference {diff / n:.2f}")

    # Each line: glyph pixels of its own colour along its baseline, starting
    # at x = 1470, none of the other colour, and none of either colour in
    # the photograph at that place.
    for i, base in enumerate(BASELINES):
        colour, other = (PRIMARY, SECONDARY) if i < 5 else (SECONDARY, PRIMARY)
        band = (TEXT_X - 10, WIDTH, base - 18, base + 6)
        hits = colour_pixels(out, colour, *band)
        before = colour_pixels(src, colour, *band)
        stray = colour_pixels(out, other, *band)
        left = min((x for x, _ in hits), default=None)
        c.true(f"line {i + 1} at y={base}: #{'%02X%02X%02X' % colour} text from x={TEXT_X}",
               len(hits) >= 40 and len(before) == 0 and len(stray) <= 2 and left is not None and TEXT_X <= left <= TEXT_X + 8,
               f"{len(hits)} pixels of the colour (photograph: {len(before)}), leftmost x={left}, {len(stray)} of the other colour")
    for colour in (PRIMARY, SECONDARY):
        extra = len(colour_pixels(out, colour, 1400, WIDTH, 0, HEIGHT)) - len(colour_pixels(src, colour, 1400, WIDTH, 0, HEIGHT))
        inside = sum(len(colour_pixels(out, colour, TEXT_X - 10, WIDTH, b - 18, b + 6)) for b in BASELINES)
        c.true(f"#{'%02X%02X%02X' % colour} appears right of x=1400 only in the text lines", extra <= inside,
               f"{extra} new pixels of the colour, {inside} of them in the lines")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", nargs="+", default=list(RUNS) + ["hang"])
    ap.add_argument("--kernel-release", required=True)
    ap.add_argument("--version-file", required=True)
    ap.add_argument("--pinout-file", required=True)
    ap.add_argument("--freq", required=True)
    ap.add_argument("--photo", required=True)
    ap.add_argument("--start-timeout", required=True, help="TimeoutStartSec= of the packaged unit")
    args = ap.parse_args()
    with open(args.version_file, "rb") as f:
        args.version = f.read()
    with open(args.pinout_file, "rb") as f:
        args.pinout = f.read()

    c = Checks()
    for run in args.runs:
        if run == "hang":
            check_hang(c, args)
        else:
            check_run(c, args, run)
    print(f"emulated-board: {c.passed} passed, {c.failed} failed")
    return 0 if c.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
