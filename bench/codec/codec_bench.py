#!/usr/bin/python3
"""Decoding speed of our RLE and JPEG 2000 frame decoders, and the peers'
wall times on the same files.

    codec_bench.py --bench BENCH_CODEC_FRAMES --fixtures DIR [--repeat N]

Inputs: every RLE and JPEG 2000 fixture whose frames all decode (files
damaged on purpose left out), by kind (RLE, JPEG 2000 reversible 1.2.840.10008.1.2.4.90,
JPEG 2000 1.2.840.10008.1.2.4.91), and two large RLE frames made by the
benchmark program (synthetic).
  ours      bench_codec_frames: the decoder alone on frames already in
            memory, median of N passes; MB/s of decoded samples.
  dcmdrle   DCMTK, one process per file (RLE only), wall time.
  gdcmconv  GDCM's gdcmconv --raw, one process per file, wall time.
Peer times hold their process start-up and file I/O; the ratio column is
peer time / our time, so it overstates our lead on small files: the
synthetic rows and the largest files are the fairer comparison.

Run with Debian's interpreter (/usr/bin/python3), which has pydicom.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import pydicom

warnings.filterwarnings("ignore")
KINDS = {"1.2.840.10008.1.2.5": ("rle", "RLE"), "1.2.840.10008.1.2.4.90": ("j2k", "J2K lossless"),
         "1.2.840.10008.1.2.4.91": ("j2k", "J2K")}
TIMEOUT = 600


def inputs(root):
    found = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if "derived-fuzz" in path:
                continue
            try:
                ds = pydicom.dcmread(path, stop_before_pixels=True)
                ts = str(ds.file_meta.TransferSyntaxUID)
            except Exception:  # not DICOM, or no meta group
                continue
            if ts not in KINDS:
                continue
            values = [ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.BitsAllocated,
                      getattr(ds, "BitsStored", ds.BitsAllocated), getattr(ds, "PixelRepresentation", 0) or 0,
                      getattr(ds, "PlanarConfiguration", 0) or 0, getattr(ds, "NumberOfFrames", 1) or 1]
            found.append((KINDS[ts][1], KINDS[ts][0], path, [int(v) for v in values]))
    return found


def ours(bench, rows, repeat, tmp):
    """path -> (kind label, frames, bytes, ns) for the files our decoders took."""
    listing = os.path.join(tmp, "list.txt")
    with open(listing, "w") as f:
        for _, kind, path, values in rows:
            f.write(" ".join([kind, path] + [str(v) for v in values]) + "\n")
    out = subprocess.run([bench, "-n", str(repeat), listing], capture_output=True, text=True, check=True,
                         timeout=TIMEOUT).stdout
    out += subprocess.run([bench, "-n", str(repeat), "--synthetic"], capture_output=True, text=True, check=True,
                          timeout=TIMEOUT).stdout
    label = {path: lab for lab, _, path, _ in rows}
    result = {}
    for line in out.splitlines():
        kind, path, frames, size, ns = line.split(" ")
        if kind == "failed":
            continue
        result[path] = (label.get(path, "RLE synthetic"), int(frames), int(size), int(ns))
    return result


def peer_ms(cmd, path, out, repeat):
    times = []
    for _ in range(repeat + 1):
        start = time.perf_counter()
        r = subprocess.run(cmd + [path, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        times.append((time.perf_counter() - start) * 1e3)
        if r.returncode != 0:
            return None
    return statistics.median(times[1:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--repeat", type=int, default=10)
    args = parser.parse_args()
    for tool in ("dcmdrle", "gdcmconv"):
        if shutil.which(tool) is None:
            sys.exit(f"codec_bench: {tool} is needed (Debian packages dcmtk, libgdcm-tools)")
    with tempfile.TemporaryDirectory() as tmp:
        rows = inputs(args.fixtures)
        mine = ours(args.bench, rows, args.repeat, tmp)
        totals = {}
        out = os.path.join(tmp, "peer.dcm")
        for label, kind, path, _ in rows:
            if path not in mine:
                continue
            t = totals.setdefault(label, {"files": 0, "frames": 0, "bytes": 0, "ns": 0, "dcmdrle": 0.0,
                                          "gdcmconv": 0.0, "peer_files": {"dcmdrle": 0, "gdcmconv": 0}})
            _, frames, size, ns = mine[path]
            t["files"] += 1
            t["frames"] += frames
            t["bytes"] += size
            t["ns"] += ns
            for tool, cmd in (("dcmdrle", ["dcmdrle"]), ("gdcmconv", ["gdcmconv", "--raw"])):
                if tool == "dcmdrle" and kind != "rle":
                    continue
                ms = peer_ms(cmd, path, out, max(3, args.repeat // 2))
                if ms is not None:
                    t[tool] += ms
                    t["peer_files"][tool] += 1
        print(f"{'input':28} {'files':>5} {'frames':>6} {'MB out':>8} {'ours ms':>9} {'ours MB/s':>10} "
              f"{'dcmdrle ms':>10} {'gdcmconv ms':>11}")
        for label, t in totals.items():
            ms = t["ns"] / 1e6
            rate = t["bytes"] / 1e6 / (t["ns"] / 1e9) if t["ns"] else float("inf")
            peers = []
            for tool in ("dcmdrle", "gdcmconv"):
                n = t["peer_files"][tool]
                peers.append(f"{t[tool]:10.1f}" if n else f"{'-':>10}")
            print(f"{label:28} {t['files']:5} {t['frames']:6} {t['bytes'] / 1e6:8.2f} {ms:9.3f} {rate:10.0f} "
                  f"{peers[0]} {peers[1]:>11}")
        for path, (label, frames, size, ns) in mine.items():
            if label == "RLE synthetic":
                print(f"{path:28} {'-':>5} {frames:6} {size / 1e6:8.2f} {ns / 1e6:9.3f} {size / 1e3 / ns * 1e6:10.0f}"
                      f" {'-':>10} {'-':>11}")
        print("peers: one process per file, wall time (start-up and file I/O included); ours: decoding alone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
