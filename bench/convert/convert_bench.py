#!/usr/bin/python3
"""Times loading + saving in the other encoding with our library, DCMTK's
dcmconv and pydicom.

    convert_bench.py --converter BENCH_CONVERT --fixtures DIR --generated DIR --out DIR [--repeat N]

Implicit VR files are saved explicit VR little endian, explicit VR files
(either byte order) implicit VR little endian, into DIR given by --out.
Three inputs: the fixtures with a preamble and an uncompressed transfer
syntax that all three tools convert (one pass = all of them once), the load
benchmark's generated 500-element header and 200 MiB multi-frame file.
Times are medians of N passes, in milliseconds:
  ours     bench_convert: LoadDS + SaveDS to a file, timed inside the program.
  dcmconv  one dcmconv process per file (+te or +ti), wall time: its start-up
           is counted for every file.
  pydicom  dcmread + save_as with the other transfer syntax, timed in this
           process.
Ratios are peer time / our time.

Run with Debian's interpreter (/usr/bin/python3), which has python3-pydicom.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
import warnings

import pydicom
from pydicom.filereader import read_file_meta_info
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

sys.dont_write_bytecode = True  # load_bench stays uncompiled in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
from load_bench import fixtures  # noqa: E402

TIMEOUT = 1800
NATIVE = (ImplicitVRLittleEndian, ExplicitVRLittleEndian, ExplicitVRBigEndian)


def uncompressed_part10(paths):
    """(path, implicit) of the files with a preamble and a native transfer syntax."""
    found = []
    for path in paths:
        with open(path, "rb") as f:
            if f.read(132)[128:132] != b"DICM":
                continue
        try:
            ts = read_file_meta_info(path).get("TransferSyntaxUID")
        except Exception:  # a malformed meta group
            continue
        if ts in NATIVE:
            found.append((path, ts == ImplicitVRLittleEndian))
    return found


def ours(converter, files, repeat, out):
    """(sum of per-file median ms, the files converted)."""
    text = subprocess.run([converter, "-n", str(repeat), out] + [p for p, _ in files], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=True, timeout=TIMEOUT).stdout
    total_ns, done = 0, set()
    for line in text.splitlines():
        path, rc, median_ns, _ = line.rsplit(" ", 3)
        if rc == "0":
            total_ns += int(median_ns)
            done.add(path)
    return total_ns / 1e6, done


def dcmconv_pass(files, out):
    done = set()
    for path, implicit in files:
        result = subprocess.run(["dcmconv", "+te" if implicit else "+ti", path, os.path.join(out, "dcmconv.dcm")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        if result.returncode == 0:
            done.add(path)
    return done


def pydicom_pass(files, out):
    done = set()
    for path, implicit in files:
        try:
            ds = pydicom.dcmread(path)
            ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian if implicit else ImplicitVRLittleEndian
            ds.is_implicit_VR, ds.is_little_endian = not implicit, True
            ds.save_as(os.path.join(out, "pydicom.dcm"), write_like_original=False)
            done.add(path)
        except Exception:  # a file pydicom cannot read or write
            pass
    return done


def timed(one_pass, files, out, repeat):
    """Median ms of `repeat` passes, after one warm-up pass."""
    one_pass(files, out)
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        one_pass(files, out)
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--converter", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--generated", required=True)
    parser.add_argument("--out", required=True, help="a folder for the converted files")
    parser.add_argument("--repeat", type=int, default=10)
    args = parser.parse_args()
    if shutil.which("dcmconv") is None:
        sys.exit("convert_bench: dcmconv (Debian package dcmtk) is needed")
    warnings.simplefilter("ignore")

    # The fixtures every tool converts, so that all three do the same work.
    candidates = uncompressed_part10(fixtures(args.fixtures))
    _, by_us = ours(args.converter, candidates, 1, args.out)
    common = by_us & dcmconv_pass(candidates, args.out) & pydicom_pass(candidates, args.out)
    shared = [(p, implicit) for p, implicit in candidates if p in common]
    print(f"fixtures: {len(candidates)} uncompressed with a preamble; converted by ours {len(by_us)}, "
          f"by all three {len(shared)} ({sum(i for _, i in shared)} implicit VR, "
          f"{sum(not i for _, i in shared)} explicit VR)")

    generated = [os.path.join(args.generated, name) for name in ("header500.dcm", "multiframe200.dcm")]
    inputs = [
        ("fixtures", shared, args.repeat),
        ("500-element header", [(generated[0], False)], args.repeat * 5),
        ("200 MiB multi-frame", [(generated[1], False)], max(3, args.repeat // 4)),
    ]
    print(f"{'input':22} {'files':>5} {'ours ms':>9} {'dcmconv ms':>10} {'pydicom ms':>10} "
          f"{'dcmconv/ours':>12} {'pydicom/ours':>12}")
    for name, files, repeat in inputs:
        our_ms, done = ours(args.converter, files, repeat, args.out)
        if len(done) != len(files):
            sys.exit(f"convert_bench: bench_convert failed on {len(files) - len(done)} of the {name} files")
        conv_ms = timed(dcmconv_pass, files, args.out, repeat)
        py_ms = timed(pydicom_pass, files, args.out, repeat)
        print(f"{name:22} {len(files):5} {our_ms:9.3f} {conv_ms:10.3f} {py_ms:10.3f} "
              f"{conv_ms / our_ms:11.1f}x {py_ms / our_ms:11.1f}x")
    print("dcmconv runs one process per file: its start-up is in every file's time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
