#!/usr/bin/python3
"""JPEG decoding: our decoders against DCMTK and GDCM on the same fixtures.

    jpeg_bench.py --bench BENCH_JPEG --fixtures DATA_DIR --work DIR

Frames of every JPEG fixture are written out by kind (lossless, 12-bit,
8-bit) for bench_jpeg, which reports decoded MB/s. The peers decode whole
files: dcmdjpeg and gdcmconv --raw, each the best of five runs, minus the
same tool's best time on the decoded (native) file, which costs the same
reading, parsing and writing without the decoding. Their rate counts the
same decoded bytes.
"""
import argparse
import os
import subprocess
import sys
import time
import warnings

import pydicom
from pydicom.encaps import generate_pixel_data_frame

warnings.filterwarnings("ignore")

KINDS = {"1.2.840.10008.1.2.4.57": "lossless", "1.2.840.10008.1.2.4.70": "lossless",
         "1.2.840.10008.1.2.4.50": "8-bit", "1.2.840.10008.1.2.4.51": None}


def best(cmd, runs=5):
    t = None
    for _ in range(runs):
        start = time.perf_counter()
        r = subprocess.run(cmd, capture_output=True)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            return None
        t = elapsed if t is None else min(t, elapsed)
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--kinds", default="lossless,12-bit,8-bit")
    args, rest = ap.parse_known_args()
    wanted = args.kinds.split(",")
    manifest = os.path.join(args.work, "manifest.txt")
    files = {}  # kind -> [(path, decoded bytes)]
    with open(manifest, "w") as m:
        for dirpath, _, names in os.walk(args.fixtures):
            for name in sorted(names):
                path = os.path.join(dirpath, name)
                if "derived-fuzz" in path:
                    continue
                try:
                    ds = pydicom.dcmread(path)
                    ts = str(ds.file_meta.TransferSyntaxUID)
                except Exception:
                    continue
                if ts not in KINDS or "PixelData" not in ds:
                    continue
                frames = list(generate_pixel_data_frame(ds.PixelData, int(getattr(ds, "NumberOfFrames", 1) or 1)))
                precision = frames[0][frames[0].find(b"\xff\xc1") + 4] if ts.endswith(".51") else 8
                kind = KINDS[ts] or ("12-bit" if precision == 12 else "8-bit")
                if kind not in wanted:
                    continue
                for i, frame in enumerate(frames):
                    fp = os.path.join(args.work, "%s_%d_%d.jpg" % (kind, len(os.listdir(args.work)), i))
                    with open(fp, "wb") as f:
                        f.write(frame)
                    m.write("%s %d %d %d %d %d %s\n" % (kind, ds.Rows, ds.Columns, ds.SamplesPerPixel,
                                                        ds.BitsAllocated, ds.BitsStored, fp))
                size = ds.Rows * ds.Columns * ds.SamplesPerPixel * ds.BitsAllocated // 8 * len(frames)
                files.setdefault(kind, []).append((path, size))
    subprocess.run([args.bench, manifest] + rest, check=True)
    print("\npeers (best of 5, minus the same tool on the decoded file):")
    for kind, entries in files.items():
        totals = {"dcmdjpeg": 0.0, "gdcmconv": 0.0}
        decoded_bytes = 0
        for path, size in entries:
            out = os.path.join(args.work, "out.dcm")
            native = os.path.join(args.work, "native.dcm")
            subprocess.run(["dcmdjpeg", path, native], check=True, capture_output=True)
            dcmtk = best(["dcmdjpeg", path, out])
            dcmtk_io = best(["dcmconv", native, out])
            gdcm = best(["gdcmconv", "--raw", path, out])
            gdcm_io = best(["gdcmconv", "--raw", native, out])
            if None in (dcmtk, dcmtk_io, gdcm, gdcm_io):
                print("  %s: a peer failed, left out" % os.path.relpath(path, args.fixtures))
                continue
            totals["dcmdjpeg"] += max(dcmtk - dcmtk_io, 1e-6)
            totals["gdcmconv"] += max(gdcm - gdcm_io, 1e-6)
            decoded_bytes += size
        for tool, t in totals.items():
            print("  %-8s %-9s %8.1f MB/s  (%d files, %.1f MB decoded, %.2f ms decoding)"
                  % (kind, tool, decoded_bytes / t / 1e6, len(entries), decoded_bytes / 1e6, t * 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
