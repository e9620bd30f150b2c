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
source "$(dirname "$0")/../common.sh"
which="${1:-all}"
case "$which" in encoding|ts) shift ;; all) ;; *) which=all ;; esac
zd_bench_build bench_convert zdicom_tool
zd_bench_work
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
