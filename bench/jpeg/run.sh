#!/usr/bin/env bash
# JPEG decoding benchmark: our decoders' MB/s on every frame of the JPEG
# fixtures by kind, and DCMTK's and GDCM's on the same files, in one run.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build bench_jpeg
zd_bench_work
/usr/bin/python3 "$root/bench/jpeg/jpeg_bench.py" --bench "$build/bench/bench_jpeg" \
  --fixtures "$root/tests/data" --work "$work" "$@"
