#!/usr/bin/env bash
# Extraction benchmark: `zdicom extract --all --raw` on every compressed
# fixture against DCMTK's dcmdrle/dcmdjpeg and GDCM's gdcmconv --raw
# decoding the same file to a temporary file, whole processes, in one run.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build zdicom_tool
zd_bench_work
/usr/bin/python3 "$root/bench/extract/extract_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --fixtures "$root/tests/data" --work "$work" "$@"
