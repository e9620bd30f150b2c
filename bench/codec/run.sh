#!/usr/bin/env bash
# Frame decoder benchmark: our RLE and JPEG 2000 decoders on the fixtures
# (and large synthetic RLE frames), with DCMTK's dcmdrle and GDCM's
# gdcmconv --raw timed on the same files.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_codec_frames >/dev/null
/usr/bin/python3 "$root/bench/codec/codec_bench.py" --bench "$build/bench/bench_codec_frames" \
  --fixtures "$root/tests/data" "$@"
