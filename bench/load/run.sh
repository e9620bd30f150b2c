#!/usr/bin/env bash
# Load benchmark: our reader against DCMTK's dcmdump and pydicom, on the
# fixtures and on two files generated for the run in a temporary folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_load_walk >/dev/null
inputs="$(mktemp -d)"
trap 'rm -rf "$inputs"' EXIT
/usr/bin/python3 "$root/bench/load/make_inputs.py" "$inputs"
/usr/bin/python3 "$root/bench/load/load_bench.py" --walker "$build/bench/bench_load_walk" \
  --fixtures "$root/tests/data" --generated "$inputs" "$@"
