#!/usr/bin/python3
"""Wall time of `zdicom extract --all --raw` against the peers' decoders.

    extract_bench.py --zdicom ZDICOM --fixtures DIR --work DIR [--repeat N]

Inputs: every compressed fixture (RLE, JPEG, JPEG 2000; files damaged on
purpose and those our tool refuses left out). Each command decodes every
frame of one file, one process per run, output into DIR:
  ours      zdicom extract FILE --all --raw OUT (one raw file per frame)
  dcmtk     dcmdrle (RLE) or dcmdjpeg (JPEG) to a native file; no JPEG 2000
  gdcm      gdcmconv --raw to a native file
Times are the best of N runs in milliseconds, start-up and file I/O
included for all three (a row gives each tool's start-up alone); ratios are
peer time / our time (above 1: we are faster). The sums also give the
ratios of CPU time (user + system, best of N), steadier than wall time on a
busy machine.

Run with Debian's interpreter (/usr/bin/python3), which has pydicom.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time
import warnings

import pydicom

warnings.filterwarnings("ignore")

KINDS = {"1.2.840.10008.1.2.5": "RLE",
         "1.2.840.10008.1.2.4.50": "JPEG baseline", "1.2.840.10008.1.2.4.51": "JPEG extended",
         "1.2.840.10008.1.2.4.57": "JPEG lossless", "1.2.840.10008.1.2.4.70": "JPEG lossless",
         "1.2.840.10008.1.2.4.90": "J2K lossless", "1.2.840.10008.1.2.4.91": "J2K"}
DCMTK = {"RLE": "dcmdrle", "JPEG baseline": "dcmdjpeg", "JPEG extended": "dcmdjpeg", "JPEG lossless": "dcmdjpeg"}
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
                kind = KINDS.get(str(ds.file_meta.TransferSyntaxUID))
                frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
                size = int(ds.Rows) * int(ds.Columns) * int(ds.SamplesPerPixel) * int(ds.BitsAllocated) // 8
            except Exception:  # not DICOM, no meta group, no image
                continue
            if kind:
                found.append((kind, os.path.relpath(path, root), path, frames, size * frames))
    return sorted(found)


def best_ms(cmd, repeat, clean):
    """Best wall time and best CPU time (user + system) of `repeat` runs in
    ms, or (None, None) when the command fails."""
    wall = cpu = None
    for _ in range(repeat):
        clean()
        start = time.perf_counter()
        child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = (time.perf_counter() - start) * 1e3
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            return None, None
        used = (usage.ru_utime + usage.ru_stime) * 1e3
        wall = elapsed if wall is None else min(wall, elapsed)
        cpu = used if cpu is None else min(cpu, used)
    return wall, cpu


def ratio(peer, ours):
    return f"{peer / ours:6.2f}" if peer is not None and ours else f"{'-':>6}"


def ms(value):
    return f"{value:8.1f}" if value is not None else f"{'-':>8}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    for tool in ("dcmdrle", "dcmdjpeg", "gdcmconv"):
        if shutil.which(tool) is None:
            sys.exit(f"extract_bench: {tool} is needed (Debian packages dcmtk, libgdcm-tools)")
    ours_dir = os.path.join(args.work, "ours")
    peer_out = os.path.join(args.work, "peer.dcm")

    def clean():
        shutil.rmtree(ours_dir, ignore_errors=True)
        os.mkdir(ours_dir)
        if os.path.exists(peer_out):
            os.remove(peer_out)

    print(f"{'file':62} {'kind':14} {'frames':>6} {'MB out':>7} {'ours ms':>8} {'dcmtk ms':>8} {'gdcm ms':>8} "
          f"{'dcmtk/us':>8} {'gdcm/us':>8}")
    totals = {}
    refused = []
    for kind, name, path, frames, size in inputs(args.fixtures):
        ours, ours_cpu = best_ms([args.zdicom, "extract", path, "--all", "--raw", os.path.join(ours_dir, "frame.raw")],
                                 args.repeat, clean)
        if ours is None:
            refused.append(name)
            continue
        dcmtk, dcmtk_cpu = best_ms([DCMTK[kind], path, peer_out], args.repeat, clean) if kind in DCMTK else (None, None)
        gdcm, gdcm_cpu = best_ms(["gdcmconv", "--raw", path, peer_out], args.repeat, clean)
        print(f"{name:62} {kind:14} {frames:6} {size / 1e6:7.2f} {ms(ours)} {ms(dcmtk)} {ms(gdcm)} "
              f"{ratio(dcmtk, ours):>8} {ratio(gdcm, ours):>8}")
        t = totals.setdefault(kind, {"files": 0, "frames": 0, "bytes": 0, "ours": 0.0, "dcmtk": 0.0, "gdcm": 0.0,
                                     "ours_d": 0.0, "ours_g": 0.0, "cpu_ours_d": 0.0, "cpu_ours_g": 0.0,
                                     "cpu_dcmtk": 0.0, "cpu_gdcm": 0.0})
        t["files"] += 1
        t["frames"] += frames
        t["bytes"] += size
        t["ours"] += ours
        # Sums over the files each peer decoded, so that the ratios compare like with like.
        if dcmtk is not None:
            t["dcmtk"] += dcmtk
            t["ours_d"] += ours
            t["cpu_dcmtk"] += dcmtk_cpu
            t["cpu_ours_d"] += ours_cpu
        if gdcm is not None:
            t["gdcm"] += gdcm
            t["ours_g"] += ours
            t["cpu_gdcm"] += gdcm_cpu
            t["cpu_ours_g"] += ours_cpu
    # Start-up alone, for reading the small files' rows: each tool asked its version.
    print(f"{'start-up (version)':62} {'-':14} {'-':>6} {'-':>7} "
          f"{ms(best_ms([args.zdicom, 'version'], args.repeat, clean)[0])} "
          f"{ms(best_ms(['dcmdrle', '--version'], args.repeat, clean)[0])} "
          f"{ms(best_ms(['gdcmconv', '--version'], args.repeat, clean)[0])}")
    print()
    print(f"{'kind (sums)':20} {'files':>5} {'frames':>6} {'MB out':>7} {'ours ms':>8} {'dcmtk ms':>8} "
          f"{'gdcm ms':>8} {'dcmtk/us':>8} {'gdcm/us':>8}   CPU time: {'dcmtk/us':>8} {'gdcm/us':>8}")
    for kind, t in sorted(totals.items()):
        dcmtk = t["dcmtk"] if t["ours_d"] else None
        gdcm = t["gdcm"] if t["ours_g"] else None
        cpu_dcmtk = t["cpu_dcmtk"] if t["cpu_ours_d"] else None
        cpu_gdcm = t["cpu_gdcm"] if t["cpu_ours_g"] else None
        print(f"{kind:20} {t['files']:5} {t['frames']:6} {t['bytes'] / 1e6:7.2f} {ms(t['ours'])} {ms(dcmtk)} "
              f"{ms(gdcm)} {ratio(dcmtk, t['ours_d']):>8} {ratio(gdcm, t['ours_g']):>8}             "
              f"{ratio(cpu_dcmtk, t['cpu_ours_d']):>8} {ratio(cpu_gdcm, t['cpu_ours_g']):>8}")
    if refused:
        print("refused by zdicom extract (not timed): " + ", ".join(refused))
    print(f"best of {args.repeat} runs; whole processes, start-up and file I/O included")
    return 0


if __name__ == "__main__":
    sys.exit(main())
