#!/usr/bin/env bash
# JPEG decoding benchmark: our decoders' MB/s on every frame of the JPEG
# fixtures by kind, and DCMTK's and GDCM's on the same files, in one run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_jpeg >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/jpeg/jpeg_bench.py" --bench "$build/bench/bench_jpeg" \
  --fixtures "$root/tests/data" --work "$work" "$@"
