#!/usr/bin/env bash
# JPEG-LS benchmark: `zdicom convert` encoding (lossless and near-lossless)
# and decoding against DCMTK's dcmcjpls/dcmdjpls and GDCM's gdcmconv in one
# run, with the compressed sizes side by side (jpegls_bench.py).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build zdicom_tool
zd_bench_work
/usr/bin/python3 "$root/bench/jpegls/jpegls_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --fixtures "$root/tests/data" --work "$work" "$@"
