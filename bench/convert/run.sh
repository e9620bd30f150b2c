#!/usr/bin/env bash
# Convert benchmark: load + save in the other encoding with our library,
# DCMTK's dcmconv and pydicom, on the fixtures and on the load benchmark's
# generated files, in a temporary folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_convert >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/inputs" "$work/out"
/usr/bin/python3 "$root/bench/load/make_inputs.py" "$work/inputs"
/usr/bin/python3 "$root/bench/convert/convert_bench.py" --converter "$build/bench/bench_convert" \
  --fixtures "$root/tests/data" --generated "$work/inputs" --out "$work/out" "$@"
