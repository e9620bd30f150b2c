#!/usr/bin/env bash
# One film of 16 image boxes (STANDARD\4,4) of 2048 x 2048 16-bit images on
# dcmprscp's IHEFULL printer: zdicom print from the image files, beside
# DCMTK's dcmprscu spooling the stored print that film left, in the same
# run against the same SCP. Each side prints RUNS films (default 3); the
# best time per film counts. ZDICOM_TOOL names a tool already built.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../common.sh"
if [ -n "${ZDICOM_TOOL:-}" ]; then
  tool="$ZDICOM_TOOL"
else
  zd_bench_build zdicom_tool
  tool="$build/tools/zdicom/zdicom"
fi
runs="${RUNS:-3}"
work="$(mktemp -d)"
scp=""
cleanup() {
  if [ -n "$scp" ]; then kill "$scp" 2>/dev/null || true; wait "$scp" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/images" "$work/database"
/usr/bin/python3 "$root/bench/network/make_images.py" "$work/images" "$work/small" >/dev/null
# Sixteen images: the eight 2048 x 2048 16-bit ones twice.
images=("$work"/images/large*.dcm "$work"/images/large*.dcm)
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
/usr/bin/python3 "$here/printer_config.py" "$work/printer.cfg" "$work/database" "$port"
(cd "$work" && exec dcmprscp -c printer.cfg -p IHEFULL >scp.log 2>&1) &
scp=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

best() {  # best() SECONDS...: the smallest
  printf '%s\n' "$@" | sort -g | head -1
}
timed() {  # timed COMMAND...: wall seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

ours=()
for _ in $(seq "$runs"); do
  ours+=("$(timed "$tool" print 127.0.0.1 "$port" "${images[@]}" --call IHEFULL --format 'STANDARD\4,4')")
done
stored="$(ls "$work"/database/SP_*.dcm | head -1)"
theirs=()
for _ in $(seq "$runs"); do
  theirs+=("$(timed dcmprscu -c "$work/printer.cfg" -p BENCHSCU "$stored")")
done
a="$(best "${ours[@]}")"
b="$(best "${theirs[@]}")"
printf 'film of 16 boxes, 2048 x 2048 16-bit sources, best of %s\n' "$runs"
printf '  zdicom print   %6.2f s per film\n' "$a"
printf '  dcmprscu       %6.2f s per film (the stored print of that film)\n' "$b"
printf '  dcmprscu / zdicom  %.2f\n' "$(echo "$b / $a" | bc -l)"
