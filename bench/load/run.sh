#!/usr/bin/env bash
# Load benchmark: our reader against DCMTK's dcmdump and pydicom, on the
# fixtures and on two files generated for the run in a temporary folder.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build bench_load_walk
inputs="$(mktemp -d)"
trap 'rm -rf "$inputs"' EXIT
/usr/bin/python3 "$root/bench/load/make_inputs.py" "$inputs"
/usr/bin/python3 "$root/bench/load/load_bench.py" --walker "$build/bench/bench_load_walk" \
  --fixtures "$root/tests/data" --generated "$inputs" "$@"
