"""Overlay planes against pydicom and DCMTK.

Overlays of the fixtures with 60xx groups, extracted by `zdicom extract
--overlay`, hold the bits of pydicom's overlay_array. Planes we write (two
frames of an odd size, packed one after another) are read back by pydicom
frame for frame, listed by dcmdump, and dciodvfy finds nothing in them that
it did not find in the file before.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
import pydicom

failures = []


def fail(message):
    failures.append(message)
    print("FAIL", message)


def read_png_1bit(path):
    """The pixels of a non-interlaced 1-bit gray PNG as a 0/1 array."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 1 or colour not in (0, 3) or interlace != 0:
        raise ValueError(f"{path}: not a 1-bit non-interlaced picture ({depth} bits, colour type {colour})")
    raw = zlib.decompress(idat)
    stride = (width + 7) // 8
    rows = []
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        if line[0] != 0:  # 1-bit pictures from libpng without filtering; others need the filters
            raise ValueError(f"{path}: row {y} uses PNG filter {line[0]}")
        rows.append(np.unpackbits(np.frombuffer(line[1:], np.uint8))[:width])
    return np.array(rows, dtype=np.uint8)


def overlay_groups(ds):
    return sorted({tag.group for tag in ds.keys() if 0x6000 <= tag.group <= 0x601E and tag.group % 2 == 0
                   and (tag.group << 16 | 0x0010) in ds and (tag.group << 16 | 0x0011) in ds})


def extract(zdicom, path, plane, frame, out):
    return subprocess.run([zdicom, "extract", "--overlay", str(plane), "--frame", str(frame), path, out],
                          capture_output=True, text=True)


def check_fixtures(zdicom, data, work):
    paths = []
    for line in open(os.path.join(data, "manifest.tsv")):
        name = line.split("\t")[0]
        if name.endswith(".dcm") or name.endswith(".DCM") or "/" in name:
            paths.append(os.path.join(data, name))
    checked = 0
    for path in paths:
        if not os.path.isfile(path):
            continue
        try:
            ds = pydicom.dcmread(path)
        except Exception:
            continue
        for plane, group in enumerate(overlay_groups(ds), 1):
            if (group << 16 | 0x3000) not in ds:
                continue
            try:
                expected = ds.overlay_array(group)
            except Exception as error:
                print(f"skip {path} group {group:04X}: pydicom cannot read it ({error})")
                continue
            frames = expected[np.newaxis] if expected.ndim == 2 else expected
            for frame, bits in enumerate(frames, 1):
                out = os.path.join(work, f"fixture-{checked}-{frame}.png")
                run = extract(zdicom, path, plane, frame, out)
                if run.returncode != 0:
                    fail(f"{path} overlay {plane} frame {frame}: {run.stderr.strip()}")
                    continue
                got = read_png_1bit(out)
                if got.shape != bits.shape or not np.array_equal(got, bits):
                    fail(f"{path} overlay {plane} frame {frame}: {int(np.sum(got != bits)) if got.shape == bits.shape else got.shape} differ from pydicom")
            checked += 1
    if checked == 0:
        fail("no fixture with overlay data was checked")
    print(f"{checked} fixture planes checked")


def dciodvfy_findings(path):
    run = subprocess.run(["dciodvfy", path], capture_output=True, text=True)
    return {line.strip() for line in (run.stdout + run.stderr).splitlines()
            if line.startswith(("Error", "Warning"))}


def check_written(writer, data, work):
    # A multi-frame image class: its overlays may have frames of their own.
    source = os.path.join(data, "dcm4che", "NM-MONO2-16-13x-heart")
    out = os.path.join(work, "written.dcm")
    run = subprocess.run([writer, source, out], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"overlay writer: {run.stderr.strip()}")
        return
    ds = pydicom.dcmread(out)
    rows, columns = int(ds[0x60000010].value), int(ds[0x60000011].value)
    if int(ds[0x60000015].value) != 2 or int(ds[0x60000100].value) != 1 or int(ds[0x60000102].value) != 0:
        fail("written plane: frames, bits allocated or bit position wrong")
    got = ds.overlay_array(0x6000)
    # The writer's pattern: pixel (f, r, c) is set when (3r + 5c + 7f) % 4 == 0 or r == c.
    f, r, c = np.meshgrid(np.arange(2), np.arange(rows), np.arange(columns), indexing="ij")
    pattern = (((3 * r + 5 * c + 7 * f) % 4 == 0) | (r == c)).astype(np.uint8)
    if got.shape != pattern.shape or not np.array_equal(got, pattern):
        fail(f"written plane read by pydicom differs: shape {got.shape}")
    packed = ds[0x60003000].value
    if len(packed) != ((2 * rows * columns + 7) // 8 + 1) // 2 * 2:
        fail(f"written Overlay Data holds {len(packed)} bytes")
    dump = subprocess.run(["dcmdump", "+P", "6000,3000", "+P", "6000,0010", "+P", "6000,0011", "+P", "6000,0015",
                           "+P", "6000,0050", out], capture_output=True, text=True)
    if dump.returncode != 0 or "OverlayData" not in dump.stdout or f"US {rows}" not in dump.stdout:
        fail(f"dcmdump: {dump.stdout}{dump.stderr}")
    if "SS 1\\1" not in dump.stdout:
        fail(f"dcmdump shows another origin: {dump.stdout}")
    # dcmdump's words of Overlay Data are the bytes pydicom packed.
    words = subprocess.run(["dcmdump", "+P", "6000,3000", "+L", out], capture_output=True, text=True).stdout
    values = [int(w, 16) for w in words.split("OW")[1].split("#")[0].strip().split("\\")]
    if bytes(struct.pack(f"<{len(values)}H", *values)) != bytes(packed):
        fail("dcmdump reads other Overlay Data words")
    before, after = dciodvfy_findings(source), dciodvfy_findings(out)
    new = sorted(after - before)
    if new:
        fail("dciodvfy finds new problems: " + "; ".join(new))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--writer", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        check_fixtures(args.zdicom, args.data, work)
        check_written(args.writer, args.data, work)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
