#!/usr/bin/env bash
# Frame decoder benchmark: our RLE and JPEG 2000 decoders on the fixtures
# (and large synthetic RLE frames), with DCMTK's dcmdrle and GDCM's
# gdcmconv --raw timed on the same files.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build bench_codec_frames
/usr/bin/python3 "$root/bench/codec/codec_bench.py" --bench "$build/bench/bench_codec_frames" \
  --fixtures "$root/tests/data" "$@"
