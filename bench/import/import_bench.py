#!/usr/bin/python3
"""Wall time of `zdicom import` and `zdicom extract` against DCMTK.

    import_bench.py --zdicom ZDICOM --fixtures DIR --work DIR [--repeat N]

Import: pictures made here (gray and colour, small to large) as JPEG files
(by DCMTK's dcmj2pnm) and as PNG files; ours imports each, img2dcm the same
JPEG file, or for a PNG a BMP file of the same pixels (img2dcm reads no
PNG). img2dcm wraps a JPEG file's bytes as they are, where we decode the
picture and write it native (the default transfer syntax), so the JPEG rows
also show what decoding costs. Extract: the imported files and a few native fixtures, one frame as
PNG by `zdicom extract` and by `dcm2pnm +on`. Burn-in: a multi-frame image
with a plane for every frame in Overlay Data and one in the high bits,
every frame written with and without the planes burned in, by us and by
dcm2pnm (+O against -O); the cost per frame is the difference over the
frame count.

Times are the best of N runs in milliseconds, whole processes with start-up
and file I/O; ratios are peer time / our time (above 1: we are faster).
Run with Debian's interpreter (/usr/bin/python3), which has pydicom.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import time
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "interop"))
from import_peers import write_png  # noqa: E402

warnings.filterwarnings("ignore")


def best_ms(cmd, repeat):
    """Best wall time of `repeat` runs in ms, or None when the command fails."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = (time.perf_counter() - start) * 1e3
        if r.returncode != 0:
            return None
        best = elapsed if best is None else min(best, elapsed)
    return best


def ratio(peer, ours):
    return f"{peer / ours:6.2f}" if peer is not None and ours else f"{'-':>6}"


def ms(value):
    return f"{value:8.1f}" if value is not None else f"{'-':>8}"


def write_bmp(path, pixels):
    """An uncompressed BMP: 8-bit gray with a ramp palette, or 24-bit colour."""
    height, width = pixels.shape[:2]
    colour = pixels.ndim == 3
    bits = 24 if colour else 8
    stride = (width * bits // 8 + 3) // 4 * 4
    rows = pixels[::-1, :, ::-1] if colour else pixels[::-1]
    body = b"".join(row.tobytes().ljust(stride, b"\0") for row in rows)
    palette = b"" if colour else b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(body), 2835, 2835,
                       0 if colour else 256, 0)
    open(path, "wb").write(header + info + palette + body)


def pictures(work):
    """(name, PNG path, peer input path) of each picture."""
    made = []
    for name, width, height, colour in (("gray-256", 256, 256, False), ("gray-1024", 1024, 1024, False),
                                        ("rgb-512", 512, 512, True), ("rgb-2048", 2048, 1536, True)):
        y, x = np.mgrid[0:height, 0:width]
        gray = ((x * 3 + y * 5 + (x * y) // 97) % 256).astype(np.uint8)
        pixels = np.stack([gray, ((x + 2 * y) % 256).astype(np.uint8), (255 - gray)], axis=2) if colour else gray
        png, bmp = os.path.join(work, f"{name}.png"), os.path.join(work, f"{name}.bmp")
        write_png(png, pixels)
        write_bmp(bmp, pixels)
        made.append((name + ".png", png, bmp, "BMP"))
        # The same picture as JPEG, written by DCMTK from a native copy.
        dcm, jpg = os.path.join(work, f"{name}-src.dcm"), os.path.join(work, f"{name}.jpg")
        if subprocess.run(["img2dcm", "-i", "BMP", bmp, dcm], capture_output=True).returncode == 0 and \
                subprocess.run(["dcmj2pnm", "+oj", "+Jq", "90", dcm, jpg], capture_output=True).returncode == 0:
            made.append((name + ".jpg", jpg, jpg, "JPEG"))
    return made


def overlay_image(work, frames=24, size=512):
    """A 16-bit multi-frame image with a plane of every frame in Overlay Data and one in bit 14."""
    y, x = np.mgrid[0:size, 0:size]
    samples = np.stack([((x * 7 + y * 3 + f * 11) % 4000).astype(np.uint16) for f in range(frames)])
    samples |= (((x + y) % 9 == 0).astype(np.uint16) << 14)[np.newaxis]
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.3"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1143.777"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Rows = ds.Columns = size
    ds.NumberOfFrames = frames
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = samples.tobytes()
    plane = np.stack([((x // 16 + y // 16 + f) % 5 == 0) for f in range(frames)]).astype(np.uint8)
    for group, bits, position in ((0x6000, 1, 0), (0x6002, 16, 14)):
        ds.add_new((group, 0x0010), "US", size)
        ds.add_new((group, 0x0011), "US", size)
        ds.add_new((group, 0x0040), "CS", "G")
        ds.add_new((group, 0x0050), "SS", [1, 1])
        ds.add_new((group, 0x0100), "US", bits)
        ds.add_new((group, 0x0102), "US", position)
    ds.add_new((0x6000, 0x0015), "IS", frames)
    ds.add_new((0x6000, 0x0051), "US", 1)
    ds.add_new((0x6000, 0x3000), "OW", np.packbits(plane.ravel(), bitorder="little").tobytes())
    path = os.path.join(work, "overlays.dcm")
    ds.save_as(path, write_like_original=False)
    return path, frames


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    for tool in ("img2dcm", "dcm2pnm", "dcmj2pnm"):
        if shutil.which(tool) is None:
            sys.exit(f"import_bench: {tool} is needed (Debian package dcmtk)")
    z, work = args.zdicom, args.work
    out = os.path.join(work, "out.dcm")

    print(f"{'import':40} {'peer input':>10} {'MB in':>7} {'ours ms':>8} {'dcmtk ms':>8} {'dcmtk/us':>8}")
    imported = []
    sums = [0.0, 0.0]
    for name, ours_in, peer_in, kind in pictures(work):
        ours = best_ms([z, "import", ours_in, out], args.repeat)
        dcmtk = best_ms(["img2dcm", "-i", kind, peer_in, out], args.repeat)
        print(f"{name:40} {kind:>10} {os.path.getsize(ours_in) / 1e6:7.2f} {ms(ours)} {ms(dcmtk)} "
              f"{ratio(dcmtk, ours):>8}")
        if ours is not None and dcmtk is not None:
            sums[0] += ours
            sums[1] += dcmtk
        kept = os.path.join(work, name + ".dcm")
        if subprocess.run([z, "import", ours_in, kept], capture_output=True).returncode == 0:
            imported.append((name + ".dcm", kept))
    print(f"{'sum':40} {'':>10} {'':>7} {ms(sums[0])} {ms(sums[1])} {ratio(sums[1], sums[0]):>8}")
    print()

    fixtures = [os.path.join(args.fixtures, "pydicom", "test_files", f) for f in
                ("CT_small.dcm", "MR_small.dcm", "examples_overlay.dcm", "US1_UNCR.dcm")]
    picture = os.path.join(work, "frame.png")
    print(f"{'extract (one frame as PNG)':40} {'ours ms':>8} {'dcmtk ms':>8} {'dcmtk/us':>8}")
    sums = [0.0, 0.0]
    for name, path in imported + [(os.path.basename(p), p) for p in fixtures if os.path.isfile(p)]:
        ours = best_ms([z, "extract", path, picture], args.repeat)
        dcmtk = best_ms(["dcm2pnm", "+on", path, picture], args.repeat)
        print(f"{name:40} {ms(ours)} {ms(dcmtk)} {ratio(dcmtk, ours):>8}")
        if ours is not None and dcmtk is not None:
            sums[0] += ours
            sums[1] += dcmtk
    print(f"{'sum':40} {ms(sums[0])} {ms(sums[1])} {ratio(sums[1], sums[0]):>8}")
    print()

    path, frames = overlay_image(work)
    frames_out = os.path.join(work, "frames")
    os.makedirs(frames_out, exist_ok=True)
    ours_plain = best_ms([z, "extract", "--all", path, os.path.join(frames_out, "f.png")], args.repeat)
    ours_burned = best_ms([z, "extract", "--all", "--overlays", path, os.path.join(frames_out, "f.png")], args.repeat)
    dcmtk_plain = best_ms(["dcm2pnm", "+on", "+Fa", "-O", path, os.path.join(frames_out, "d")], args.repeat)
    dcmtk_burned = best_ms(["dcm2pnm", "+on", "+Fa", "+O", "0", path, os.path.join(frames_out, "d")], args.repeat)
    print(f"{'burn-in, %d frames of 512 x 512' % frames:40} {'plain ms':>8} {'burned ms':>9} {'ms/frame':>8}")
    for tool, plain, burned in (("ours", ours_plain, ours_burned), ("dcm2pnm", dcmtk_plain, dcmtk_burned)):
        extra = (burned - plain) / frames if plain is not None and burned is not None else None
        print(f"{tool:40} {ms(plain)} {ms(burned):>9} {ms(extra)}")
    print(f"best of {args.repeat} runs; whole processes, start-up and file I/O included")
    return 0


if __name__ == "__main__":
    sys.exit(main())
