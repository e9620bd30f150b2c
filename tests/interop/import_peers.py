"""`zdicom import` against DCMTK, dciodvfy and pydicom.

PNG pictures (gray, 16-bit gray, RGB, palette) imported in each transfer
syntax come back from `zdicom extract` as the same pixels and read in
pydicom as the same samples (lossy syntaxes within a small error); a JPEG
picture made by DCMTK's dcmj2pnm decodes to what DCMTK decodes of img2dcm's
copy. Every output passes dciodvfy as Secondary Capture without errors and
is read by dcmdump; the patient options reach the file and two imports
never share a UID.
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
from pydicom.pixel_data_handlers.util import apply_color_lut

failures = []


def fail(message):
    failures.append(message)
    print("FAIL", message)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def write_png(path, pixels, palette=None):
    """A non-interlaced PNG: 2-D uint8/uint16 gray, H x W x 3 uint8 colour, or indexes with a palette."""
    height, width = pixels.shape[:2]
    if palette is not None:
        depth, colour = 8, 3
    elif pixels.ndim == 3:
        depth, colour = 8, 2
    else:
        depth, colour = (16 if pixels.dtype == np.uint16 else 8), 0
    raw = b"".join(b"\x00" + (row.astype(">u2").tobytes() if depth == 16 else row.tobytes()) for row in pixels)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if palette is not None:
        data += chunk(b"PLTE", bytes(np.asarray(palette, np.uint8).ravel()))
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)


def read_png(path):
    """Pixels of a non-interlaced PNG of 8 or 16 bits: 2-D gray, H x W x 3 RGB (palettes expanded)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: no PNG signature")
    pos, idat, header, palette = 8, b"", None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = np.frombuffer(body, np.uint8).reshape(-1, 3)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if interlace != 0 or depth not in (8, 16):
        raise ValueError(f"{path}: {depth} bits, interlace {interlace}")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    out = np.zeros((height, stride), np.uint8)
    previous = np.zeros(stride, np.int32)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, np.int32)
        for x in range(stride):
            a = cur[x - bpp] if x >= bpp else 0
            b = previous[x]
            c = previous[x - bpp] if x >= bpp else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            cur[x] = (line[x] + pred) & 255
        out[y] = cur
        previous = cur
    if depth == 16:
        pixels = out.view(">u2").astype(np.uint16).reshape(height, width, channels)
    else:
        pixels = out.reshape(height, width, channels)
    if palette is not None and colour == 3:
        return palette[pixels[:, :, 0]]
    if channels in (2, 4):
        pixels = pixels[:, :, :channels - 1]
    return pixels[:, :, 0] if pixels.shape[2] == 1 else pixels


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def dciodvfy_errors(path):
    r = run("dciodvfy", "-new", path)
    return [line for line in (r.stdout + r.stderr).splitlines() if line.startswith("Error")]


def check_file(zdicom, path, tag, uids):
    errors = dciodvfy_errors(path)
    if errors:
        fail(f"{tag}: dciodvfy: " + "; ".join(errors))
    r = run("dcmdump", "-q", path)
    if r.returncode != 0 or "SecondaryCaptureImageStorage" not in r.stdout:
        fail(f"{tag}: dcmdump: {r.stderr.strip()}")
    ds = pydicom.dcmread(path)
    if ds.SOPClassUID != "1.2.840.10008.5.1.4.1.1.7" or ds.file_meta.MediaStorageSOPInstanceUID != ds.SOPInstanceUID:
        fail(f"{tag}: SOP class or instance in the file meta group")
    for uid in (ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.SOPInstanceUID):
        if len(uid) > 64:
            fail(f"{tag}: UID {uid} is longer than 64 characters")
    if ds.SOPInstanceUID in uids:
        fail(f"{tag}: SOP Instance UID {ds.SOPInstanceUID} given twice")
    uids.add(ds.SOPInstanceUID)
    return ds


SYNTAXES = [("explicit", "1.2.840.10008.1.2.1", 0), ("rle", "1.2.840.10008.1.2.5", 0),
            ("jpeg-lossless-sv1", "1.2.840.10008.1.2.4.70", 0), ("j2k-lossless", "1.2.840.10008.1.2.4.90", 0),
            ("jpeg-baseline", "1.2.840.10008.1.2.4.50", 3), ("j2k", "1.2.840.10008.1.2.4.91", 3)]


def native_pixels(path, work):
    """Pixels of a file as pydicom sees them, after a peer made its pixel data native."""
    ds = pydicom.dcmread(path)
    if ds.file_meta.TransferSyntaxUID.is_compressed:
        plain = os.path.join(work, "native.dcm")
        # DCMTK for RLE and JPEG; GDCM for JPEG 2000, which DCMTK does not decode.
        for command in (["dcmdrle", path, plain], ["dcmdjpeg", path, plain], ["gdcmconv", "--raw", path, plain]):
            if run(*command).returncode == 0:
                ds = pydicom.dcmread(plain)
                break
        else:
            return None
    return ds.pixel_array


def check_pngs(zdicom, work, uids):
    y, x = np.mgrid[0:37, 0:53]
    gray = ((x * 5 + y * 3) % 256).astype(np.uint8)
    deep = (x * 1200 + y * 37).astype(np.uint16)
    rgb = np.stack([(x * 4) % 256, (y * 7) % 256, (x + y) % 256], axis=2).astype(np.uint8)
    palette = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (200, 200, 10), (9, 99, 199)]
    indexes = ((x // 7 + y // 5) % len(palette)).astype(np.uint8)
    pictures = [("gray", gray, None), ("deep", deep, None), ("rgb", rgb, None), ("palette", indexes, palette)]
    for name, pixels, pal in pictures:
        expected = np.asarray(pal, np.uint8)[pixels] if pal is not None else pixels
        source = os.path.join(work, f"{name}.png")
        write_png(source, pixels, pal)
        for syntax, uid, tolerance in SYNTAXES:
            tag = f"{name} as {syntax}"
            out = os.path.join(work, f"{name}-{syntax}.dcm")
            r = run(zdicom, "import", "--ts", syntax, source, out)
            if name == "deep" and syntax == "jpeg-baseline":
                # Baseline JPEG holds 8 bits: refused, not narrowed.
                if r.returncode != 1 or os.path.exists(out):
                    fail(f"{tag}: not refused ({r.returncode})")
                continue
            if r.returncode != 0:
                fail(f"{tag}: import: {r.stderr.strip()}")
                continue
            ds = check_file(zdicom, out, tag, uids)
            if ds.file_meta.TransferSyntaxUID != uid:
                fail(f"{tag}: transfer syntax {ds.file_meta.TransferSyntaxUID}")
            got = native_pixels(out, work)
            if got is None:
                fail(f"{tag}: DCMTK cannot decode it")
                continue
            if pal is not None and ds.PhotometricInterpretation == "PALETTE COLOR":
                got = apply_color_lut(got, ds)
                got = (got >> 8).astype(np.uint8) if got.max() > 255 else got.astype(np.uint8)
            error = np.abs(got.astype(int) - expected.astype(int)) if got.shape == expected.shape else None
            # Lossless syntaxes exact; lossy ones close for most pixels (the
            # palette picture's sharp colour edges blur under JPEG's chroma
            # subsampling, so a mean or maximum says little).
            if error is None or (error.max() if tolerance == 0 else np.median(error)) > tolerance:
                fail(f"{tag}: pydicom reads other pixels (shape {got.shape})")
            if tolerance == 0:
                # zdicom extract gives the same pixels back.
                back = os.path.join(work, f"{name}-{syntax}.png")
                r = run(zdicom, "extract", out, back)
                if r.returncode != 0:
                    fail(f"{tag}: extract: {r.stderr.strip()}")
                elif not np.array_equal(read_png(back), expected):
                    fail(f"{tag}: extract gives other pixels than the imported picture")


def check_jpeg(zdicom, data, work, uids):
    # A JPEG file made by DCMTK from a fixture, imported by us and by img2dcm.
    source = os.path.join(data, "pydicom", "test_files", "CT_small.dcm")
    picture = os.path.join(work, "ct.jpg")
    r = run("dcmj2pnm", "+oj", "+Wm", source, picture)
    if r.returncode != 0:
        fail(f"dcmj2pnm +oj: {r.stderr.strip()}")
        return
    ours, theirs = os.path.join(work, "ct-ours.dcm"), os.path.join(work, "ct-img2dcm.dcm")
    r = run(zdicom, "import", "--patient-name", "Doe^Jane", "--patient-id", "PID-7", picture, ours)
    if r.returncode != 0:
        fail(f"jpeg import: {r.stderr.strip()}")
        return
    ds = check_file(zdicom, ours, "jpeg", uids)
    if str(ds.PatientName) != "Doe^Jane" or ds.PatientID != "PID-7":
        fail(f"jpeg: patient options not in the file ({ds.PatientName}, {ds.PatientID})")
    r = run("img2dcm", picture, theirs)
    if r.returncode != 0:
        fail(f"img2dcm: {r.stderr.strip()}")
        return
    a, b = native_pixels(ours, work), native_pixels(theirs, work)
    if a is None or b is None or a.shape != b.shape or np.abs(a.astype(int) - b.astype(int)).max() > 2:
        fail("jpeg: our decoding differs from DCMTK's by more than 2")


def check_options(zdicom, work, uids):
    source = os.path.join(work, "gray.png")
    out = os.path.join(work, "uids.dcm")
    study, series = "1.2.3.4.5.6", "1.2.3.4.5.6.7"
    r = run(zdicom, "import", "--study-uid", study, "--series-uid", series, source, out)
    if r.returncode != 0:
        fail(f"uid options: {r.stderr.strip()}")
        return
    ds = check_file(zdicom, out, "uid options", uids)
    if ds.StudyInstanceUID != study or ds.SeriesInstanceUID != series:
        fail("uid options not in the file")
    for bad in (["--study-uid", "1..2"], ["--ts", "implicit"], ["--quality", "1", "--ts", "j2k"]):
        if run(zdicom, "import", *bad, source, out).returncode != 2:
            fail(f"import {' '.join(bad)} is not a usage error")
    if run(zdicom, "import", out, os.path.join(work, "x.dcm")).returncode != 1:
        fail("a DICOM file is imported as a picture")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    uids = set()
    with tempfile.TemporaryDirectory() as work:
        check_pngs(args.zdicom, work, uids)
        check_jpeg(args.zdicom, args.data, work, uids)
        check_options(args.zdicom, work, uids)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
