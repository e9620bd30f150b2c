#!/usr/bin/env python3
"""Writes the seeds of fuzz_annot into corpus/annot: page blocks laid out as
docs/annotation-page.md describes, and bare data sets holding them as
private pages. Each seed starts with the target's selector byte."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "annot")


def record(type_, points=(), rect=(0, 0, 0, 0), text=b"", children=(), fill=0):
    body = struct.pack("<III", type_, fill, len(points))
    for x, y in points:
        body += struct.pack("<dd", x, y)
    body += struct.pack("<dddd", *rect)
    body += struct.pack("<I", len(text)) + text + b"\0" * ((4 - len(text) % 4) % 4)
    body += struct.pack("<I", len(children)) + b"".join(children)
    return struct.pack("<I", len(body)) + body


def page(records):
    return b"ZANP" + struct.pack("<HHI", 1, 12, len(records)) + b"".join(records)


def explicit_le(tag, vr, value):
    group, element = tag >> 16, tag & 0xFFFF
    if vr in (b"UN", b"OB"):
        return struct.pack("<HH2sHI", group, element, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", group, element, vr, len(value)) + value


def main():
    os.makedirs(HERE, exist_ok=True)
    two = [(1.5, 2.0), (30.25, -4.0)]
    shapes = [
        record(1, two), record(8, two, fill=1), record(19, [(7, 8)]),
        record(11, [(0, 0), (1, 1), (2, 0)]), record(10, [(0, 0), (5, 0), (5, 5)], fill=2),
        record(5, [(1, 1), (2, 3)]), record(20, [(1, 1)]), record(24, two), record(25, two + [(9, 9)]),
        record(4, rect=(0, 0, 10, 20)), record(12, rect=(1, 2, 3, 4), fill=2),
        record(15, rect=(5, 5, 50, 20), text="Läsion 5 mm".encode()),
        record(27, [(3, 3)], rect=(10, 10, 40, 20), text=b"here"),
        record(2, children=[record(19, [(1, 1)]), record(2)]),
    ]
    full = page(shapes)
    seeds = {
        "empty": page([]),
        "every_type": full,
        "one_line": page([shapes[0]]),
        "nested": page([record(2, children=[record(2, children=[record(12, rect=(0, 0, 1, 1))])])]),
    }
    for name, block in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(bytes([3]) + block)
    # Bare explicit VR little endian data sets (selector bit 0): the creator
    # at (0051,0010) with pages 0 and 5, and one at (0019,0042) after another vendor's.
    creator = b"ZARN_ANNOTATION_0013"
    ds = (explicit_le(0x00100010, b"PN", b"Doe^Jane") + explicit_le(0x00510010, b"LO", creator)
          + explicit_le(0x00511000, b"UN", full) + explicit_le(0x00511005, b"UN", seeds["one_line"]))
    with open(os.path.join(HERE, "dataset_pages"), "wb") as f:
        f.write(bytes([0x11]) + ds)
    ds = (explicit_le(0x00190010, b"LO", b"OTHER VENDOR") + explicit_le(0x00190042, b"LO", creator)
          + explicit_le(0x00194203, b"UN", seeds["nested"]))
    with open(os.path.join(HERE, "dataset_other_creator"), "wb") as f:
        f.write(bytes([0x07]) + ds)


if __name__ == "__main__":
    main()
