#!/usr/bin/python3
"""What loading the library costs a process: start-up time and memory.

    library_load.py --linked PROBE --plain PROBE --tables BENCH [--runs N]

Times N starts (default 400, after a warm-up) of the probe linked to the
shared library against the same probe linked to nothing of ours, alternating
the two so that drift in the machine hits both alike, and reads each one's
resident set at main(). The tables benchmark then splits the difference:
how much of it is building the VR, UID, tag and IOD tables, and the heap
each holds.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def start_once(path):
    """Wall time of one spawn-to-exit of `path`, in nanoseconds."""
    t0 = time.perf_counter_ns()
    pid = os.posix_spawn(path, [path], os.environ)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter_ns() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"library_load: {path} exited with {status}")
    return elapsed


def rss_kib(path):
    values = [int(subprocess.run([path, "--rss"], capture_output=True, text=True, check=True).stdout)
              for _ in range(5)]
    return statistics.median(values)


def tables(bench):
    """name -> (microseconds per fill, heap KiB) from the tables benchmark."""
    result = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.2"],
                            capture_output=True, text=True, check=True)
    out = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"library_load: {b['name']}: {b.get('error_message')}")
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        out[b["name"]] = (b["real_time"] * scale, b.get("heap_KiB", 0.0), b.get("rows"))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--linked", required=True, help="the probe linked to libzdicom")
    parser.add_argument("--plain", required=True, help="the probe linked to nothing of ours")
    parser.add_argument("--tables", required=True, help="the bench_library_tables program")
    parser.add_argument("--runs", type=int, default=400)
    args = parser.parse_args()

    for _ in range(20):
        start_once(args.linked), start_once(args.plain)
    linked, plain = [], []
    for _ in range(args.runs):
        linked.append(start_once(args.linked))
        plain.append(start_once(args.plain))
    ms = lambda ns: ns / 1e6  # noqa: E731
    print(f"process start, {args.runs} runs each (ms)   median     min")
    for name, times in (("linked to libzdicom", linked), ("linked to nothing of ours", plain)):
        print(f"  {name:<34} {ms(statistics.median(times)):>7.3f} {ms(min(times)):>7.3f}")
    extra = statistics.median(linked) - statistics.median(plain)
    print(f"  {'library load (difference)':<34} {ms(extra):>7.3f} {ms(min(linked) - min(plain)):>7.3f}")

    rss_linked, rss_plain = rss_kib(args.linked), rss_kib(args.plain)
    print(f"resident set at main(): {rss_linked:.0f} KiB linked, {rss_plain:.0f} KiB plain, "
          f"+{rss_linked - rss_plain:.0f} KiB")

    t = tables(args.tables)
    print("table building in process             us/fill   heap KiB   rows")
    for name in ("Vr", "Uid", "Tag", "Iod", "AllButIod", "All"):
        us, heap, rows = t[name]
        print(f"  {name:<34} {us:>9.1f} {heap:>10.1f} {'' if rows is None else int(rows):>6}")
    all_ms, rest_ms = t["All"][0] / 1e3, t["AllButIod"][0] / 1e3
    print(f"of the library load: tables {all_ms:.3f} ms ({all_ms / ms(extra) * 100:.0f}%), "
          f"of which the IOD tree {all_ms - rest_ms:.3f} ms; heap of the IOD tree {t['Iod'][1]:.1f} KiB")


if __name__ == "__main__":
    main()
