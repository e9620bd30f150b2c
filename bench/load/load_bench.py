#!/usr/bin/python3
"""Times loading + walking files with our reader, DCMTK's dcmdump and pydicom.

    load_bench.py --walker BENCH_LOAD_WALK --fixtures DIR --generated DIR [--repeat N]

Three inputs: every fixture (one pass = all files once), the generated
500-element header and the generated 200 MiB multi-frame file. Times are
medians of N passes, in milliseconds:
  ours     bench_load_walk: LoadDS + a walk over the whole tree, timed inside
           the program (values stay in the file).
  dcmdump  one dcmdump process over the files repeated N times (-q -M, printing
           only one searched tag, output to /dev/null), wall time / N: its
           start-up is counted once per N passes.
  pydicom  dcmread(force=True) + a walk over every element (pydicom converts
           each element it hands out), timed in this process.
Ratios are peer time / our time. Exit status 1 when our loader's peak RSS
on the 200 MiB file is not far below the file's size.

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

NOTES = (".md", ".tsv", ".txt", ".pem")
TIMEOUT = 1800


def fixtures(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, n) for n in names if not n.endswith(NOTES)]
    return sorted(found)


def ours(walker, files, repeat):
    """(sum of per-file median ms, files loaded, peak RSS KiB)."""
    out = subprocess.run([walker, "-n", str(repeat)] + files, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, check=True, timeout=TIMEOUT).stdout
    total_ns, loaded, rss = 0, 0, 0
    for line in out.splitlines():
        if line.startswith("peak_rss_kib "):
            rss = int(line.split()[1])
            continue
        _, rc, _, median_ns, _ = line.rsplit(" ", 4)
        total_ns += int(median_ns)
        loaded += rc == "0"
    return total_ns / 1e6, loaded, rss


def dcmdump(files, repeat):
    start = time.perf_counter()
    subprocess.run(["dcmdump", "-q", "-M", "+P", "0008,0018"] + files * repeat,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    return (time.perf_counter() - start) * 1e3 / repeat


def walk(ds):
    count = 0
    for elem in ds:
        count += 1
        if elem.VR == "SQ":
            count += sum(1 + walk(item) for item in elem.value)
    return count


def pydicom_pass(files):
    loaded = 0
    for path in files:
        try:
            ds = pydicom.dcmread(path, force=True)
            walk(ds.file_meta)
            walk(ds)
            loaded += 1
        except Exception:  # malformed fixtures: pydicom gives up in many ways
            pass
    return loaded


def pydicom_time(files, repeat):
    times, loaded = [], 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pydicom_pass(files)  # warm-up
        for _ in range(repeat):
            start = time.perf_counter()
            loaded = pydicom_pass(files)
            times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times), loaded


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--walker", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--generated", required=True)
    parser.add_argument("--repeat", type=int, default=20)
    args = parser.parse_args()
    if shutil.which("dcmdump") is None:
        sys.exit("load_bench: dcmdump (Debian package dcmtk) is needed")

    big = os.path.join(args.generated, "multiframe200.dcm")
    inputs = [
        ("fixtures", fixtures(args.fixtures), args.repeat),
        ("500-element header", [os.path.join(args.generated, "header500.dcm")], args.repeat * 5),
        ("200 MiB multi-frame", [big], max(3, args.repeat // 4)),
    ]
    rows = []
    for name, files, repeat in inputs:
        our_ms, our_loaded, rss = ours(args.walker, files, repeat)
        dump_ms = dcmdump(files, repeat)
        py_ms, py_loaded = pydicom_time(files, repeat)
        rows.append((name, len(files), our_loaded, py_loaded, our_ms, dump_ms, py_ms))
    big_rss = rss  # the last input ran alone in its process

    print(f"{'input':22} {'files':>5} {'loaded ours/pydicom':>19} {'ours ms':>9} {'dcmdump ms':>10} "
          f"{'pydicom ms':>10} {'dcmdump/ours':>12} {'pydicom/ours':>12}")
    for name, count, our_loaded, py_loaded, our_ms, dump_ms, py_ms in rows:
        print(f"{name:22} {count:5} {f'{our_loaded}/{py_loaded}':>19} {our_ms:9.3f} {dump_ms:10.3f} "
              f"{py_ms:10.3f} {dump_ms / our_ms:11.1f}x {py_ms / our_ms:11.1f}x")
    size_kib = os.path.getsize(big) / 1024
    print(f"peak RSS of our loader on the 200 MiB file: {big_rss / 1024:.1f} MiB "
          f"(file {size_kib / 1024:.1f} MiB)")
    if big_rss <= 0 or big_rss * 4 >= size_kib:
        print("our loader's peak RSS is not far below the file size: values are being read into memory")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
