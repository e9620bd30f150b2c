"""Overlay planes against pydicom and DCMTK.

Overlays of the fixtures with 60xx groups, extracted by `zdicom extract
--overlay`, hold the bits of pydicom's overlay_array. Planes we write (two
frames of an odd size, packed one after another) are read back by pydicom
frame for frame, listed by dcmdump, and dciodvfy finds nothing in them that
it did not find in the file before. `zdicom extract --overlays` burns in the
same pixels as DCMTK's `dcm2pnm +O`, for planes in Overlay Data and in the
pixel data's high bits.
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
from pydicom.dataset import Dataset, FileMetaDataset

from import_peers import read_png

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
    return out


def read_pnm(path):
    """Pixels of a binary 8-bit PGM (2-D) or PPM (H x W x 3)."""
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    kind, width, height, maximum = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if maximum > 255:
        raise ValueError(f"{path}: {maximum} levels")
    channels = 3 if kind == b"P6" else 1
    pixels = np.frombuffer(data, np.uint8, width * height * channels, pos + 1)
    return pixels.reshape(height, width, channels)[:, :, 0] if channels == 1 else pixels.reshape(height, width, 3)


def high_bit_plane(work):
    """A 16-bit image with a plane in bit 13 of its samples and one in Overlay Data."""
    rows, columns = 24, 20
    y, x = np.mgrid[0:rows, 0:columns]
    plane = ((x + 2 * y) % 7 == 0)
    samples = ((x * 97 + y * 31) % 3000 + 500).astype(np.uint16) | (plane.astype(np.uint16) << 13)
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1143.424242"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = rows, columns, 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = samples.tobytes()
    for group, bits, position in ((0x6000, 16, 13), (0x6002, 1, 0)):
        ds.add_new((group, 0x0010), "US", rows if group == 0x6000 else 5)
        ds.add_new((group, 0x0011), "US", columns if group == 0x6000 else 9)
        ds.add_new((group, 0x0040), "CS", "G")
        ds.add_new((group, 0x0050), "SS", [1, 1] if group == 0x6000 else [4, 6])
        ds.add_new((group, 0x0100), "US", bits)
        ds.add_new((group, 0x0102), "US", position)
    square = np.ones(5 * 9, np.uint8)
    square[::4] = 0
    ds.add_new((0x6002, 0x3000), "OW", np.packbits(np.append(square, [0] * 3), bitorder="little").tobytes())
    path = os.path.join(work, "high-bits.dcm")
    ds.save_as(path, write_like_original=False)
    return path


def check_burned(zdicom, data, work, written):
    """Pixels our burned-in picture changes are those dcm2pnm +O changes."""
    paths = [os.path.join(data, "pydicom", "test_files", "examples_overlay.dcm"), high_bit_plane(work)]
    if written is not None:
        paths.append(written)
    for number, path in enumerate(paths):
        outputs = {}
        for name, args in (("ours", []), ("ours+", ["--overlays"])):
            out = os.path.join(work, f"burn-{number}-{name}.png")
            r = subprocess.run([zdicom, "extract", *args, path, out], capture_output=True, text=True)
            if r.returncode != 0:
                fail(f"{path}: extract {' '.join(args)}: {r.stderr.strip()}")
                break
            outputs[name] = read_png(out)
        for name, args in (("dcmtk", ["-O"]), ("dcmtk+", ["+O", "0"])):
            out = os.path.join(work, f"burn-{number}-{name}.pgm")
            r = subprocess.run(["dcm2pnm", "+op", *args, path, out], capture_output=True, text=True)
            if r.returncode != 0:
                fail(f"{path}: dcm2pnm {' '.join(args)}: {r.stderr.strip()}")
                break
            outputs[name] = read_pnm(out)
        if len(outputs) != 4:
            continue
        ours = outputs["ours"] != outputs["ours+"]
        theirs = outputs["dcmtk"] != outputs["dcmtk+"]
        if ours.shape != theirs.shape:
            fail(f"{path}: burned pictures of {ours.shape} and {theirs.shape}")
            continue
        # A pixel already white shows no change in either picture.
        white = (outputs["ours"] == outputs["ours+"].max()) | (outputs["dcmtk"] == 255)
        differ = (ours != theirs) & ~white
        if not ours.any():
            fail(f"{path}: --overlays burns nothing in")
        elif differ.any():
            fail(f"{path}: {int(differ.sum())} of {int(ours.sum())} burned pixels differ from dcm2pnm +O")
        else:
            print(f"{path}: {int(ours.sum())} burned pixels as dcm2pnm +O")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--writer", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        check_fixtures(args.zdicom, args.data, work)
        written = check_written(args.writer, args.data, work)
        check_burned(args.zdicom, args.data, work, written)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
