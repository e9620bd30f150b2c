#!/usr/bin/env bash
# Import and extract benchmark: `zdicom import` against DCMTK's img2dcm,
# `zdicom extract` against dcm2pnm, per file, whole processes, in one run;
# overlay burn-in per frame beside a plain extract.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zdicom_tool >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/import/import_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --fixtures "$root/tests/data" --work "$work" "$@"
