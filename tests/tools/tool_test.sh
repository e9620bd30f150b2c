#!/usr/bin/env bash
# tool_test.sh ZDICOM DATA: checks the tool's commands end to end.
set -uo pipefail
tool=$1 data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME EXPECTED-STATUS COMMAND...: runs, compares the exit status
  local name=$1 want=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: exit $got, wanted $want"; sed 's/^/  /' "$work/err" | head -5
    failures=$((failures + 1))
  fi
}
expect() {  # expect NAME FILE PATTERN: the file holds the pattern
  if ! grep -q -- "$3" "$2"; then
    echo "FAIL $1: no '$3' in output"; head -5 "$2" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

sample=$data/pydicom/test_files/CT_small.dcm
jpeg=$data/pydicom/test_files/JPEG2000.dcm

check "version" 0 "$tool" --version
expect "version" "$work/out" "zdicom"
check "dump" 0 "$tool" dump "$sample"
expect "dump name" "$work/out" "(0010,0010) PN"
expect "dump date" "$work/out" "Study Date .*\[01/19/2004\]"
check "dump missing" 1 "$tool" dump "$work/missing.dcm"
expect "dump missing message" "$work/err" "no such file"
printf 'not dicom' >"$work/junk.dcm"
check "dump junk" 1 "$tool" dump "$work/junk.dcm"
expect "dump junk message" "$work/err" "junk.dcm: DICOM_ERROR_FORMAT"
check "unknown option" 2 "$tool" dump --bogus "$sample"

check "convert implicit" 0 "$tool" convert --implicit --group-lengths "$sample" "$work/implicit.dcm"
check "dump converted" 0 "$tool" dump "$work/implicit.dcm"
expect "converted syntax" "$work/out" "Transfer Syntax UID .*\[1.2.840.10008.1.2\]"
check "convert bare" 0 "$tool" convert --big-endian --no-meta "$sample" "$work/bare.dcm"
if head -c 132 "$work/bare.dcm" | tail -c 4 | grep -q DICM; then
  echo "FAIL convert bare: has a DICM prefix"; failures=$((failures + 1))
fi
check "convert compressed with an encoding" 1 "$tool" convert --implicit "$jpeg" "$work/j.dcm"
expect "compressed message" "$work/err" "compressed pixel data"
check "convert compressed as it is" 0 "$tool" convert "$jpeg" "$work/j.dcm"
check "two encodings" 2 "$tool" convert --implicit --explicit "$sample" "$work/x.dcm"

mkdir -p "$work/in/sub"
cp "$sample" "$work/in/a.dcm"
cp "$sample" "$work/in/sub/b.dcm"
check "convert folder" 0 "$tool" convert --explicit "$work/in" "$work/outdir"
[ -f "$work/outdir/a.dcm" ] && [ -f "$work/outdir/sub/b.dcm" ] || { echo "FAIL convert folder: outputs missing"; failures=$((failures + 1)); }
check "dump folder" 0 "$tool" dump "$work/outdir"
[ "$(grep -c '^# ' "$work/out")" = 2 ] || { echo "FAIL dump folder: not two files"; failures=$((failures + 1)); }

[ "$failures" = 0 ] && echo "tool commands: ok"
exit $((failures > 0))
