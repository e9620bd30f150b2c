#!/usr/bin/python3
"""Writes every IOD class with `zdicom new` and has the peers check each output.

    iod_templates.py --zdicom ZDICOM [--jobs N] [--only CODE]... [--verbose]

Classes: every code `zdicom new --list` prints, written twice: "mandatory"
(`zdicom new CODE`: type 1 and 2 attributes of the mandatory modules) and
"all" (`zdicom new --all CODE`). An output that names no SOP Class UID in
(0008,0016) or (0002,0002) (the query levels) is skipped and listed.

Checks of each output:
  new       exit status 0, nothing on standard error.
  pydicom   reads the whole file (meta group, then the data set in the
            transfer syntax it names, to the last byte) with value
            validation raising, converts every value, and (0002,0002)
            equals (0008,0016) where both are present.
  dcmdump   exit status 0 and no "E:" line.
  dciodvfy  every message falls in one of MESSAGE_CLASSES, whose verdict
            says whether it is expected:
              expected  follows from a template's empty values, from
                        attributes a template leaves out, or from the class
                        (retired, or not a storage class dciodvfy knows);
              all       expected in the "all" output only: --all writes
                        conditional attributes and modules whatever their
                        condition, and with every value empty dciodvfy
                        finds no condition met, so their attributes read as
                        present against their condition or as not in the
                        IOD. In the mandatory output these are failures.
              failure   an attribute not in the IOD, retired, of the wrong
                        VR or VM, unknown, and any message no class knows.
            A failure that a row of KNOWN names (by message, classes and
            variant) is counted as known instead; a row that no longer
            matches anything fails the run, so the table shrinks as the
            library is fixed.

Prints the failures by class, then every message class with its counts and
verdict, the known rows with their counts, and a summary; exit status 0 when
outputs were checked and none failed.
"""

import argparse
import collections
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings

import pydicom
from pydicom import config
from pydicom._uid_dict import UID_dictionary
from pydicom.filereader import _read_file_meta_info, read_dataset, read_preamble
from pydicom.uid import ExplicitVRBigEndian, ImplicitVRLittleEndian

TIMEOUT = 120
VARIANTS = {"mandatory": [], "all": ["--all"]}

EXPECTED, ALL_ONLY, FAILURE, STORAGE_ONLY = "expected", "all", "failure", "storage"

# (name, pattern on the message without its file name, verdict), first match
# wins. STORAGE_ONLY: expected when the class's UID is no current composite
# storage class nor the directory (dciodvfy checks only those), else a failure.
MESSAGE_CLASSES = [
    ("empty value of a type 1 or 1C attribute", r"^Error - Empty attribute \(no value\) Type ", EXPECTED),
    ("file meta instance UID missing (given with the empty SOP Instance UID)",
     r"^Error - Missing attribute Type 1 Required Element=<MediaStorageSOPInstanceUID>", EXPECTED),
    ("file meta attribute missing", r"^Error - Missing attribute .*Module=<FileMetaInformation>", FAILURE),
    ("attribute missing", r"^Error - Missing attribute Type |is present but it is uninterpretable without \w+, "
     r"which is absent", EXPECTED),
    ("root content item without concept name (1C, left out)",
     r"^Error - ConceptNameCodeSequence is required for root content item", EXPECTED),
    ("DICOMDIR key empty", r"^Warning - Missing attribute or value that would be needed to build DICOMDIR", EXPECTED),
    ("value rule on an empty value",
     r"A value is required for value \d+ in |Bad PixelRepresentation - not a US with a single value|"
     r"is only permitted to be empty when actually unknown|CodeMeaning is missing or empty|= <>$|"
     r"which has 0 values though|NumberOfWaveformChannels = 0 but", EXPECTED),
    ("class retired", r"^Warning - Information Object Retired$", EXPECTED),
    ("no IOD in dciodvfy for the class", r"^Error - Information Object Not found$", STORAGE_ONLY),
    ("conditional attribute present against its condition",
     r"Attribute present when condition unsatisfied|Attribute present but empty \(no value\) even though "
     r"condition not satisfied|^Error - Shall not be present |^Error - May only be present |"
     r"^Warning - Unexpected Type3C|present but Instance does not reference Instances", ALL_ONLY),
    ("attribute not in the IOD", r"^Warning - Attribute is not present in standard DICOM IOD", ALL_ONLY),
    ("retired attribute", r"^Warning - Retired attribute", FAILURE),
    ("wrong VR", r"[Vv]alue [Rr]epresentation", FAILURE),
    ("wrong VM or item count", r"Value Multiplicity|Bad Sequence number of Items", FAILURE),
    ("unknown tag", r"Unrecognized tag", FAILURE),
    ("other", r"", FAILURE),
]
# Summary lines: expected beside the attribute lines they sum up.
SUMMARIES = {
    r"^Warning - Dicom dataset contains attributes not present in standard DICOM IOD": "attribute not in the IOD",
    r"^Warning - Dicom dataset contains retired attributes": "retired attribute",
}


def tags(*pairs):
    """A pattern for dciodvfy's "(0x0010,0x1000)" of any of these tags."""
    return "(" + "|".join(re.escape(f"(0x{p[:4].lower()},0x{p[5:].lower()})") for p in pairs) + ")"


SC_MULTIFRAME_CLASSES = {95, 96, 97, 98}
ANY = None

# Known failures: (message pattern, classes or ANY, variants, reason). Each
# row is a library fault or a difference from today's IODs to be decided.
KNOWN = [
    (r"condition not satisfied Type 1C Conditional Element=<DoseGridScaling>|condition unsatisfied .* "
     r"Element=<DoseGridScaling>", {19}, {"mandatory"},
     "RT Dose: Dose Grid Scaling is type 1 in the 2008 module table, 1C (with pixel data) today"),
    (r"condition (not satisfied|unsatisfied).* Element=<(FrameIncrementPointer|Modality)>", SC_MULTIFRAME_CLASSES,
     {"mandatory"},
     "multi-frame secondary capture: Frame Increment Pointer (Multi-frame module) and Modality (General Series) "
     "are type 1 in the 2008 tables, conditional in today's multi-frame SC IODs"),
    (r"ReferencedSeriesSequence present but Instance does not reference Instances", {108}, {"mandatory"},
     "Common Instance Reference: the Series and Instance Reference macro's Referenced Series Sequence is type 1 "
     "in the 2008 table, required only when the instance references others"),
    (r"(Bad Sequence number of Items 1 \(2-n Required|Bad attribute Value Multiplicity Type 1 Required) .*"
     r"Element=<(BrachyControlPointDeliveredSequence|BrachyControlPointSequence|ControlPointSequence)>",
     {21, 34}, {"mandatory", "all"},
     "a template sequence gets one item, and control point sequences take two or more"),
    (r"Retired attribute - " + tags(
        "0010,1000", "0038,0011", "0040,A136", "0040,06FA", "0040,0550", "0040,050A", "4008,010C", "0020,1070",
        "0010,1090", "3006,00C4", "3006,00C2", "3006,00C0", "3006,0049", "3006,0045", "3006,0044", "0040,4022",
        "0040,4020", "0040,4015", "0040,4006", "0040,4004", "0040,4003", "0040,4001", "300A,000B", "0040,4032",
        "0040,4031", "0040,4023", "0040,4016", "0040,4002", "0040,030E", "0040,0301", "0040,0300", "0018,9324",
        "0008,2229"), ANY, {"all"},
     "type 3 attributes of the 2008 module tables (Other Patient IDs, Issuer of Admission ID, the Specimen "
     "Identification module, general purpose worklist attributes ...) that are retired today"),
]


def run(command):
    try:
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              errors="replace", timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(command, -1, "", f"{command[0]} timed out after {TIMEOUT} s")


def list_classes(zdicom):
    result = run([zdicom, "new", "--list"])
    if result.returncode != 0:
        sys.exit(f"iod_templates: zdicom new --list: exit {result.returncode}: {result.stderr.strip()}")
    classes = []
    for line in result.stdout.splitlines():
        code, _, name = line.strip().partition("  ")
        classes.append((int(code), name.strip()))
    return classes


def read_whole(path):
    """pydicom's reading of the whole file, every value converted: the SOP
    Class UIDs of (0002,0002) and (0008,0016) and a list of problems."""
    problems = []
    with warnings.catch_warnings(record=True) as caught, open(path, "rb") as f:
        warnings.simplefilter("always")
        try:
            read_preamble(f, False)
            meta = _read_file_meta_info(f)
            ts = str(meta.get("TransferSyntaxUID", ""))
            ds = read_dataset(f, ts == ImplicitVRLittleEndian, ts != ExplicitVRBigEndian)
            left = len(f.read())
            if left:
                problems.append(f"pydicom: {left} bytes after the data set")

            def convert(dataset):
                for element in dataset:
                    if element.VR == "SQ":
                        for item in element.value:
                            convert(item)
                    else:
                        element.value  # noqa: B018 (converts the raw value)

            convert(meta)
            convert(ds)
        except Exception as e:  # pydicom fails in many types
            problems.append(f"pydicom: {type(e).__name__}: {e}")
            return None, None, problems
    problems += [f"pydicom: {w.message}" for w in caught]
    media, sop = str(meta.get("MediaStorageSOPClassUID", "")), str(ds.get("SOPClassUID", ""))
    if media and sop and media != sop:
        problems.append(f"(0002,0002) {media} but (0008,0016) {sop}")
    return media, sop, problems


def dciodvfy_messages(path):
    result = run(["dciodvfy", path])
    messages = []
    for line in (result.stdout + result.stderr).splitlines():
        line = line.replace(path, "FILE").rstrip()
        if re.match(r"^(Error|Warning) - ", line):
            messages.append(line)
    if result.returncode < 0 or result.returncode > 1:
        messages.append(f"dciodvfy stopped with status {result.returncode}")
    return messages


def has_iod(uid):
    """A class dciodvfy has an IOD for: a current composite storage class,
    or the directory."""
    row = UID_dictionary.get(uid)
    current = row is not None and row[3] != "Retired"
    return current and (uid.startswith("1.2.840.10008.5.1.4.1.1.") or uid == "1.2.840.10008.1.3.10")


def classify(message, variant, uid, messages):
    """(class name, verdict) of one dciodvfy message."""
    for pattern, sums_up in SUMMARIES.items():
        if re.search(pattern, message):
            pattern_of = dict((n, p) for n, p, _ in MESSAGE_CLASSES)[sums_up]
            present = any(re.search(pattern_of, m) for m in messages)
            return f"summary of: {sums_up}", EXPECTED if present else FAILURE
    for name, pattern, verdict in MESSAGE_CLASSES:
        if re.search(pattern, message):
            if verdict == ALL_ONLY:
                verdict = EXPECTED if variant == "all" else FAILURE
            elif verdict == STORAGE_ONLY:
                verdict = FAILURE if has_iod(uid) else EXPECTED
            return name, verdict
    raise AssertionError("the last class matches everything")


def known_row(message, code, variant):
    for index, (pattern, classes, variants, _) in enumerate(KNOWN):
        if variant in variants and (classes is ANY or code in classes) and re.search(pattern, message):
            return index
    return None


def check_class(task):
    """All outputs of one class: a dict of what was found."""
    code, name, zdicom, folder = task
    found = {"code": code, "name": name, "failures": [], "skipped": [], "outputs": 0,
             "classes": collections.Counter(), "known": collections.Counter()}
    for variant, options in VARIANTS.items():
        path = os.path.join(folder, f"{code}-{variant}.dcm")
        result = run([zdicom, "new"] + options + [str(code), path])
        if result.returncode != 0 or result.stderr:
            found["failures"].append((variant, f"zdicom new: exit {result.returncode}: {result.stderr.strip()}"))
            continue
        media, sop, problems = read_whole(path)
        if media is not None and not media and not sop:
            found["skipped"].append(variant)
            os.remove(path)
            continue
        found["outputs"] += 1
        found["failures"] += [(variant, p) for p in problems]
        dump = run(["dcmdump", "+M", path])
        errors = [l for l in (dump.stdout + dump.stderr).splitlines() if l.startswith("E:")]
        if dump.returncode != 0 or errors:
            found["failures"].append((variant, f"dcmdump exit {dump.returncode}: " + " | ".join(errors[:3])))
        messages = dciodvfy_messages(path)
        for message in messages:
            kind, verdict = classify(message, variant, sop or media or "", messages)
            found["classes"][(kind, verdict, variant)] += 1
            if verdict != FAILURE:
                continue
            row = known_row(message, code, variant)
            if row is None:
                found["failures"].append((variant, f"dciodvfy [{kind}]: {message}"))
            else:
                found["known"][row] += 1
        os.remove(path)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zdicom", required=True, help="the zdicom tool")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--only", type=int, action="append", help="only this class code")
    parser.add_argument("--verbose", action="store_true", help="also list the classes that passed")
    args = parser.parse_args()
    for tool, package in (("dcmdump", "dcmtk"), ("dciodvfy", "dicom3tools")):
        if shutil.which(tool) is None:
            sys.exit(f"iod_templates: {tool} (Debian package {package}) is needed")
    config.settings.reading_validation_mode = config.RAISE

    classes = list_classes(args.zdicom)
    if args.only:
        classes = [c for c in classes if c[0] in args.only]
    with tempfile.TemporaryDirectory(prefix="zdicom-iod-") as folder:
        tasks = [(code, name, args.zdicom, folder) for code, name in classes]
        with multiprocessing.Pool(max(1, args.jobs)) as pool:
            results = pool.map(check_class, tasks, chunksize=1)

    failed, outputs, skipped = 0, 0, []
    totals, known = collections.Counter(), collections.Counter()
    for r in results:
        outputs += r["outputs"]
        totals.update(r["classes"])
        known.update(r["known"])
        if r["skipped"]:
            skipped.append(f"{r['code']} ({'/'.join(r['skipped'])})")
        if r["failures"]:
            failed += 1
            print(f"FAIL  class {r['code']} {r['name']}")
            for variant, line in r["failures"][:25]:
                print(f"      {variant}: {line}")
            if len(r["failures"]) > 25:
                print(f"      ... {len(r['failures']) - 25} more")
        elif args.verbose:
            print(f"ok    class {r['code']} {r['name']}")

    print("\ndciodvfy messages by class            mandatory      all  verdict")
    kinds = sorted({(k, v) for k, v, _ in totals}, key=lambda kv: (kv[1] != FAILURE, kv[0]))
    for kind, verdict in kinds:
        m, a = totals[(kind, verdict, "mandatory")], totals[(kind, verdict, "all")]
        print(f"  {kind[:36]:<36} {m:>9} {a:>8}  {verdict}")
    stale = 0
    print("\nknown failures (KNOWN rows)             count")
    for index, (_, codes, variants, reason) in enumerate(KNOWN):
        where = "any class" if codes is ANY else "classes " + ",".join(str(c) for c in sorted(codes))
        print(f"  {index}: {known[index]:>6}  {where}, {'/'.join(sorted(variants))}: {reason[:90]}")
        if known[index] == 0 and not args.only:
            print(f"     FAIL row {index} matches nothing any more: remove it")
            stale += 1
    print(f"\n{len(classes)} classes, {outputs} outputs checked, skipped without a SOP Class UID: "
          f"{', '.join(skipped) or 'none'}; {failed} classes failed, {stale} stale known rows")
    return 1 if failed or stale or not outputs else 0


if __name__ == "__main__":
    sys.exit(main())
