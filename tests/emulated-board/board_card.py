"""What the emulated board's checks read from its SD card image and from
what the board saved there: the first partition, the output of systemctl
show, and the guest's journal.  crash.py and check.py both use it.

e2fsprogs opens a file system inside an image at an offset of its own
("IMAGE?offset=BYTES"), so reading the card needs no copy of the partition;
only the crash states, which recovery writes to, get one.
"""

import os
import struct
import subprocess

SECTOR = 512

# systemd's catalogue: what PID 1 logs about a unit.
MSGID_JOB_START = b"7d4958e842da4a758f6c1cdc7b36dcc5"
MSGID_JOB_DONE = b"39f53479d3a045ac8e11786248231fbf"
MSGID_UNIT_SUCCESS = b"7ad2d189f7e94e70a38c781354912448"
MSGID_UNIT_FAILED = b"d9b373ed55a64feb8242e02dbe79a49c"
MSGID_PROCESS_FAILED = b"98e322203f7a4ed290d09fe03c09fe15"


def partition(card):
    """Start and size in sectors of the first partition of a DOS label."""
    with open(card, "rb") as f:
        mbr = f.read(SECTOR)
    if mbr[510:512] != b"\x55\xaa":
        raise SystemExit(f"{card}: no DOS partition table")
    start, count = struct.unpack_from("<II", mbr, 446 + 8)
    return start, count


def in_place(card):
    """The card's first partition as e2fsprogs' tools name it."""
    start, _ = partition(card)
    return f"{card}?offset={start * SECTOR}"


def copy_partition(card, out):
    """The card's first partition into the sparse file `out`."""
    start, count = partition(card)
    with open(out, "wb") as f:
        f.truncate(count * SECTOR)
    subprocess.run(["dd", f"if={card}", f"of={out}", "bs=1M", "iflag=skip_bytes,count_bytes",
                    f"skip={start * SECTOR}", f"count={count * SECTOR}", "conv=sparse,notrunc", "status=none"],
                   check=True)


def card_with_partition(card, part, out):
    """`out`: the card `card` with `part` as its first partition."""
    start, _ = partition(card)
    subprocess.run(["cp", "--sparse=always", card, out], check=True)
    subprocess.run(["dd", f"if={part}", f"of={out}", "bs=1M", "oflag=seek_bytes", f"seek={start * SECTOR}",
                    "conv=sparse,notrunc", "status=none"], check=True)


def parse_show(text):
    """systemctl show's KEY=VALUE lines as a dict."""
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def read_show(path):
    """A saved systemctl show, or None when it was not saved."""
    try:
        with open(path, errors="replace") as f:
            return parse_show(f.read())
    except OSError:
        return None


def parse_export(data):
    """journalctl -o export: entries separated by an empty line; a field is
    KEY=VALUE\\n, or KEY\\n + 64-bit little-endian size + bytes + \\n."""
    entries, cur, i = [], {}, 0
    while i < len(data):
        nl = data.find(b"\n", i)
        if nl < 0:
            break
        line = data[i:nl]
        if line == b"":
            if cur:
                entries.append(cur)
            cur, i = {}, nl + 1
            continue
        eq = line.find(b"=")
        if eq >= 0:
            cur[line[:eq]] = line[eq + 1:]
            i = nl + 1
        else:
            (n,) = struct.unpack_from("<Q", data, nl + 1)
            start = nl + 1 + 8
            cur[line] = data[start:start + n]
            i = start + n + 1
    if cur:
        entries.append(cur)
    return entries


def read_journal(directory):
    """The entries of the guest's journal files in `directory`, read by this
    machine's journalctl, and None, or [] and what went wrong."""
    if not os.path.isdir(directory):
        return [], f"{directory}: not saved"
    p = subprocess.run(["journalctl", "--directory", directory, "-o", "export", "--no-pager"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        return [], f"journalctl exited with {p.returncode}: {p.stderr.decode(errors='replace').strip()}"
    return parse_export(p.stdout), None


def read_export(path):
    """A saved journalctl -o export, or None when it was not saved."""
    try:
        with open(path, "rb") as f:
            return parse_export(f.read())
    except OSError:
        return None


def unit_run(entries, unit):
    """What PID 1 logged of `unit`'s runs: its jobs' start entries, their
    results, how many times it was deactivated successfully, how many
    failures, and the seconds from its first job's start to its first job's
    end (None without both)."""
    mine = [e for e in entries if e.get(b"UNIT") == unit and e.get(b"_PID") == b"1"]

    def of(message_id):
        return [e for e in mine if e.get(b"MESSAGE_ID") == message_id]

    starts, dones = of(MSGID_JOB_START), of(MSGID_JOB_DONE)
    took = None
    if starts and dones:
        took = (int(dones[0][b"__MONOTONIC_TIMESTAMP"]) - int(starts[0][b"__MONOTONIC_TIMESTAMP"])) / 1e6
    return {"started": starts, "jobs": [e.get(b"JOB_RESULT") for e in dones],
            "succeeded": len(of(MSGID_UNIT_SUCCESS)),
            "failures": len(of(MSGID_UNIT_FAILED)) + len(of(MSGID_PROCESS_FAILED)), "seconds": took}


RECORD_SEGMENT = b"tovik-wallpaper-record\0"


def picture(content):
    """A wallpaper's bytes without the record of what it was drawn with (its
    APP15 segments, which name each writer's own program and environment):
    what two writers drawing the same picture both write.  Bytes that do not
    parse as a JPEG's segments up to the scan come back as they are."""
    if content is None or not content.startswith(b"\xff\xd8"):
        return content
    out, at = bytearray(content[:2]), 2
    while at + 4 <= len(content) and content[at] == 0xFF:
        marker = content[at + 1]
        length = struct.unpack(">H", content[at + 2:at + 4])[0]
        if length < 2 or at + 2 + length > len(content):
            return content
        if marker == 0xDA:
            return bytes(out) + content[at:]
        if not (marker == 0xEF and content[at + 4:at + 4 + len(RECORD_SEGMENT)] == RECORD_SEGMENT):
            out += content[at:at + 2 + length]
        at += 2 + length
    return content
