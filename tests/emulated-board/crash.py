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
command (and, for a log with flushes, also ends at every flush or FUA
entry), and a power cut can leave:

  - every command boundary: all commands before it on the card, none after;
  - a command torn in order: a prefix of its blocks, as this card would
    (every one, unless there are more states than the budget);
  - a command's blocks in any order: a few seeded random subsets of them,
    as a card that programs its flash pages as it likes would.

Only the window of the wallpaper service's run is replayed.  qemu writes no
marks of its own; a test-image unit writes a block "TOVIK-BOARD-MARK start"
and one "TOVIK-BOARD-MARK end" to the card's last sector before the first
partition right before and after the service (board-mark), and the window
is the log between the two.

Each crash state goes through the file system's own recovery (e2fsck -p:
journal replay, orphan inodes) and is then judged: e2fsck -fn finds nothing;
the wallpaper is there, byte for byte the earlier one or the new one, mode
0644; beside it at most one hidden temporary file of the program's, and
nothing else.

  crash.py states ...   builds and judges the crash states, prints the
                        figures, keeps failing states, and writes the cards
                        the board boots again from
  crash.py reboot ...   judges a card after such a boot
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import struct
import subprocess
import sys

SECTOR = 512
LOG_MAGIC = 0x6A736677736872
LOG_VERSION = 1
FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8

MARK_SECTOR = 2047
MARK_PREFIX = b"TOVIK-BOARD-MARK "

FOLDER = "/root/.local/share/backgrounds"
BASE = "Tovik_Desktop_6.jpg"
HIDDEN = re.compile(r"^\." + re.escape(BASE) + r"\.[0-9a-f]{12}$")


# --- the log ------------------------------------------------------------------

class Entry:
    __slots__ = ("index", "sector", "count", "flags", "data")

    def __init__(self, index, sector, count, flags, data):
        self.index, self.sector, self.count, self.flags, self.data = index, sector, count, flags, data


def read_log(path):
    """The super block's fields and the entries, with the offset of each
    entry's data in the file.  qemu rewrites the super block only at a flush,
    so the entries are read up to the end of the file (or an empty header)
    and the super block's count is only a lower bound."""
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


def read_trace(path):
    """For each block the card wrote, in order: (command number, byte
    address, length).  The command number counts every command the card was
    given, so two writes share one exactly when one command wrote both."""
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


def partition(card):
    """Start and size in sectors of the first partition of a DOS label."""
    with open(card, "rb") as f:
        mbr = f.read(SECTOR)
    if mbr[510:512] != b"\x55\xaa":
        raise SystemExit(f"{card}: no DOS partition table")
    start, count = struct.unpack_from("<II", mbr, 446 + 8)
    return start, count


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

    def describe(self):
        return {"number": self.number, "kind": self.kind, "command": self.command,
                "prefix": self.prefix, "extra": list(self.extra)}


def epochs(window, command_of):
    """The window's writes cut into epochs: one card command each, cut again
    at every flush or FUA entry.  Returns lists of indices into the window."""
    out, cur, key = [], [], None
    for i, e in enumerate(window):
        if e.flags & (FLUSH | FUA) and not e.count:
            if cur:
                out.append(cur)
            cur, key = [], None
            continue
        k = command_of[e.index]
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
    """The card as the window starts, and crash states made from it."""

    def __init__(self, log_path, window, part_start, part_sectors, base):
        self.log_path, self.window = log_path, window
        self.part_start, self.part_sectors, self.base = part_start, part_sectors, base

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

    def touches(self, e):
        return e.count and e.sector < self.part_start + self.part_sectors and e.sector + e.count > self.part_start

    def build(self, state, path):
        copy_sparse(self.base, path)
        with open(path, "r+b") as f, open(self.log_path, "rb") as log:
            for e in self.window[:state.prefix]:
                self.apply(f, log, e)
            for i in state.extra:
                self.apply(f, log, self.window[i])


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


def judge(image, earlier, new):
    """Recovery, then the verdict: (problems, facts)."""
    problems, facts = [], {}
    p = run(["e2fsck", "-p", image])
    out = p.stdout.decode(errors="replace")
    facts["recovery"] = p.returncode
    facts["orphans cleared"] = "orphan" in out.lower()
    if p.returncode not in (0, 1):
        problems.append(f"e2fsck -p exited with {p.returncode}: {out.strip()[-400:]}")
        return problems, facts
    p = run(["e2fsck", "-fn", image])
    if p.returncode != 0:
        problems.append(f"e2fsck -fn after recovery exited with {p.returncode}: {p.stdout.decode(errors='replace').strip()[-600:]}")
    entries, content = debugfs_files(image, image + ".wallpaper")
    if content is None:
        problems.append(f"no wallpaper (folder holds {sorted(entries)})")
    elif content == earlier:
        facts["wallpaper"] = "earlier"
    elif content == new:
        facts["wallpaper"] = "new"
    else:
        problems.append(f"wallpaper is neither the earlier nor the new one ({len(content)} bytes, sha256 {hashlib.sha256(content).hexdigest()[:16]})")
    if content is not None and entries[BASE][0] != "100644":
        problems.append(f"wallpaper mode {entries[BASE][0]}, not 100644")
    hidden = sorted(n for n in entries if HIDDEN.match(n))
    facts["hidden"] = len(hidden)
    if len(hidden) > 1:
        problems.append(f"{len(hidden)} hidden temporary files: {hidden}")
    stray = sorted(n for n in entries if n != BASE and not HIDDEN.match(n))
    if stray:
        problems.append(f"unexpected files in the folder: {stray}")
    return problems, facts


def cmd_states(args):
    part_start, part_sectors = partition(args.card)
    nr_super, entries = read_log(args.log)
    trace, commands = read_trace(args.trace)
    writes = [e for e in entries if e.count and not e.flags & DISCARD]
    flushes = sum(1 for e in entries if e.flags & FLUSH)
    fuas = sum(1 for e in entries if e.flags & FUA)
    discards = sum(1 for e in entries if e.flags & DISCARD)
    print(f"log: {len(entries)} entries (super block: {nr_super}), {len(writes)} writes of "
          f"{sum(e.count for e in writes)} sectors, {flushes} flushes, {fuas} FUA, {discards} discards; "
          f"sizes {sorted({e.count for e in writes})} sectors")
    flush_at = [e.index for e in entries if e.flags & FLUSH]
    if flush_at:
        print(f"log: flush entries at {flush_at[:10]}{' ...' if len(flush_at) > 10 else ''} of {len(entries)}")

    # The trace and the log must tell the same story, block for block.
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

    with open(args.log, "rb") as log:
        def mark(e):
            if e.sector != MARK_SECTOR or e.count != 1 or e.data is None:
                return None
            log.seek(e.data)
            block = log.read(SECTOR)
            if not block.startswith(MARK_PREFIX):
                return None
            return block[len(MARK_PREFIX):].split(b"\n", 1)[0].decode(errors="replace")

        marks = [(e.index, mark(e)) for e in entries if mark(e)]
    starts = [i for i, m in marks if m == "start"]
    ends = [i for i, m in marks if m == "end"]
    if len(starts) != 1 or len(ends) != 1 or starts[0] > ends[0]:
        raise SystemExit(f"expected one start mark before one end mark, found {marks}")
    start, end = starts[0], ends[0]
    window = entries[start + 1:end]
    in_window = [e for e in window if e.flags & (FLUSH | FUA)]
    print(f"window: log entries {start + 1}..{end - 1}: {len(window)} entries, "
          f"{sum(e.count for e in window)} sectors, {len(in_window)} flush or FUA entries, "
          f"{len({command_of[e.index] for e in window if e.index in command_of})} card commands")
    used = sorted({commands[command_of[e.index]] for e in window if e.index in command_of})
    print(f"window: card commands that wrote: {', '.join(f'CMD{c}' for c in used)}")

    os.makedirs(args.work, exist_ok=True)
    # The replay must give back the card the board left, byte for byte, or
    # the states made from it say nothing.
    whole = os.path.join(args.work, "replayed.img")
    copy_sparse(args.card, whole)
    everything = Card(args.log, [], 0, os.path.getsize(whole) // SECTOR, whole)
    with open(whole, "r+b") as f, open(args.log, "rb") as log:
        for e in entries:
            everything.apply(f, log, e)
    same = subprocess.run(["cmp", "-s", whole, args.final]).returncode == 0
    os.unlink(whole)
    print(f"{'ok  ' if same else 'FAIL'} the whole log replayed onto the card as it was gives the card the board left")
    if not same:
        return 1

    base = os.path.join(args.work, "window-start.img")
    with open(base, "wb") as f:
        f.truncate(part_sectors * SECTOR)
    subprocess.run(["dd", f"if={args.card}", f"of={base}", "bs=1M", "iflag=skip_bytes,count_bytes",
                    f"skip={part_start * SECTOR}", f"count={part_sectors * SECTOR}",
                    "conv=sparse,notrunc", "status=none"], check=True)
    card = Card(args.log, [], part_start, part_sectors, base)
    with open(base, "r+b") as f, open(args.log, "rb") as log:
        for e in entries[:start]:
            card.apply(f, log, e)
    card.window = [e for e in window if card.touches(e) or e.flags & (FLUSH | FUA)]
    groups = epochs(card.window, command_of)
    states = plan(card.window, groups, args.seed, args.subsets, args.budget)
    prefixes = sum(len(g) - 1 for g in groups)
    torn = sum(s.kind == "torn in order" for s in states)
    print(f"plan: {len(states)} states; prefixes inside commands: {torn} of {prefixes}"
          + (" (a seeded sample: more states than --budget)" if torn < prefixes else " (all)"))
    with open(args.earlier, "rb") as f:
        earlier = f.read()
    with open(args.new, "rb") as f:
        new = f.read()
    if earlier == new:
        raise SystemExit("the wallpaper before the boot and after it are the same: the service did not redraw")

    def one(state):
        path = os.path.join(args.work, f"state-{state.number}.img")
        card.build(state, path)
        problems, facts = judge(path, earlier, new)
        os.unlink(path)
        return state, problems, facts

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(one, states))

    failed = [(s, p, f) for s, p, f in results if p]
    # Failing states are built again to be kept: the judged copy went through recovery.
    for s, p, f in failed[:args.keep]:
        path = os.path.join(args.work, f"failed-state-{s.number}.img")
        card.build(s, path)
        print(f"FAIL state {s.number} ({s.kind}, {s.where(card.window)}):")
        for line in p:
            print(f"     {line}")
        print(f"     kept, before recovery: {path}")
    for s, p, f in failed[args.keep:]:
        print(f"FAIL state {s.number} ({s.kind}, {s.where(card.window)}): {p[0]}")

    kinds = {}
    for s, p, f in results:
        kinds.setdefault(s.kind, [0, 0])
        kinds[s.kind][0] += 1
        kinds[s.kind][1] += not p
    safe = [(s, f) for s, p, f in results if not p]
    print("crash states by kind: " + ", ".join(f"{k} {v[1]}/{v[0]} safe" for k, v in kinds.items()))
    print(f"crash states: wallpaper earlier in {sum(f.get('wallpaper') == 'earlier' for s, f in safe)}, "
          f"new in {sum(f.get('wallpaper') == 'new' for s, f in safe)}; "
          f"a hidden temporary file in {sum(f.get('hidden', 0) == 1 for s, f in safe)}; "
          f"recovery cleared orphan inodes in {sum(f.get('orphans cleared', False) for s, f in safe)}")

    # Everything the service wrote was synced before it ended.
    last = results[-1]
    end_ok = not last[1] and last[2].get("wallpaper") == "new"
    print(f"{'ok  ' if end_ok else 'FAIL'} the card at the end of the service's run holds the new wallpaper")

    summary = {"log entries": len(entries), "flushes": flushes, "fua": fuas, "window": [start + 1, end - 1],
               "states": [dict(s.describe(), where=s.where(card.window), problems=p, **f) for s, p, f in results]}
    with open(os.path.join(args.work, "states.json"), "w") as f:
        json.dump(summary, f, indent=1)

    if args.reboot_dir:
        make_reboot_cards(args, card, results, new)

    print(f"crash-states: {len(results) - len(failed)} passed, {len(failed)} failed")
    os.unlink(base)
    return 0 if not failed and end_ok else 1


def make_reboot_cards(args, card, results, new):
    """The cards the board boots again from: the last command boundary at
    which the card still holds the earlier wallpaper, preferring one where
    the new picture is an unnamed, orphaned inode that recovery removes, as
    it is, before any recovery; and one with a hidden temporary file beside
    the wallpaper: a state that has one, or else that same state after
    recovery with the new picture linked under a hidden name, as a run that
    lost power between its link and its rename would leave it had the
    journal committed the link alone."""
    os.makedirs(args.reboot_dir, exist_ok=True)
    boundary = [(s, f) for s, p, f in results if not p and s.kind == "command boundary" and f.get("wallpaper") == "earlier"]
    if not boundary:
        raise SystemExit("no command boundary holds the earlier wallpaper")
    last = ([s for s, f in boundary if f.get("orphans cleared")] or [s for s, f in boundary])[-1]
    notes = {}

    def to_card(part, name):
        out = os.path.join(args.reboot_dir, name)
        copy_sparse(args.card, out)
        subprocess.run(["dd", f"if={part}", f"of={out}", "bs=1M", "oflag=seek_bytes",
                        f"seek={card.part_start * SECTOR}", "conv=sparse,notrunc", "status=none"], check=True)
        os.unlink(part)
        return out

    part = os.path.join(args.work, "reboot.img")
    card.build(last, part)
    to_card(part, "orphan.img")
    orphan = any(f.get("orphans cleared") for s, f in boundary if s is last)
    notes["orphan.img"] = (f"state {last.number}: {last.where(card.window)}, as the card held it"
                           + (", the new picture an orphan inode there" if orphan else ""))

    with_hidden = [s for s, p, f in results if not p and f.get("hidden") == 1]
    part = os.path.join(args.work, "reboot.img")
    if with_hidden:
        s = with_hidden[0]
        card.build(s, part)
        notes["leftover.img"] = f"state {s.number}: {s.where(card.window)}, as the card held it"
    else:
        card.build(last, part)
        run(["e2fsck", "-p", part])
        hidden = f".{BASE}.0123456789ab"
        src = os.path.join(args.work, "hidden")
        with open(src, "wb") as f:
            f.write(new)
        os.chmod(src, 0o644)
        p = subprocess.run(["debugfs", "-w", "-R", f"write {src} {FOLDER}/{hidden}", part],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.unlink(src)
        entries, content = debugfs_files(part, part + ".wallpaper")
        if hidden not in entries or run(["e2fsck", "-fn", part]).returncode != 0:
            raise SystemExit(f"could not add {hidden} to state {last.number}: {p.stdout.decode(errors='replace')}")
        notes["leftover.img"] = (f"state {last.number} after recovery, with the new picture as {hidden} "
                                 f"(no crash state of the log has a hidden file)")
    to_card(part, "leftover.img")
    for name, note in notes.items():
        print(f"reboot card {name}: {note}")
    with open(os.path.join(args.reboot_dir, "notes.json"), "w") as f:
        json.dump(notes, f, indent=1)


# --- after a boot from a crash state -------------------------------------------

def cmd_reboot(args):
    """The card after the board booted again from a crash state: consistent,
    the new wallpaper, nothing else in the folder, the service succeeded."""
    part_start, part_sectors = partition(args.card)
    part = args.card + ".part"
    subprocess.run(["dd", f"if={args.card}", f"of={part}", "bs=1M", "iflag=skip_bytes,count_bytes",
                    f"skip={part_start * SECTOR}", f"count={part_sectors * SECTOR}", "conv=sparse", "status=none"],
                   check=True)
    with open(args.new, "rb") as f:
        new = f.read()
    failed = 0

    def check(what, ok, detail=""):
        nonlocal failed
        print(f"   {'ok  ' if ok else 'FAIL'} {args.name}: {what}" + ("" if ok else f"\n        {detail}"))
        failed += not ok

    p = run(["e2fsck", "-fn", part])
    check("the file system is consistent", p.returncode == 0, p.stdout.decode(errors="replace")[-600:])
    entries, content = debugfs_files(part, part + ".wallpaper")
    check("the folder holds the wallpaper and nothing else", sorted(entries) == [BASE], f"{sorted(entries)}")
    check("the wallpaper is the new one, byte for byte", content == new,
          "missing" if content is None else f"{len(content)} bytes, sha256 {hashlib.sha256(content).hexdigest()[:16]}")
    show = part + ".show"
    subprocess.run(["debugfs", "-R", f"dump /var/lib/tovik-board/service.show {show}", part],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fields = {}
    if os.path.exists(show):
        with open(show) as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        os.unlink(show)
    got = (fields.get("Result"), fields.get("ExecMainCode"), fields.get("ExecMainStatus"))
    check("the service succeeded", got == ("success", "1", "0"), f"Result, ExecMainCode, ExecMainStatus: {got}")
    os.unlink(part)
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    s = sub.add_parser("states")
    s.add_argument("--card", required=True, help="the card image as the logged boot started")
    s.add_argument("--log", required=True, help="blklogwrites log of that boot")
    s.add_argument("--trace", required=True, help="qemu trace of the card's commands in that boot")
    s.add_argument("--final", required=True, help="the card image as that boot left it")
    s.add_argument("--earlier", required=True, help="the wallpaper on the card before the boot")
    s.add_argument("--new", required=True, help="the wallpaper on the card after the boot")
    s.add_argument("--work", required=True)
    s.add_argument("--seed", type=int, default=16)
    s.add_argument("--subsets", type=int, default=3, help="random subsets of each command's blocks")
    s.add_argument("--budget", type=int, default=500, help="states to aim at: beyond it, the prefixes inside commands are a sample")
    s.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    s.add_argument("--keep", type=int, default=3, help="failing states kept as images")
    s.add_argument("--reboot-dir", help="where to write the cards to boot again from")
    r = sub.add_parser("reboot")
    r.add_argument("--name", required=True)
    r.add_argument("--card", required=True)
    r.add_argument("--new", required=True)
    args = ap.parse_args()
    return cmd_states(args) if args.command == "states" else cmd_reboot(args)


if __name__ == "__main__":
    sys.exit(main())
