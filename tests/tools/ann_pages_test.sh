#!/usr/bin/env bash
# ann_pages_test.sh ZDICOM ANN_PAGES DATA: annotation pages survive the tool's
# conversions to every transfer syntax it writes, and a store to its own
# storage SCP.
set -uo pipefail
tool=$1 pages=$2 data=$3
work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL $1"; sed 's/^/  /' "$work/err" | head -5; failures=$((failures + 1)); }

"$pages" write "$data/pydicom/test_files/CT_small.dcm" "$work/pages.dcm" 2>"$work/err" || fail "write"
"$pages" check "$work/pages.dcm" 2>"$work/err" || fail "check written"

for ts in implicit explicit big-endian rle jpeg-lossless jpeg-lossless-sv1 j2k-lossless jpeg-ls j2k jpeg-ls-near; do
  "$tool" convert --ts "$ts" "$work/pages.dcm" "$work/$ts.dcm" >/dev/null 2>"$work/err" || { fail "convert $ts"; continue; }
  "$pages" check "$work/$ts.dcm" 2>"$work/err" || fail "pages after convert $ts"
  # And back to the first syntax from there.
  "$tool" convert --ts explicit "$work/$ts.dcm" "$work/$ts-back.dcm" >/dev/null 2>"$work/err" || { fail "convert $ts back"; continue; }
  "$pages" check "$work/$ts-back.dcm" 2>"$work/err" || fail "pages after $ts and back"
done

mkdir "$work/in"
"$tool" serve 0 --out "$work/in" >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$work/serve.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  cp "$work/serve.err" "$work/err"; fail "serve did not start"
else
  for f in pages implicit big-endian j2k-lossless; do
    "$tool" store 127.0.0.1 "$port" "$work/$f.dcm" --timeout 20 >/dev/null 2>"$work/err" || fail "store $f"
    received=$(ls "$work/in"/*.dcm 2>/dev/null | head -1)
    if [ -z "$received" ]; then
      echo "nothing received" >"$work/err"; fail "serve received $f"
    else
      "$pages" check "$received" 2>"$work/err" || fail "pages after store of $f"
      rm -f "$work/in"/*.dcm
    fi
  done
fi

[ "$failures" = 0 ] && echo "ok" || echo "$failures failures"
[ "$failures" = 0 ]
