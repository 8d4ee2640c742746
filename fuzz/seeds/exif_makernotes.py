#!/usr/bin/env python3
"""Writes small EXIF TIFF structures, little- and big-endian, each with an
EXIF directory whose maker note opens with one of the camera prefixes the
reader knows (or none), into the folder given: seeds for fuzz_exif_block,
whose test files carry few maker notes."""
import struct
import sys

PREFIXES = {
    "bare": b"",
    "sony": b"SONY DSC \0\0\0",
    "nikon3": b"Nikon\0\x02\x10\0\0",
    "nikon1": b"Nikon\0\x01\0",
    "casio": b"QVC\0\0\0",
    "fuji": b"FUJIFILM",
    "leica": b"LEICA\0\0\0",
    "olympus": b"OLYMP\0\x02\0",
    "panasonic": b"Panasonic\0\0\0",
}


def ifd(order, entries, data_at):
    """A directory of (tag, type, count, payload) entries; payloads over
    four bytes go behind it from data_at. Gives (directory, data)."""
    out = struct.pack(order + "H", len(entries))
    data = b""
    for tag, typ, count, payload in entries:
        if len(payload) <= 4:
            value = payload.ljust(4, b"\0")
        else:
            value = struct.pack(order + "I", data_at + len(data))
            data += payload + (b"\0" if len(payload) % 2 else b"")
        out += struct.pack(order + "HHI", tag, typ, count) + value
    return out + b"\0\0\0\0", data


def maker_note(order, name, prefix, at):
    """A two-entry note at file offset at, laid out as its prefix says."""
    body_order = order
    head = prefix
    if name == "nikon3":
        head += (b"II" if order == "<" else b"MM") + struct.pack(order + "HI", 42, 8)
    elif name == "fuji":
        body_order = "<"
        head += struct.pack("<I", 12)
    base = {"nikon3": len(prefix), "fuji": 0, "leica": len(prefix)}.get(name, None)
    start = len(head) if base is None else len(head) - (base or 0)
    data_at = (at if base is None else 0) + start + 2 + 2 * 12 + 4
    if name == "olympus":
        data_at = at + len(head) + 2 + 2 * 12 + 4
    entries = [(1, 3, 1, struct.pack(body_order + "H", 7)),
               (2, 2, 12, b"camera note\0")]
    d, data = ifd(body_order, entries, data_at)
    return head + d + data


def block(order, name, prefix):
    mark = b"II" if order == "<" else b"MM"
    header = mark + struct.pack(order + "HI", 42, 8)
    ifd0_size = 2 + 2 * 12 + 4
    make = b"Quillet\0"
    exif_at = 8 + ifd0_size + len(make)
    ifd0, data0 = ifd(order, [(0x010F, 2, len(make), make),
                              (0x8769, 4, 1, struct.pack(order + "I", exif_at))], 8 + ifd0_size)
    exif_size = 2 + 2 * 12 + 4
    note_at = exif_at + exif_size
    note = maker_note(order, name, prefix, note_at)
    exif, data1 = ifd(order, [(0x9000, 7, 4, b"0230"), (0x927C, 7, len(note), note)], note_at)
    return header + ifd0 + data0 + exif + data1


def main():
    folder = sys.argv[1]
    for order, tag in (("<", "le"), (">", "be")):
        for name, prefix in PREFIXES.items():
            with open(f"{folder}/seed-makernote-{name}-{tag}", "wb") as f:
                f.write(block(order, name, prefix))


if __name__ == "__main__":
    main()
