#!/usr/bin/env bash
# Convert benchmarks, in a temporary folder:
#   encoding  load + save in the other encoding with our library, DCMTK's
#             dcmconv and pydicom, on the fixtures and on the load
#             benchmark's generated files (convert_bench.py);
#   ts        `zdicom convert --ts` per codec against DCMTK's dcmcrle,
#             dcmcjpeg, dcmdrle, dcmdjpeg and GDCM's gdcmconv on the
#             fixtures, times and output sizes (ts_bench.py).
# usage: run.sh [encoding|ts] [options of that benchmark]; both without one.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
which="${1:-all}"
case "$which" in encoding|ts) shift ;; all) ;; *) which=all ;; esac
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_convert zdicom_tool >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/inputs" "$work/out" "$work/ts"
if [ "$which" != ts ]; then
  /usr/bin/python3 "$root/bench/load/make_inputs.py" "$work/inputs"
  /usr/bin/python3 "$root/bench/convert/convert_bench.py" --converter "$build/bench/bench_convert" \
    --fixtures "$root/tests/data" --generated "$work/inputs" --out "$work/out" "$@"
fi
if [ "$which" != encoding ]; then
  /usr/bin/python3 "$root/bench/convert/ts_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
    --fixtures "$root/tests/data" --work "$work/ts" "$@"
fi
