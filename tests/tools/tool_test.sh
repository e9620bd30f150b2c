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

# new: templates of IOD classes, by code or by name.
check "new --list" 0 "$tool" new --list
expect "new --list CT" "$work/out" "^ *1  Computed Tomography Image Storage$"
check "new CT" 0 "$tool" new 1 "$work/ct.dcm"
check "new by name" 0 "$tool" new "computed TOMOGRAPHY image storage" "$work/ct-name.dcm"
check "dump new" 0 "$tool" dump "$work/ct.dcm" "$work/ct-name.dcm"
expect "new SOP class" "$work/out" "SOP Class UID .*\[1.2.840.10008.5.1.4.1.1.2\]"
[ "$(grep -c 'SOP Class UID .*\[1.2.840.10008.5.1.4.1.1.2\]' "$work/out")" = 4 ] ||
  { echo "FAIL new by name: not the class of code 1"; failures=$((failures + 1)); }
# --all adds the type 3 attributes (Protocol Name of General Series), in the encoding asked for.
check "new --all" 0 "$tool" new --all --implicit 1 "$work/ct-all.dcm"
check "dump new --all" 0 "$tool" dump "$work/ct-all.dcm"
expect "new --all type 3" "$work/out" "(0018,1030) LO .*Protocol Name"
expect "new --all encoding" "$work/out" "Transfer Syntax UID .*\[1.2.840.10008.1.2\]"
"$tool" dump "$work/ct.dcm" >"$work/out"
if grep -q "(0018,1030)" "$work/out"; then echo "FAIL new: a type 3 attribute without --all"; failures=$((failures + 1)); fi
for bad in 9999 "No Such Class" ""; do
  check "new unknown class '$bad'" 2 "$tool" new "$bad" "$work/none.dcm"
  expect "new unknown class '$bad' message" "$work/err" "no class"
done
[ -e "$work/none.dcm" ] && { echo "FAIL new unknown class: wrote a file"; failures=$((failures + 1)); }
check "new --list with a class" 2 "$tool" new --list 1
check "new without output" 2 "$tool" new 1

# check: a fresh template has only empty type 1 values to report.
check "check new CT" 1 "$tool" check "$work/ct.dcm"
expect "check class" "$work/out" "ct.dcm: class 1 Computed Tomography Image Storage$"
expect "check empty type 1" "$work/out" "ct.dcm: (0020,000D) UI Study Instance UID: empty type 1 value$"
if grep ': (' "$work/out" | grep -v ': empty type 1 value$'; then
  echo "FAIL check new CT: a finding other than an empty type 1 value"; failures=$((failures + 1))
fi
clean=$data/pydicom/test_files/MR_small.dcm
check "check clean" 0 "$tool" check "$clean"
expect "check clean class" "$work/out" "MR_small.dcm: class 2 Magnetic Resonance Image Storage$"
expect "check clean summary" "$work/out" "MR_small.dcm: no findings$"
# The clean file with Rows written as SS and a second item whose
# Referenced SOP Class UID has two values (VM 1).
/usr/bin/python3 - "$clean" "$work/defects.dcm" <<'PY'
import sys
import pydicom
from pydicom.dataset import Dataset
ds = pydicom.dcmread(sys.argv[1])
ds[0x00280010].VR = "SS"
items = []
for uids in (["1.2.840.10008.5.1.4.1.1.4"], ["1.2.840.10008.5.1.4.1.1.4", "1.2.840.10008.5.1.4.1.1.2"]):
    item = Dataset()
    item.ReferencedSOPClassUID = uids
    item.ReferencedSOPInstanceUID = "1.2.3.4"
    items.append(item)
ds.ReferencedImageSequence = items
ds.save_as(sys.argv[2])
PY
check "check defects" 1 "$tool" check "$work/defects.dcm"
expect "check vr mismatch" "$work/out" "defects.dcm: (0028,0010) SS Rows: vr mismatch (dictionary: US)$"
expect "check nested path" "$work/out" \
  "defects.dcm: (0008,1140)\[2\](0008,1150) UI Referenced SOP Class UID: too many values$"
expect "check defects summary" "$work/out" "defects.dcm: 2 findings$"
check "check clean and defects" 1 "$tool" check "$clean" "$work/defects.dcm"
check "check missing" 2 "$tool" check "$work/missing.dcm"
check "check junk and defects" 2 "$tool" check "$work/junk.dcm" "$work/defects.dcm"
expect "check junk message" "$work/err" "junk.dcm: DICOM_ERROR_FORMAT"
expect "check goes on after junk" "$work/out" "defects.dcm: 2 findings$"

[ "$failures" = 0 ] && echo "tool commands: ok"
exit $((failures > 0))
