#!/usr/bin/env python3
"""Power cuts on the emulated board, replayed from its SD card's write log.

qemu's blklogwrites driver logs every write the card makes to its image, in
the order the card makes them, in the kernel's dm-log-writes format: a super
block (magic, version, entry count, sector size), then from sector 1 one
entry after another, each a sector of header (sector, sector count, flags,
data length) followed by its data unless it is a discard.

What the log holds for qemu's SD card: no flushes and no FUA while the board
runs (the card reports no volatile cache, so the guest kernel sends neither;
qemu logs one flush of its own when it closes the image), and one entry per
512-byte block, because the card model writes each block as it arrives.  A
write the card has taken is on the image at once, so the only ordering the
guest can count on is the card command's completion: the kernel's journal
waits for its blocks to complete before it writes the commit block.  qemu's
trace of the card's commands (sdcard_normal_command, sdcard_write_block)
says which command each block belongs to.  So an epoch here is one card
command (a discard is one of its own, and a log with flushes is also cut at
every flush or FUA entry), and a power cut can leave:

  - every command boundary: all commands before it on the card, none after;
  - a command torn in order: a prefix of its blocks, as this card would
    (every one, unless there are more states than the budget);
  - a command's blocks in any order: a few seeded random subsets of them,
    as a card that programs its flash pages as it likes would.

Only windows of the log are replayed: each one run of a writer of the
wallpaper.  qemu writes no marks of its own; the test image writes a block
"TOVIK-BOARD-MARK start WRITER/RECORDING" and one "... end WRITER/RECORDING"
to the card's last sector before the first partition right before and after
the run (board-mark), and the window is the log between the two.  WRITER is
"real", the packaged program, or one of the unsafe writers built for the
test (writers/); RECORDING is "natural", the run as it comes, or
"per-call", with every call of the write path synced into a journal commit
of its own (writers/commit-each-call.cpp).

Each crash state goes through the file system's own recovery (e2fsck -p:
journal replay, orphan inodes) and is then judged: e2fsck -fn finds nothing;
the wallpaper is there, byte for byte the earlier one or the new one (but
for the record each carries of what it was drawn with, which names the
writer's own program and environment), mode 0644; beside it at most one hidden temporary file of the program's, and
nothing else.  The real writer must leave every state safe; each unsafe
writer must leave some state unsafe in the per-call recording, which holds
every ordering of its calls' commits that the natural one can.

  crash.py states ...   builds and judges the crash states of every window,
                        prints the figures, keeps failing states, and writes
                        the cards the board boots again from
  crash.py reboot ...   judges a card after such a boot
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import queue
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import board_card
from board_card import SECTOR

LOG_MAGIC = 0x6A736677736872
LOG_VERSION = 1
FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8

MARK_SECTOR = 2047
MARK_PREFIX = b"TOVIK-BOARD-MARK "

# Where ext4 keeps its primary superblock: bytes 1024 to 2047 of the
# partition, two sectors the card may write one without the other.
SUPERBLOCK = (2, 4)

# jbd2's block header: magic, then the block type (2: a commit block), then
# the transaction's sequence number, all big-endian.
JOURNAL_COMMIT = struct.pack(">II", 0xC03B3998, 2)

FOLDER = "/root/.local/share/backgrounds"
BASE = "Tovik_Desktop_6.jpg"
HIDDEN = re.compile(r"^\." + re.escape(BASE) + r"\.[0-9a-f]{12}$")

UNIT = "tovik-wallpaper.service"
REAL = "real"
NATURAL, PER_CALL = "natural", "per-call"

# The steps each kind of writer must be seen to sync in the per-call
# recording, in this order (other calls may come between): what makes its
# file, and for the real writer the name the desktop reads.
OPENS = {"open", "open64", "openat", "openat64", "__open_2", "__openat_2", "creat"}
WRITES = {"write", "writev", "pwrite", "pwrite64", "pwritev"}
SYNCS = {"fsync", "fdatasync"}
RENAMES = {"rename", "renameat", "renameat2"}
STEPS = {
    REAL: [("create", OPENS), ("write", WRITES), ("fsync", SYNCS), ("rename", RENAMES)],
    "unsafe": [("open", OPENS), ("write", WRITES), ("fsync", SYNCS)],
}
# Synced calls that always change what is on the card, so that each must
# have brought a journal commit of its own.
CHANGING = {"write", "writev", "pwrite", "pwrite64", "pwritev", "ftruncate", "ftruncate64", "truncate", "fallocate",
            "fchmod", "fchmodat", "chmod", "fchown", "fsetxattr", "setxattr", "fremovexattr", "link", "linkat",
            "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "creat"}


# --- the log ------------------------------------------------------------------

class Entry:
    __slots__ = ("index", "sector", "count", "flags", "data")

    def __init__(self, index, sector, count, flags, data):
        self.index, self.sector, self.count, self.flags, self.data = index, sector, count, flags, data


def read_log(path):
    """The super block's entry count and the entries, with the offset of
    each entry's data in the file.  qemu rewrites the super block only at a
    flush, so the entries are read up to the end of the file (or an empty
    header) and the super block's count is only a lower bound."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        magic, version, nr_entries, sectorsize = struct.unpack("<QQQI", f.read(28))
        if magic != LOG_MAGIC or version != LOG_VERSION:
            raise SystemExit(f"{path}: not a dm-log-writes log (magic {magic:#x}, version {version})")
        if sectorsize != SECTOR:
            raise SystemExit(f"{path}: log sector size {sectorsize}, expected {SECTOR}")
        entries, pos = [], SECTOR
        while pos + SECTOR <= size:
            f.seek(pos)
            sector, count, flags, data_len = struct.unpack("<QQQQ", f.read(32))
            if sector == 0 and count == 0 and flags == 0 and data_len == 0:
                break
            if flags & ~(FLUSH | FUA | DISCARD | MARK):
                raise SystemExit(f"{path}: entry {len(entries)}: unknown flags {flags:#x}")
            if flags & MARK:
                raise SystemExit(f"{path}: entry {len(entries)}: a mark entry, which qemu does not write")
            pos += SECTOR
            entries.append(Entry(len(entries), sector, count, flags, None if flags & DISCARD else pos))
            if not flags & DISCARD:
                pos += count * SECTOR
        if pos > size:
            raise SystemExit(f"{path}: the last entry's data is cut short")
    if nr_entries > len(entries):
        raise SystemExit(f"{path}: the super block counts {nr_entries} entries, the file holds {len(entries)}")
    return nr_entries, entries


def is_write(e):
    return e.count and not e.flags & DISCARD


def read_trace(path):
    """For each block the card wrote, in order: (command number, byte
    address, length), and each command's number (CMD25...).  The command
    number counts every command the card was given, so two writes share one
    exactly when one command wrote both."""
    command = re.compile(r"sdcard_normal_command\b.*\bCMD(\d+) arg 0x([0-9a-fA-F]+)")
    block = re.compile(r"sdcard_write_block\b.*\baddr 0x([0-9a-fA-F]+) size 0x([0-9a-fA-F]+)")
    writes, commands, n = [], {}, -1
    with open(path, errors="replace") as f:
        for line in f:
            m = command.search(line)
            if m:
                n += 1
                commands[n] = int(m.group(1))
                continue
            m = block.search(line)
            if m:
                writes.append((n, int(m.group(1), 16), int(m.group(2), 16)))
    return writes, commands


def match_trace(entries, trace):
    """The card command of each write of the log, once the trace and the log
    are found to tell the same story block for block.  Discards and flushes
    wrote no block, so they have none."""
    writes = [e for e in entries if is_write(e)]
    if len(trace) != sum(e.count for e in writes):
        raise SystemExit(f"the trace has {len(trace)} written blocks, the log {sum(e.count for e in writes)}")
    command_of, t = {}, 0
    for e in writes:
        for k in range(e.count):
            n, addr, size = trace[t + k]
            if addr != (e.sector + k) * SECTOR or size != SECTOR:
                raise SystemExit(f"log entry {e.index} (sector {e.sector}) and trace block {t + k} "
                                 f"(address {addr:#x}, size {size:#x}) disagree")
        command_of[e.index] = trace[t][0]
        t += e.count
    return command_of


def describe_log(entries, nr_super):
    writes = [e for e in entries if is_write(e)]
    flushes = [e.index for e in entries if e.flags & FLUSH]
    print(f"log: {len(entries)} entries (super block: {nr_super}), {len(writes)} writes of "
          f"{sum(e.count for e in writes)} sectors, {len(flushes)} flushes, "
          f"{sum(1 for e in entries if e.flags & FUA)} FUA, {sum(1 for e in entries if e.flags & DISCARD)} discards; "
          f"sizes {sorted({e.count for e in writes})} sectors")
    if flushes:
        print(f"log: flush entries at {flushes[:10]}{' ...' if len(flushes) > 10 else ''} of {len(entries)}")


def find_windows(log_path, entries):
    """Each window's name and the log indices of its start and end marks, in
    log order."""
    marks = []
    with open(log_path, "rb") as log:
        for e in entries:
            if e.sector != MARK_SECTOR or e.count != 1 or e.data is None:
                continue
            log.seek(e.data)
            block = log.read(SECTOR)
            if block.startswith(MARK_PREFIX):
                text = block[len(MARK_PREFIX):].split(b"\n", 1)[0].decode(errors="replace")
                marks.append((e.index, *text.partition(" ")[::2]))
    windows, open_at = {}, {}
    for index, verb, name in marks:
        if verb == "start" and name not in open_at and name not in windows:
            open_at[name] = index
        elif verb == "end" and name in open_at:
            windows[name] = (open_at.pop(name), index)
        else:
            raise SystemExit(f"mark {verb} {name!r} at log entry {index} out of place; marks: {marks}")
    if open_at:
        raise SystemExit(f"windows started and never ended: {sorted(open_at)}")
    return sorted(windows.items(), key=lambda w: w[1][0])


# --- crash states -------------------------------------------------------------

class State:
    """The window's first `prefix` writes on the card, and of the writes
    after them those in `extra` (indices into the window)."""

    def __init__(self, number, kind, prefix, extra=(), command=None):
        self.number, self.kind, self.prefix, self.extra, self.command = number, kind, prefix, tuple(extra), command

    def where(self, window):
        text = f"log entries up to {window[self.prefix - 1].index}" if self.prefix else "window start"
        if self.extra:
            text += " + entries " + ",".join(str(window[i].index) for i in self.extra)
        return text

    def superblock(self, card):
        """The window's writes of the primary superblock, and which of them
        this state holds."""
        held = set(range(self.prefix)) | set(self.extra)
        lo, hi = card.part_start + SUPERBLOCK[0], card.part_start + SUPERBLOCK[1]
        return "the window's writes of the superblock: " + ", ".join(
            f"sector {max(e.sector, lo) - card.part_start} (log entry {e.index}) {'on the card' if i in held else 'not'}"
            for i, e in enumerate(card.window) if is_write(e) and e.sector < hi and e.sector + e.count > lo)

    def describe(self):
        return {"number": self.number, "kind": self.kind, "command": self.command,
                "prefix": self.prefix, "extra": list(self.extra)}


def epochs(window, command_of):
    """The window's writes cut into epochs: one card command each, a discard
    alone, cut again at every flush or FUA entry.  Returns lists of indices
    into the window."""
    out, cur, key = [], [], None
    for i, e in enumerate(window):
        if e.flags & (FLUSH | FUA) and not e.count:
            if cur:
                out.append(cur)
            cur, key = [], None
            continue
        k = command_of.get(e.index, ("entry", e.index))
        if cur and k != key:
            out.append(cur)
            cur = []
        cur.append(i)
        key = k
        if e.flags & FUA:
            out.append(cur)
            cur, key = [], None
    if cur:
        out.append(cur)
    return out


def plan(window, groups, seed, subsets, budget):
    """The states to try, in log order: every prefix of the window (the
    card writes in order, so these are all the states it can be left in),
    and for each epoch of two or more blocks up to `subsets` random subsets
    of its blocks that are not prefixes.  When that is more than `budget`
    states, the prefixes inside epochs are a random sample of them.  Seeded:
    the same log and seed give the same states."""
    torn = [(g, group[0] + k) for g, group in enumerate(groups) for k in range(1, len(group))]
    fixed = 1 + len(groups) * (1 + subsets)
    if fixed + len(torn) > budget:
        torn = sorted(random.Random(f"{seed}:torn").sample(torn, max(budget - fixed, 0)))
    torn_in = {}
    for g, prefix in torn:
        torn_in.setdefault(g, []).append(prefix)
    states = [State(0, "window start", 0)]
    for g, group in enumerate(groups):
        first, n = group[0], len(group)
        for prefix in torn_in.get(g, []):
            states.append(State(len(states), "torn in order", prefix, (), g))
        rng, seen = random.Random(f"{seed}:{g}"), set()
        for _ in range(50 * subsets):
            if len(seen) == subsets:
                break
            chosen = tuple(i for i in group if rng.random() < 0.5)
            if 0 < len(chosen) < n and chosen != tuple(group[:len(chosen)]) and chosen not in seen:
                seen.add(chosen)
                states.append(State(len(states), "any order", first, chosen, g))
        states.append(State(len(states), "command boundary", first + n, (), g))
    return states


class Card:
    """The first partition as a window starts, and crash states made from
    it: `window` is the window's entries that touch the partition."""

    def __init__(self, log_path, part_start, part_sectors, base):
        self.log_path, self.part_start, self.part_sectors, self.base = log_path, part_start, part_sectors, base
        self.window = []

    def apply(self, f, log, e):
        """Writes one entry's part inside the partition; the rest of the card
        (the label, the marks) is not part of the file system."""
        lo = max(e.sector, self.part_start)
        hi = min(e.sector + e.count, self.part_start + self.part_sectors)
        if lo >= hi:
            return
        if e.data is None:
            data = bytes((hi - lo) * SECTOR)  # a discard: the card reads zeroes there
        else:
            log.seek(e.data + (lo - e.sector) * SECTOR)
            data = log.read((hi - lo) * SECTOR)
        f.seek((lo - self.part_start) * SECTOR)
        f.write(data)

    def advance(self, entries):
        """The base moves on by `entries`, as the card did."""
        with open(self.base, "r+b") as f, open(self.log_path, "rb") as log:
            for e in entries:
                self.apply(f, log, e)

    def touches(self, e):
        return e.count and e.sector < self.part_start + self.part_sectors and e.sector + e.count > self.part_start

    def entries(self, state):
        return self.window[:state.prefix] + [self.window[i] for i in state.extra]

    def build(self, state, path):
        """The state as a file of its own."""
        copy_sparse(self.base, path)
        with open(path, "r+b") as f, open(self.log_path, "rb") as log:
            for e in self.entries(state):
                self.apply(f, log, e)

    def enter(self, state, path):
        """Turns `path`, a copy of the base, into the state, and returns
        what it overwrote."""
        saved = []
        with open(path, "r+b") as f, open(self.log_path, "rb") as log:
            for e in self.entries(state):
                lo = max(e.sector, self.part_start)
                hi = min(e.sector + e.count, self.part_start + self.part_sectors)
                if lo < hi:
                    f.seek((lo - self.part_start) * SECTOR)
                    saved.append((f.tell(), f.read((hi - lo) * SECTOR)))
                self.apply(f, log, e)
        return saved

    def leave(self, path, saved, undo):
        """Turns `path` back into the base after enter() and a recovery
        that kept its undo file: e2undo takes back what the recovery wrote,
        then the state's own writes are taken back, last first.  Where
        e2undo cannot (a recovery that could not open the file system writes
        nothing, and leaves a file e2undo refuses), the base is copied."""
        undone = os.path.exists(undo) and run(["e2undo", undo, path]).returncode == 0
        if os.path.exists(undo):
            os.unlink(undo)
        if not undone:
            copy_sparse(self.base, path)
            return
        with open(path, "r+b") as f:
            for offset, data in reversed(saved):
                f.seek(offset)
                f.write(data)


def copy_sparse(src, dst):
    subprocess.run(["cp", "--sparse=always", src, dst], check=True)


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def debugfs_files(image, dump_to):
    """The backgrounds folder's entries (name: (mode, size)) and the
    wallpaper's bytes, or None when it is not there."""
    script = f"ls -p {FOLDER}\ndump {FOLDER}/{BASE} {dump_to}\n"
    p = subprocess.run(["debugfs", "-f", "-", image], input=script.encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    entries = {}
    for line in p.stdout.decode(errors="replace").splitlines():
        # /inode/mode/uid/gid/name/size/
        parts = line.split("/")
        if len(parts) >= 7 and parts[0] == "" and parts[5] not in (".", ".."):
            entries[parts[5]] = (parts[2], parts[6])
    content = None
    if BASE in entries and os.path.exists(dump_to):
        with open(dump_to, "rb") as f:
            content = f.read()
    if os.path.exists(dump_to):
        os.unlink(dump_to)
    return entries, content


def judge(image, earlier, new, undo=None):
    """Recovery, then the verdict: (problems, facts); each problem is a kind
    and its details.  With `undo`, the recovery keeps there what it
    overwrote, for e2undo."""
    problems, facts = [], {}
    p = run(["e2fsck", "-p", *(["-z", undo] if undo else []), image])
    out = p.stdout.decode(errors="replace")
    facts["recovery"] = p.returncode
    facts["orphans cleared"] = "orphan" in out.lower()
    if p.returncode not in (0, 1):
        if "superblock could not be read" in out:
            problems.append(("superblock unreadable",
                             f"e2fsck -p exited with {p.returncode}: the primary superblock could not be read"))
        else:
            problems.append(("recovery failed", f"e2fsck -p exited with {p.returncode}: {' '.join(out.split())[-300:]}"))
        return problems, facts
    p = run(["e2fsck", "-fn", image])
    if p.returncode != 0:
        problems.append(("inconsistent after recovery",
                         f"e2fsck -fn exited with {p.returncode}: {p.stdout.decode(errors='replace').strip()[-600:]}"))
    entries, content = debugfs_files(image, image + ".wallpaper")
    drawn = board_card.picture(content)
    if content is None:
        facts["wallpaper"] = "missing"
        problems.append(("no wallpaper", f"folder holds {sorted(entries)}"))
    elif drawn == earlier:
        facts["wallpaper"] = "earlier"
    elif drawn == new:
        facts["wallpaper"] = "new"
    else:
        facts["wallpaper"] = "other"
        kind = "empty wallpaper" if not content else "neither the earlier nor the new wallpaper"
        problems.append((kind, f"{len(content)} bytes, sha256 {hashlib.sha256(content).hexdigest()[:16]}"))
    if content is not None:
        facts["begins with new"] = drawn.startswith(new)
        if entries[BASE][0] != "100644":
            problems.append(("mode not 0644", f"wallpaper mode {entries[BASE][0]}"))
    hidden = sorted(n for n in entries if HIDDEN.match(n))
    facts["hidden"] = len(hidden)
    if len(hidden) > 1:
        problems.append(("more than one hidden file", f"{hidden}"))
    stray = sorted(n for n in entries if n != BASE and not HIDDEN.match(n))
    if stray:
        problems.append(("unexpected files", f"{stray}"))
    return problems, facts


# --- one window ---------------------------------------------------------------

def journal_commits(log_path, window, part_start, block_sectors):
    """The sequence numbers of the journal commit blocks written in the
    window, in order."""
    found = []
    with open(log_path, "rb") as log:
        for e in window:
            if not is_write(e) or (e.sector - part_start) % block_sectors:
                continue
            log.seek(e.data)
            head = log.read(12)
            if head[:8] == JOURNAL_COMMIT:
                found.append(struct.unpack(">I", head[8:12])[0])
    return found


def block_sectors_of(part):
    """Sectors in a block of the ext4 file system in `part`."""
    with open(part, "rb") as f:
        f.seek(1024 + 24)
        (log_block_size,) = struct.unpack("<I", f.read(4))
    return (1024 << log_block_size) // SECTOR


def synced_calls(saved, name):
    """The calls the per-call recording synced, as the preload reported
    them in the unit's journal: (call, argument, result)."""
    entries = board_card.read_export(os.path.join(saved, name.replace("/", ".") + ".journal"))
    if entries is None:
        return None
    calls = []
    for e in entries:
        text = e.get(b"MESSAGE", b"").decode(errors="replace")
        m = re.match(r"tovik-board-commit: (\S+) (.*) = (-?\d+)$", text)
        if m:
            calls.append((m.group(1), m.group(2), int(m.group(3))))
    return calls


def missing_steps(calls, steps):
    """The steps not found among the calls in this order, from the first
    one missing on."""
    names = iter(c[0] for c in calls)
    for n, (step, accepted) in enumerate(steps):
        # Consumes the calls up to the one found, so the next step is
        # looked for after it.
        if not any(name in accepted for name in names):
            return [s for s, _ in steps[n:]]
    return []


def changes_card(call):
    name, argument, _ = call
    if name in CHANGING:
        return True
    return name.startswith("open") and ("O_TRUNC" in argument or "O_TMPFILE" in argument)


class Checks:
    def __init__(self):
        self.failed = 0

    def __call__(self, what, ok, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} {what}" + ("" if ok or not detail else f"\n     {detail}"))
        self.failed += not ok
        return ok


def describe_window(args, card, window, command_of, commands):
    """Prints what the window holds; returns its journal commits."""
    used = sorted({commands[command_of[e.index]] for e in window if e.index in command_of})
    commits = journal_commits(args.log, window, card.part_start, block_sectors_of(card.base))
    print(f"window: log entries {window[0].index if window else '-'}..{window[-1].index if window else '-'}: "
          f"{len(window)} entries, {sum(e.count for e in window)} sectors, "
          f"{sum(1 for e in window if e.flags & (FLUSH | FUA))} flush or FUA entries, "
          f"{sum(1 for e in window if e.flags & DISCARD)} discards, "
          f"{len({command_of[e.index] for e in window if e.index in command_of})} card commands "
          f"({', '.join(f'CMD{c}' for c in used) or 'none'}), {len(commits)} journal commits")
    return commits


def check_recording(args, name, commits, check):
    """The writer's unit succeeded; in the per-call recording, the preload
    synced the writer's steps and each synced change got a commit."""
    writer, recording = name.split("/", 1)
    # From PID 1's own messages: a unit copied for one run is unloaded once
    # it is done, and systemctl show then tells nothing of its run.
    entries = board_card.read_export(os.path.join(args.saved, name.replace("/", ".") + ".journal"))
    unit = (UNIT if name == f"{REAL}/{NATURAL}" else f"tovik-board-writer-{writer}-{recording}.service").encode()
    ran = board_card.unit_run(entries or [], unit)
    took = f"{ran['seconds']:.1f} s" if ran["seconds"] is not None else "not seen"
    got = (len(ran["started"]), ran["jobs"], ran["succeeded"], ran["failures"])
    check(f"{name}: the writer's unit ran once and succeeded ({took})", got == (1, [b"done"], 1, 0),
          "its journal was not saved" if entries is None else f"jobs started, results, successes, failures: {got}")
    if recording != PER_CALL:
        return
    calls = synced_calls(args.saved, name) or []
    print(f"synced calls: {' '.join(c[0] for c in calls) or 'none'}")
    missing = missing_steps(calls, STEPS[REAL if writer == REAL else "unsafe"])
    check(f"{name}: the writer's steps were each synced, in order", not missing, f"not seen: {', '.join(missing)}")
    changing = sum(changes_card(c) for c in calls)
    check(f"{name}: a journal commit for each synced call that changed the card "
          f"({len(commits)} commits, {changing} such calls)", len(commits) >= changing > 0)


def plan_states(args, card, command_of):
    groups = epochs(card.window, command_of)
    states = plan(card.window, groups, args.seed, args.subsets, args.budget)
    prefixes = sum(len(g) - 1 for g in groups)
    torn = sum(s.kind == "torn in order" for s in states)
    print(f"plan: {len(states)} states; prefixes inside commands: {torn} of {prefixes}"
          + (" (a seeded sample: more states than --budget)" if torn < prefixes else " (all)"))
    return states


def judge_states(args, card, name, states, earlier, new, check):
    """Each state built and judged; (state, problems, facts) in log order.

    Each worker makes its states in a copy of the base of its own and takes
    each back out again: a copy of the whole partition for every state
    would cost more than judging it."""
    scratches = queue.Queue()
    for k in range(args.jobs):
        path = os.path.join(args.scratch, f"worker-{k}.img")
        copy_sparse(card.base, path)
        scratches.put(path)

    def one(state):
        path = scratches.get()
        try:
            saved = card.enter(state, path)
            problems, facts = judge(path, earlier, new, undo=path + ".e2undo")
            card.leave(path, saved, path + ".e2undo")
        finally:
            scratches.put(path)
        return state, problems, facts

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(one, states))
    back = []
    while not scratches.empty():
        path = scratches.get()
        back.append(subprocess.run(["cmp", "-s", path, card.base]).returncode == 0)
        os.unlink(path)
    check(f"{name}: every state was taken back out of the window's first image, byte for byte", all(back))
    return results


def save_states(work, card, window, commits, results):
    summary = {"window": [window[0].index, window[-1].index] if window else None, "journal commits": commits,
               "states": [dict(s.describe(), where=s.where(card.window), problems=[list(k) for k in p], **f)
                          for s, p, f in results]}
    with open(os.path.join(work, "states.json"), "w") as f:
        json.dump(summary, f, indent=1)


def print_unsafe(args, card, name, work, failed):
    """The unsafe states: the first kept as images, every one of the real
    writer's, a few of an unsafe writer's."""
    real = name.startswith(f"{REAL}/")
    for n, (s, p, f) in enumerate(failed):
        if n < args.keep:
            # Built again to be kept: the judged copy went through recovery.
            path = os.path.join(work, f"failed-state-{s.number}.img")
            card.build(s, path)
            print(f"unsafe state {s.number} ({s.kind}, {s.where(card.window)}):")
            for kind, detail in p:
                print(f"     {kind}: {detail}")
            if any(kind == "superblock unreadable" for kind, _ in p):
                print(f"     {s.superblock(card)}")
            print(f"     kept, before recovery: {path}")
        elif real or n < args.keep + 5:
            print(f"unsafe state {s.number} ({s.kind}, {s.where(card.window)}): {p[0][0]}: {p[0][1]}")
            if p[0][0] == "superblock unreadable":
                print(f"     {s.superblock(card)}")
    if len(failed) > args.keep + 5 and not real:
        print(f"... and {len(failed) - args.keep - 5} more unsafe states")


def print_figures(results):
    kinds, problems = {}, {}
    for s, p, f in results:
        kinds.setdefault(s.kind, [0, 0])
        kinds[s.kind][0] += 1
        kinds[s.kind][1] += not p
        for kind in sorted({k for k, _ in p}):
            problems[kind] = problems.get(kind, 0) + 1
    print("crash states by kind: " + ", ".join(f"{k} {v[1]}/{v[0]} safe" for k, v in kinds.items()))
    if problems:
        print("unsafe states by problem: " + ", ".join(f"{k} {v}" for k, v in problems.items()))
    safe = [f for s, p, f in results if not p]
    print(f"safe states: wallpaper earlier in {sum(f.get('wallpaper') == 'earlier' for f in safe)}, "
          f"new in {sum(f.get('wallpaper') == 'new' for f in safe)}; "
          f"a hidden temporary file in {sum(f.get('hidden', 0) == 1 for f in safe)}; "
          f"recovery cleared orphan inodes in {sum(f.get('orphans cleared', False) for f in safe)}")


def check_writer(name, results, check):
    """What the window's writer must show."""
    writer, recording = name.split("/", 1)
    failed = [s for s, p, f in results if p]
    first, last = results[0], results[-1]
    check(f"{name}: the window starts from the earlier wallpaper", not first[1] and first[2].get("wallpaper") == "earlier",
          f"{first[1] or first[2].get('wallpaper')}")
    if writer == REAL:
        # Everything the service wrote was synced before it ended.
        check(f"{name}: the card at the end of the run holds the new wallpaper",
              not last[1] and last[2].get("wallpaper") == "new", f"{last[1] or last[2].get('wallpaper')}")
        check(f"{name}: every crash state is safe", not failed, f"{len(failed)} unsafe")
        return
    # An unsafe writer is judged on the picture the real one drew: it must
    # have drawn the same one (an overwrite in place may keep a longer
    # earlier file's tail after it).
    check(f"{name}: the writer wrote the picture the real writer drew",
          last[2].get("begins with new", False), f"{last[2].get('wallpaper')}")
    if recording == PER_CALL:
        check(f"{name}: the replay flags unsafe states of this unsafe writer", bool(failed),
              "every state safe: the proof cannot tell this writer from the real one")


def replay_window(args, card, name, window, command_of, commands, earlier, new, check):
    """Plans, builds, judges and reports the crash states of one window;
    returns the results, (state, problems, facts) in log order."""
    card.window = [e for e in window if card.touches(e) or e.flags & (FLUSH | FUA)]
    commits = describe_window(args, card, window, command_of, commands)
    check_recording(args, name, commits, check)
    states = plan_states(args, card, command_of)
    results = judge_states(args, card, name, states, earlier, new, check)
    work = os.path.join(args.work, name.replace("/", "."))
    os.makedirs(work, exist_ok=True)
    save_states(work, card, window, commits, results)
    print_unsafe(args, card, name, work, [r for r in results if r[1]])
    print_figures(results)
    check_writer(name, results, check)
    return results


# --- the stages of `states` -----------------------------------------------------

def check_whole_replay(args, entries):
    """The replay must give back the card the board left, byte for byte, or
    the states made from it say nothing."""
    whole = os.path.join(args.work, "replayed.img")
    copy_sparse(args.card, whole)
    everything = Card(args.log, 0, os.path.getsize(whole) // SECTOR, whole)
    everything.advance(entries)
    same = subprocess.run(["cmp", "-s", whole, args.final]).returncode == 0
    os.unlink(whole)
    return same


def print_table(rows):
    print("writer               recording  states  unsafe")
    for name, states, unsafe in rows:
        writer, recording = name.split("/", 1)
        print(f"{writer:<20} {recording:<9} {states:>7} {unsafe:>7}")


def cmd_states(args):
    # Each state is a copy of the partition that recovery writes to and
    # e2fsck syncs: in memory, a state costs a third of what it costs on a
    # disk.
    shm = "/dev/shm"
    parent = shm if os.path.isdir(shm) and os.access(shm, os.W_OK) else args.work
    os.makedirs(args.work, exist_ok=True)
    args.scratch = tempfile.mkdtemp(prefix="tovik-board-crash.", dir=parent)
    try:
        return replay_windows(args)
    finally:
        shutil.rmtree(args.scratch, ignore_errors=True)


def replay_windows(args):
    nr_super, entries = read_log(args.log)
    trace, commands = read_trace(args.trace)
    describe_log(entries, nr_super)
    command_of = match_trace(entries, trace)
    check = Checks()
    os.makedirs(args.work, exist_ok=True)
    if not check("the whole log replayed onto the card as it was gives the card the board left",
                 check_whole_replay(args, entries)):
        return 1

    windows = find_windows(args.log, entries)
    check("the log holds the windows of every writer and recording",
          sorted(n for n, _ in windows) == sorted(args.windows),
          f"found {[n for n, _ in windows]}, expected {args.windows}")
    # Each judged by its picture alone (see board_card.picture).
    with open(args.earlier, "rb") as f:
        earlier = board_card.picture(f.read())
    with open(args.new, "rb") as f:
        drawn = f.read()
    new = board_card.picture(drawn)
    if earlier == new:
        raise SystemExit("the wallpaper before the boot and after it are the same: the service did not redraw")

    part_start, part_sectors = board_card.partition(args.card)
    base = os.path.join(args.scratch, "window-start.img")
    board_card.copy_partition(args.card, base)
    card = Card(args.log, part_start, part_sectors, base)
    reboot = RebootCards(args, drawn) if args.reboot_dir else None
    rows, done = [], 0
    for name, (start, end) in windows:
        print(f"== {name}")
        card.advance(entries[done:start])
        done = start
        results = replay_window(args, card, name, entries[start + 1:end], command_of, commands, earlier, new, check)
        rows.append((name, len(results), sum(1 for r in results if r[1])))
        if reboot and name.startswith(f"{REAL}/"):
            reboot.add(card, name, results)
    os.unlink(base)
    if reboot:
        reboot.finish()

    print("== crash states of each writer's run, per recording")
    print_table(rows)
    print(f"crash-states: {check.failed} checks failed")
    return 1 if check.failed else 0


class RebootCards:
    """The cards the board boots again from, made from the real writer's
    windows:

    - orphan.img: the last command boundary of the natural recording at
      which the card still holds the earlier wallpaper, preferring one where
      the new picture is an unnamed, orphaned inode that recovery removes,
      as the card held it, before any recovery;
    - leftover.img: a state with a hidden temporary file beside the
      wallpaper, as the card held it: the per-call recording commits the
      link before the rename, so it has such states.  Should no window
      have one, the orphan state after recovery with the new picture linked
      under a hidden name, as a run that lost power between its link and
      its rename would leave it."""

    def __init__(self, args, new):
        self.args, self.new, self.notes = args, new, {}
        self.part = os.path.join(args.work, "reboot.img")
        os.makedirs(args.reboot_dir, exist_ok=True)

    def write(self, name, note):
        board_card.card_with_partition(self.args.card, self.part, os.path.join(self.args.reboot_dir, name))
        os.unlink(self.part)
        self.notes[name] = note

    def add(self, card, name, results):
        if name == f"{REAL}/{NATURAL}":
            boundary = [(s, f) for s, p, f in results
                        if not p and s.kind == "command boundary" and f.get("wallpaper") == "earlier"]
            if not boundary:
                raise SystemExit("no command boundary holds the earlier wallpaper")
            last, facts = ([b for b in boundary if b[1].get("orphans cleared")] or boundary)[-1]
            card.build(last, self.part)
            self.write("orphan.img", f"{name} state {last.number}: {last.where(card.window)}, as the card held it"
                       + (", the new picture an orphan inode there" if facts.get("orphans cleared") else ""))
            self.fallback(card, name, last)
        with_hidden = [s for s, p, f in results if not p and f.get("hidden") == 1]
        if with_hidden and "leftover.img" not in self.notes:
            s = with_hidden[0]
            card.build(s, self.part)
            self.write("leftover.img", f"{name} state {s.number}: {s.where(card.window)}, as the card held it")

    def fallback(self, card, name, state):
        card.build(state, self.part)
        run(["e2fsck", "-p", self.part])
        hidden = f".{BASE}.0123456789ab"
        src = os.path.join(self.args.work, "hidden")
        with open(src, "wb") as f:
            f.write(self.new)
        os.chmod(src, 0o644)
        p = subprocess.run(["debugfs", "-w", "-R", f"write {src} {FOLDER}/{hidden}", self.part],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.unlink(src)
        entries, _ = debugfs_files(self.part, self.part + ".wallpaper")
        if hidden not in entries or run(["e2fsck", "-fn", self.part]).returncode != 0:
            raise SystemExit(f"could not add {hidden} to state {state.number}: {p.stdout.decode(errors='replace')}")
        self.fallback_card = os.path.join(self.args.work, "leftover-fallback.img")
        board_card.card_with_partition(self.args.card, self.part, self.fallback_card)
        os.unlink(self.part)
        self.fallback_note = (f"{name} state {state.number} after recovery, with the new picture as {hidden} "
                              f"(no crash state of the log has a hidden file)")

    def finish(self):
        if "orphan.img" not in self.notes:
            raise SystemExit(f"no {REAL}/{NATURAL} window to make the cards to boot again from")
        if "leftover.img" in self.notes:
            os.unlink(self.fallback_card)
        else:
            os.replace(self.fallback_card, os.path.join(self.args.reboot_dir, "leftover.img"))
            self.notes["leftover.img"] = self.fallback_note
        for name, note in self.notes.items():
            print(f"reboot card {name}: {note}")
        with open(os.path.join(self.args.reboot_dir, "notes.json"), "w") as f:
            json.dump(self.notes, f, indent=1)


# --- after a boot from a crash state -------------------------------------------

def cmd_reboot(args):
    """The card after the board booted again from a crash state: consistent,
    the new wallpaper, nothing else in the folder, the service succeeded."""
    fs = board_card.in_place(args.card)
    with open(args.new, "rb") as f:
        new = f.read()
    check = Checks()
    p = run(["e2fsck", "-fn", fs])
    check(f"{args.name}: the file system is consistent", p.returncode == 0, p.stdout.decode(errors="replace")[-600:])
    scratch = args.card + ".wallpaper"
    entries, content = debugfs_files(fs, scratch)
    check(f"{args.name}: the folder holds the wallpaper and nothing else", sorted(entries) == [BASE], f"{sorted(entries)}")
    check(f"{args.name}: the wallpaper is the new one, byte for byte but for its record",
          content is not None and board_card.picture(content) == board_card.picture(new),
          "missing" if content is None else f"{len(content)} bytes, sha256 {hashlib.sha256(content).hexdigest()[:16]}")
    show = args.card + ".show"
    subprocess.run(["debugfs", "-R", f"dump /var/lib/tovik-board/service.show {show}", fs],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fields = board_card.read_show(show) or {}
    if os.path.exists(show):
        os.unlink(show)
    got = (fields.get("Result"), fields.get("ExecMainCode"), fields.get("ExecMainStatus"))
    check(f"{args.name}: the service succeeded", got == ("success", "1", "0"), f"Result, ExecMainCode, ExecMainStatus: {got}")
    return 1 if check.failed else 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    s = sub.add_parser("states")
    s.add_argument("--card", required=True, help="the card image as the logged boot started")
    s.add_argument("--log", required=True, help="blklogwrites log of that boot")
    s.add_argument("--trace", required=True, help="qemu trace of the card's commands in that boot")
    s.add_argument("--final", required=True, help="the card image as that boot left it")
    s.add_argument("--earlier", required=True, help="the wallpaper every window starts from")
    s.add_argument("--new", required=True, help="the wallpaper the real writer draws in that boot")
    s.add_argument("--saved", required=True, help="the journal of each window's unit, as the board saved it (WRITER.RECORDING.journal)")
    s.add_argument("--windows", required=True, nargs="+", help="the windows the log must hold: WRITER/RECORDING")
    s.add_argument("--work", required=True)
    s.add_argument("--seed", type=int, default=16)
    s.add_argument("--subsets", type=int, default=3, help="random subsets of each command's blocks")
    s.add_argument("--budget", type=int, default=500, help="states to aim at per window: beyond it, the prefixes inside commands are a sample")
    s.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    s.add_argument("--keep", type=int, default=1, help="failing states of each window kept as images")
    s.add_argument("--reboot-dir", help="where to write the cards to boot again from")
    r = sub.add_parser("reboot")
    r.add_argument("--name", required=True)
    r.add_argument("--card", required=True)
    r.add_argument("--new", required=True)
    args = ap.parse_args()
    return cmd_states(args) if args.command == "states" else cmd_reboot(args)


if __name__ == "__main__":
    sys.exit(main())
