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

# dump: names by private creator, items without a VR, stored text with --raw.
absent() {  # absent NAME FILE PATTERN: the file does not hold the pattern
  if grep -q -- "$3" "$2"; then
    echo "FAIL $1: '$3' in output"; grep -- "$3" "$2" | head -3 | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}
check "dump help" 0 "$tool" dump --help
expect "dump help default" "$work/out" "display form by default"
expect "dump help raw" "$work/out" "\-\-raw"
expect "dump help json" "$work/out" "JSON object per file"
check "dump creators" 0 "$tool" dump "$sample"
expect "dump creator" "$work/out" "^(0009,0010) LO .* Private Creator .*\[GEMS_IDEN_01\]"
absent "dump creator of another vendor" "$work/out" "SPI Release 1"
expect "dump item" "$work/out" "^  (FFFE,E000) --    u/l Item"
absent "dump item VR" "$work/out" "(FFFE,E000) OB"
expect "dump display age" "$work/out" "Patient's Age .*\[0 years\]"
check "dump raw" 0 "$tool" dump --raw "$sample"
expect "dump raw date" "$work/out" "Study Date .*\[20040119\]$"
expect "dump raw time" "$work/out" "Study Time .*\[072730\]$"
expect "dump raw age" "$work/out" "Patient's Age .*\[000Y\]$"
expect "dump raw numbers" "$work/out" "(0028,0010) US      2 Rows .* 128$"
# A vendor row names an element only under its own creator, in any block.
/usr/bin/python3 - "$work/vendor.dcm" <<'PY'
import sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = FileMetaDataset()
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = "1.2.3.4"
ds.add_new(0x00090010, "LO", "GEMS_IDEN_01")
ds.add_new(0x00090011, "LO", "SPI Release 1")
ds.add_new(0x00091010, "LO", "other vendor")
ds.add_new(0x00091110, "LO", "spi comment")
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(sys.argv[1], write_like_original=False)
PY
check "dump vendor" 0 "$tool" dump "$work/vendor.dcm"
expect "dump vendor name" "$work/out" "^(0009,1110) LO .* SPI Release 1 - Comments .*\[spi comment\]"
expect "dump other creator unnamed" "$work/out" "^(0009,1010) LO  *12  *\[other vendor\]"
expect "dump vendor creator" "$work/out" "^(0009,0011) LO .* Private Creator "

# dump --json: the DICOM JSON model, one line per file, strict JSON.
check "dump json" 0 "$tool" dump --json "$sample"
/usr/bin/python3 - "$work/out" <<'PY' || failures=$((failures + 1))
import json, sys
text = open(sys.argv[1], "rb").read().decode("utf-8")
def refuse(name): raise ValueError(name + " is no JSON")
lines = text.split("\n")
assert lines[-1] == "" and len(lines) == 2, "not one line"
model = json.loads(lines[0], parse_constant=refuse)
problems = []
def want(tag, value):
    if model.get(tag) != value: problems.append(f"{tag}: {model.get(tag)!r}, wanted {value!r}")
want("00100010", {"vr": "PN", "Value": [{"Alphabetic": "CompressedSamples^CT1"}]})
want("00080020", {"vr": "DA", "Value": ["20040119"]})
want("00101010", {"vr": "AS", "Value": ["000Y"]})
want("00080050", {"vr": "SH"})
want("00080008", {"vr": "CS", "Value": ["ORIGINAL", "PRIMARY", "AXIAL"]})
want("00280010", {"vr": "US", "Value": [128]})
want("00200037", {"vr": "DS", "Value": [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]})
want("00090010", {"vr": "LO", "Value": ["GEMS_IDEN_01"]})
if any(k.startswith("0002") for k in model): problems.append("the meta group is in")
if list(model) != sorted(model): problems.append("keys out of order")
if set(model["7FE00010"]) != {"vr", "InlineBinary"}: problems.append("pixel data not inline")
if len(model["00101002"]["Value"]) != 2: problems.append("sequence items")
for p in problems: print("FAIL dump json:", p)
sys.exit(1 if problems else 0)
PY
check "dump json several" 1 "$tool" dump --json "$sample" "$work/junk.dcm" "$data/pydicom/test_files/MR_small.dcm"
[ "$(wc -l <"$work/out")" = 2 ] || { echo "FAIL dump json several: not one line per readable file"; failures=$((failures + 1)); }
expect "dump json several error" "$work/err" "junk.dcm: DICOM_ERROR_FORMAT"
check "dump json bulk" 0 "$tool" dump --json --bulk-uri --bulk-min 0 "$sample"
expect "dump json bulk uri" "$work/out" "\"7FE00010\":{\"vr\":\"OW\",\"BulkDataURI\":\"file:///[^\"]*/CT_small.dcm?offset=[0-9]*&length=32768\"}"
check "dump bulk without json" 2 "$tool" dump --bulk-uri "$sample"
check "dump raw with json" 2 "$tool" dump --raw --json "$sample"
check "dump bulk-min without number" 2 "$tool" dump --json --bulk-min x "$sample"
# Text never makes invalid JSON: Latin-1, invalid UTF-8 under ISO_IR 192, control characters.
/usr/bin/python3 - "$work/text.dcm" "$work/bad-utf8.dcm" <<'PY'
import sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
for path, charset, name in ((sys.argv[1], "ISO_IR 100", "M\xfcller\x01\"^Q"),
                            (sys.argv[2], "ISO_IR 192", "Caf\xc3\xa9\xff\xc3^X")):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = "1.2.3.4"
    ds.SpecificCharacterSet = charset
    ds.add_new(0x00100010, "PN", name.encode("latin-1"))
    ds.add_new(0x00200032, "DS", b"+1\\.5\\1.\\007 ")
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
PY
check "dump json text" 0 "$tool" dump --json "$work/text.dcm" "$work/bad-utf8.dcm"
/usr/bin/python3 - "$work/out" <<'PY' || failures=$((failures + 1))
import json, sys
lines = open(sys.argv[1], "rb").read().decode("utf-8").splitlines()
names = [json.loads(l)["00100010"]["Value"][0]["Alphabetic"] for l in lines]
numbers = [json.loads(l)["00200032"]["Value"] for l in lines]
ok = names == ["M\u00fcller\u0001\"^Q", "Caf\u00e9\u00ff\u00c3^X"] and numbers == [[1, 0.5, 1, 7]] * 2
if not ok: print("FAIL dump json text:", names, numbers)
sys.exit(0 if ok else 1)
PY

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

# extract: frames by number, every frame into numbered files, usage errors.
multi=$data/pydicom-data/emri_small.dcm
check "extract raw" 0 "$tool" extract --raw "$sample" "$work/ct.raw"
[ "$(stat -c %s "$work/ct.raw")" = 32768 ] || { echo "FAIL extract raw size"; failures=$((failures + 1)); }
check "extract all" 0 "$tool" extract --all --raw "$multi" "$work/frames/mr.raw"
[ -f "$work/frames/mr-01.raw" ] && [ -f "$work/frames/mr-10.raw" ] && [ ! -f "$work/frames/mr-11.raw" ] ||
  { echo "FAIL extract all names"; ls "$work/frames" | head -3; failures=$((failures + 1)); }
check "extract frame" 0 "$tool" extract --frame 10 --raw "$multi" "$work/ten.raw"
cmp -s "$work/ten.raw" "$work/frames/mr-10.raw" || { echo "FAIL extract frame 10"; failures=$((failures + 1)); }
check "extract frame past the end" 1 "$tool" extract --frame 11 --raw "$multi" "$work/x.raw"
expect "extract frame past the end message" "$work/err" "frame 11 of 10"
check "extract frame 0" 2 "$tool" extract --frame 0 --raw "$multi" "$work/x.raw"
check "extract frame and all" 2 "$tool" extract --frame 2 --all --raw "$multi" "$work/x.raw"
check "extract junk" 1 "$tool" extract --raw "$work/junk.dcm" "$work/x.raw"

# extract --overlay: one plane alone as a 1-bit PNG of the plane's size;
# missing planes and options that do not apply are refused.
overlaid=$data/pydicom/test_files/examples_overlay.dcm
check "extract overlay" 0 "$tool" extract --overlay 1 "$overlaid" "$work/overlay.png"
# IHDR: width 484, height 300, bit depth 1, gray.
[ "$(od -An -tx1 -j16 -N10 "$work/overlay.png" | tr -d ' \n')" = "000001e40000012c0100" ] ||
  { echo "FAIL extract overlay header"; failures=$((failures + 1)); }
check "extract overlay 2 of 1" 1 "$tool" extract --overlay 2 "$overlaid" "$work/x.png"
expect "extract overlay 2 of 1 message" "$work/err" "overlay 2 of 1"
check "extract overlay frame 2 of 1" 1 "$tool" extract --overlay 1 --frame 2 "$overlaid" "$work/x.png"
check "extract overlay none" 1 "$tool" extract --overlay 1 "$sample" "$work/x.png"
check "extract overlay 0" 2 "$tool" extract --overlay 0 "$overlaid" "$work/x.png"
check "extract overlay 17" 2 "$tool" extract --overlay 17 "$overlaid" "$work/x.png"
check "extract overlay raw" 2 "$tool" extract --overlay 1 --raw "$overlaid" "$work/x.raw"

# convert --ts: a lossless trip keeps the samples; refusals name the file.
check "convert to rle" 0 "$tool" convert --ts rle "$sample" "$work/ct-rle.dcm"
check "convert rle back" 0 "$tool" convert --ts 1.2.840.10008.1.2 "$work/ct-rle.dcm" "$work/ct-back.dcm"
"$tool" extract --raw "$work/ct-back.dcm" "$work/ct-back.raw"
cmp -s "$work/ct.raw" "$work/ct-back.raw" || { echo "FAIL convert round trip samples"; failures=$((failures + 1)); }
check "convert to baseline 16-bit" 1 "$tool" convert --ts jpeg-baseline "$sample" "$work/ct-jpeg.dcm"
expect "convert refusal names the file" "$work/err" "CT_small.dcm to 1.2.840.10008.1.2.4.50: DICOM_ERROR_PARAMETER"
[ ! -e "$work/ct-jpeg.dcm" ] || { echo "FAIL refused conversion wrote a file"; failures=$((failures + 1)); }
check "convert unknown syntax" 2 "$tool" convert --ts jpeg-2001 "$sample" "$work/x.dcm"
check "convert ts and encoding" 2 "$tool" convert --ts rle --implicit "$sample" "$work/x.dcm"
check "convert quality range" 2 "$tool" convert --ts j2k --quality 1 "$sample" "$work/x.dcm"

# cid: the context groups, one group's concepts, --find (99SDM read as SNM3).
check "cid" 0 "$tool" cid
[ "$(wc -l <"$work/out")" = 197 ] || { echo "FAIL cid: not 197 groups"; failures=$((failures + 1)); }
expect "cid first group" "$work/out" "^CID 2  .*Anatomic Modifier$"
expect "cid not extensible" "$work/out" "^CID 244 .*Laterality  (not extensible)$"
check "cid 244" 0 "$tool" cid 244
expect "cid 244 heading" "$work/out" "^CID 244  Laterality$"
expect "cid 244 concept" "$work/out" "^SNM3 *G-A100 *Right$"
check "cid included groups" 0 "$tool" cid "cid 6016"
expect "cid included groups concept" "$work/out" "^SRT "
check "cid --find" 0 "$tool" cid --find 99SDM g-a100
expect "cid --find 244" "$work/out" "^CID 244 *SNM3 *G-A100 *Right$"
check "cid --find in a group" 0 "$tool" cid --find SNM3 G-A100 244
[ "$(wc -l <"$work/out")" = 1 ] || { echo "FAIL cid --find in a group: not one line"; failures=$((failures + 1)); }
check "cid --find absent" 1 "$tool" cid --find DCM 0
expect "cid --find absent message" "$work/err" "no context group holds (DCM, 0)"
check "cid unknown group" 2 "$tool" cid 99999
expect "cid unknown group message" "$work/err" "no context group 'CID 99999'"
check "cid two groups" 2 "$tool" cid 2 4
check "cid --find one argument" 2 "$tool" cid --find DCM
# Well-known concepts as pydicom's code dictionary has them, with SNOMED CT codes as their
# SNOMED RT identifiers (the standard's mapping table) and MDC leads as SCP-ECG lead codes.
if ! /usr/bin/python3 - "$tool" <<'PY'
import subprocess, sys
from pydicom.sr.codedict import codes
from pydicom.sr._snomed_dict import mapping
wanted = [(244, "Right"), (244, "Left"), (29, "ComputedTomography"), (7010, "OfInterest"),
          (3001, "LeadI"), (7455, "Male"), (6031, "Fibroadenoma"), (3014, "LeftMainCoronaryArtery")]
bad = 0
for cid, keyword in wanted:
    code = getattr(getattr(codes, f"cid{cid}"), keyword)
    designators, value = {code.scheme_designator}, code.value
    if code.scheme_designator == "SCT":
        designators, value = {"SNM3", "SRT"}, mapping["SCT"][code.value]
    elif code.scheme_designator == "MDC" and value.startswith("2:"):
        designators, value = {"SCPECG"}, "5.6.3-9-" + value[2:]
    lines = subprocess.run([sys.argv[1], "cid", str(cid)], capture_output=True, text=True).stdout.splitlines()[1:]
    rows = [line.split(None, 2) for line in lines]
    if not any(d in designators and v == value and m.lower() == code.meaning.lower() for d, v, m in rows):
        print(f"FAIL cid {cid}: no {sorted(designators)} {value} {code.meaning!r} (pydicom {code})")
        bad += 1
sys.exit(bad > 0)
PY
then failures=$((failures + 1)); fi

# wave: the 12-lead ECG's groups and channels, a group's samples as CSV in
# physical units or as stored, and the codes of what cannot be read.
ecg=$data/pydicom/test_files/waveform_ecg.dcm
check "wave" 0 "$tool" wave "$ecg"
expect "wave group" "$work/out" "^group 1  RHYTHM  12 channels  10000 samples  1000 Hz  SS  ORIGINAL$"
expect "wave derived group" "$work/out" "^group 2  MEDIAN BEAT  12 channels  1200 samples .* DERIVED$"
expect "wave channel" "$work/out" "^  1  *-  *Lead I (Einthoven)  *uV  *1000 Hz  *10000  -62.5 \.\. 725$"
expect "wave last channel" "$work/out" "^  12  *-  *Lead V6  *uV .* 1200  "
check "wave csv" 0 "$tool" wave --csv "$work/ecg.csv" "$ecg"
expect "wave csv header" "$work/ecg.csv" '^"Lead I (Einthoven)","Lead II",.*"Lead V6"$'
expect "wave csv microvolts" "$work/ecg.csv" "^100,112.5,12.5,-106.25,43.75,62.5,50,18.75,-12.5,-25,-68.75,-50$"
[ "$(wc -l <"$work/ecg.csv")" = 10001 ] || { echo "FAIL wave csv rows"; failures=$((failures + 1)); }
check "wave csv raw" 0 "$tool" wave --group 2 --csv "$work/raw.csv" --raw "$ecg"
expect "wave csv raw values" "$work/raw.csv" "^10,80,70,-45,-30,75,-40,-10,80,90,60,40$"
check "wave one group" 0 "$tool" wave --group 2 "$ecg"
absent "wave one group only" "$work/out" "^group 1 "
check "wave no waveform" 1 "$tool" wave "$sample"
expect "wave no waveform message" "$work/err" "CT_small.dcm: no waveform groups"
check "wave group past end" 1 "$tool" wave --group 3 "$ecg"
check "wave raw without csv" 2 "$tool" wave --raw "$ecg"
check "wave bad group" 2 "$tool" wave --group 0 "$ecg"
# wave --from-wav / --wav: a WAVE file through a Basic Voice Audio instance and back.
printf 'RIFF\054\000\000\000WAVEfmt \020\000\000\000\001\000\002\000\100\037\000\000\200\076\000\000\002\000\010\000data\010\000\000\000\001\002\003\004\005\006\007\010' >"$work/in.wav"
check "wave from wav" 0 "$tool" wave --from-wav "$work/in.wav" "$work/voice.dcm"
check "wave voice" 0 "$tool" wave "$work/voice.dcm"
expect "wave voice group" "$work/out" "^group 1  -  2 channels  4 samples  8000 Hz  UB  ORIGINAL$"
expect "wave voice channel" "$work/out" "^  2  .* 4  2 \.\. 8$"
check "wave to wav" 0 "$tool" wave --wav "$work/out.wav" "$work/voice.dcm"
[ "$(tail -c 8 "$work/out.wav" | od -An -tu1 | tr -s ' ')" = " 1 2 3 4 5 6 7 8" ] ||
  { echo "FAIL wave to wav samples"; failures=$((failures + 1)); }
check "wave ecg is no audio" 1 "$tool" wave --wav "$work/ecg.wav" "$ecg"
expect "wave ecg is no audio message" "$work/err" "group 1 is no voice audio"
check "wave from bad wav" 1 "$tool" wave --from-wav "$sample" "$work/bad.dcm"
check "wave two outputs" 2 "$tool" wave --csv "$work/a.csv" --wav "$work/a.wav" "$ecg"
check "wave csv unwritable" 1 "$tool" wave --csv "$work/none/x.csv" "$ecg"
# Waveform Data cut to half its samples: that group is refused, the other listed.
/usr/bin/python3 - "$ecg" "$work/short.dcm" <<'PY'
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
item = ds.WaveformSequence[0]
item.WaveformData = item.WaveformData[: len(item.WaveformData) // 2]
ds.save_as(sys.argv[2])
PY
check "wave short data" 1 "$tool" wave "$work/short.dcm"
expect "wave short data code" "$work/err" "short.dcm: group 1: DICOM_ERROR_BAD_DATA"
expect "wave short data other group" "$work/out" "^group 2  MEDIAN BEAT"

# pstate: a presentation state of a small generated image made, listed and
# shown; options that cannot be written are refused.
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

def image(path, study, instance):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = instance
    ds.SOPClassUID, ds.SOPInstanceUID = "1.2.840.10008.5.1.4.1.1.7", instance
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, study + ".1"
    ds.PatientName, ds.PatientID, ds.Modality = "Test^Small", "PS1", "OT"
    ds.Rows, ds.Columns = 24, 32
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    # Columns ramp 0, 10, ..., 310: the window 100,200 maps 0..200 onto black..white.
    ds.PixelData = np.tile(np.arange(32, dtype=np.uint16) * 10, (24, 1)).tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)

image(sys.argv[1] + "/small.dcm", "1.2.826.0.1.3680043.10.1", "1.2.826.0.1.3680043.10.1.1.1")
image(sys.argv[1] + "/other.dcm", "1.2.826.0.1.3680043.10.2", "1.2.826.0.1.3680043.10.2.1.1")
PY
small=$work/small.dcm
check "pstate new" 0 "$tool" pstate new "$small" "$work/ps.dcm" --polyline 2,2,20,2,20,15 --text "HI@4,16" \
  --window 100,200 --layer MARKS
check "pstate list" 0 "$tool" pstate list "$work/ps.dcm"
expect "pstate list label" "$work/out" "^label: ZDICOM$"
expect "pstate list layer" "$work/out" "^layer 1: name=MARKS order=1$"
expect "pstate list item" "$work/out" "^annotation 1: layer=MARKS images=1.2.826.0.1.3680043.10.1.1.1$"
expect "pstate list polyline" "$work/out" "^  graphic 1: type=POLYLINE units=PIXEL filled=N points=2,2 20,2 20,15$"
expect "pstate list text" "$work/out" '^  text 1: text="HI" box=PIXEL:4,16:15,23 justify=LEFT$'
expect "pstate list series" "$work/out" "^series 1: uid=1.2.826.0.1.3680043.10.1.1 images=1$"
expect "pstate list image" "$work/out" \
  "^  image 1: class=1.2.840.10008.5.1.4.1.1.7 instance=1.2.826.0.1.3680043.10.1.1.1 frames=all$"
check "extract pstate" 0 "$tool" extract --pstate "$work/ps.dcm" "$small" "$work/shown.png"
/usr/bin/python3 - "$work/shown.png" "$data/../interop" <<'PY' || failures=$((failures + 1))
import sys
sys.path.insert(0, sys.argv[2])
from import_peers import read_png
px = read_png(sys.argv[1])
problems = []
if px.shape != (24, 32):
    problems.append(f"size {px.shape}")
else:
    if not all(px[2, c] == 255 for c in range(2, 21)):
        problems.append("the polyline's first segment is not white")
    if not all(px[r, 20] == 255 for r in range(2, 16)):
        problems.append("the polyline's second segment is not white")
    # Column 5 holds 50: (50 - 99.5) / 199 + 0.5 of 255 is 64; column 25 holds 250: white.
    if abs(int(px[10, 5]) - 64) > 1 or px[10, 25] != 255 or px[10, 0] != 0:
        problems.append(f"window: {px[10, 0]}, {px[10, 5]}, {px[10, 25]}")
    if not (px[16:23, 4:15] == 255).any() or (px[16:23, 4:15] == 255).all():
        problems.append("no glyphs in the text box")
for p in problems:
    print("FAIL extract pstate:", p)
sys.exit(1 if problems else 0)
PY
# Objects no writer should make (too few points, odd data, NaN, infinities,
# coordinates far outside) are drawn as far as they go, never crash.
/usr/bin/python3 - "$work/ps.dcm" "$work/odd.dcm" <<'PY'
import sys
import pydicom
from pydicom.dataset import Dataset
ds = pydicom.dcmread(sys.argv[1])
item = ds.GraphicAnnotationSequence[0]
for kind, data, filled in (("POLYLINE", [1.0, float("nan"), 5.0, float("inf"), -1e30, 1e30], "Y"),
                           ("CIRCLE", [4.0, 4.0], "Y"), ("ELLIPSE", [1.0, 1.0, 9.0, 9.0], "N"),
                           ("INTERPOLATED", [3.0, 3.0], "Y"), ("POLYLINE", [1.0, 2.0, 3.0], "N"),
                           ("POINT", [], "N"), ("ELLIPSE", [1e30, 0.0, -1e30, 0.0, 0.0, 1e30, 0.0, -1e30], "Y")):
    g = Dataset()
    g.GraphicAnnotationUnits, g.GraphicDimensions = "DISPLAY" if kind == "POINT" else "PIXEL", 2
    g.NumberOfGraphicPoints = len(data) // 2
    if data:
        g.GraphicData = data
    g.GraphicType, g.GraphicFilled = kind, filled
    item.GraphicObjectSequence.append(g)
t = Dataset()
t.BoundingBoxAnnotationUnits, t.UnformattedTextValue = "DISPLAY", "FAR" * 300
t.BoundingBoxTopLeftHandCorner, t.BoundingBoxBottomRightHandCorner = [-1e30, 1e30], [1e30, float("inf")]
t.BoundingBoxTextHorizontalJustification = "RIGHT"
item.TextObjectSequence.append(t)
ds.save_as(sys.argv[2])
PY
# The library refuses points that are no numbers: that object is named and
# left out, the others are listed and drawn, and the exit status is 1.
check "pstate odd objects listed" 1 "$tool" pstate list "$work/odd.dcm"
expect "pstate odd objects unreadable" "$work/out" "^  graphic 2: unreadable$"
expect "pstate odd objects others" "$work/out" "^  graphic 3: type=CIRCLE units=PIXEL filled=Y points=4,4$"
expect "pstate odd objects named" "$work/err" "odd.dcm: annotation 1 graphic 2: DICOM_ERROR_PRESENTATION"
expect "pstate odd objects references" "$work/out" "^series: 1$"
check "pstate odd objects drawn" 1 "$tool" extract --pstate "$work/odd.dcm" "$small" "$work/odd.png"
expect "pstate odd objects not drawn" "$work/err" "annotation 1 graphic 2 (not drawn)"
[ -s "$work/odd.png" ] || { echo "FAIL pstate odd objects: no picture"; failures=$((failures + 1)); }
check "pstate other study" 1 "$tool" pstate new "$small" "$work/other.dcm" "$work/x.dcm"
expect "pstate other study message" "$work/err" "other.dcm: study .* is not the study .*DICOM_ERROR_PRESENTATION"
check "pstate missing image" 1 "$tool" pstate new "$work/missing.dcm" "$work/x.dcm"
expect "pstate missing image message" "$work/err" "missing.dcm"
check "pstate odd polyline" 2 "$tool" pstate new "$small" "$work/x.dcm" --polyline 1,2,3
expect "pstate odd polyline message" "$work/err" "column,row pairs"
check "pstate nan polyline" 2 "$tool" pstate new "$small" "$work/x.dcm" --polyline 1,2,nan,4
check "pstate one point" 2 "$tool" pstate new "$small" "$work/x.dcm" --polyline 1,2
check "pstate text without place" 2 "$tool" pstate new "$small" "$work/x.dcm" --text HELLO
check "pstate nan text" 2 "$tool" pstate new "$small" "$work/x.dcm" --text "A@nan,2"
check "pstate bad window" 2 "$tool" pstate new "$small" "$work/x.dcm" --window 40,0
check "pstate bad layer" 2 "$tool" pstate new "$small" "$work/x.dcm" --layer lower
check "pstate no output" 2 "$tool" pstate new "$small"
[ ! -e "$work/x.dcm" ] || { echo "FAIL pstate wrote a refused file"; failures=$((failures + 1)); }
check "pstate colour image" 1 "$tool" pstate new "$data/pydicom-data/SC_rgb.dcm" "$work/x.dcm"
expect "pstate colour image message" "$work/err" "gray images only"
check "pstate list image" 1 "$tool" pstate list "$small"
check "extract pstate other image" 1 "$tool" extract --pstate "$work/ps.dcm" "$work/other.dcm" "$work/x.png"
expect "extract pstate other image message" "$work/err" "does not refer to this image"
check "extract pstate raw" 2 "$tool" extract --pstate "$work/ps.dcm" --raw "$small" "$work/x.raw"

[ "$failures" = 0 ] && echo "tool commands: ok"
exit $((failures > 0))
