#!/usr/bin/python3
"""The flat C functions, driven from Python with ctypes, against pydicom.

    flat_peers.py --library LIBZDICOM --example FLAT_EXAMPLE DATA_DIR

1. walk     every fixture loaded and walked through the flat functions
            (flat_lister.py) gives the tree pydicom reads (compare_trees.py
            and its rules).
2. save     every fixture that loads is saved through the flat functions
            (explicit VR little endian with meta information); pydicom reads
            each saved file to the tree we walk in it, and its values outside
            the meta group equal pydicom's values of the input (elements whose
            VR we set differently from pydicom, e.g. UN resolved, are skipped).
3. example  the C example program edits a copy of a fixture: pydicom finds
            the new name and every other element unchanged.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import warnings

import pydicom
import pydicom.encaps
import pydicom.filebase

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
LISTER = os.path.join(HERE, "flat_lister.py")
COMPARE = os.path.join(HERE, "compare_trees.py")
NOTES = (".md", ".tsv", ".txt", ".pem")


def fixtures(root):
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith(NOTES):
                yield os.path.join(folder, name)


def compare_trees(folder, env):
    result = subprocess.run([PYTHON, COMPARE, "--lister", LISTER, folder], env=env, capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pydicom.dcmread(path, force=True)


def normal(value):
    if isinstance(value, bytes):
        return value.rstrip(b"\0 ")
    if isinstance(value, str):
        return value.rstrip("\0 ")
    if isinstance(value, (list, tuple, pydicom.multival.MultiValue)):
        return [normal(v) for v in value]
    return str(value) if isinstance(value, pydicom.valuerep.PersonName) else value


RAW = ("OB", "OW", "OF", "OD", "OL", "OV")
# Directory offsets name positions in the file, which a new layout moves
# (the writer's peer test checks they still point at the same item).
DIRECTORY_OFFSETS = (0x00041200, 0x00041202, 0x00041400, 0x00041420, 0x00041504)


def fragments(value):
    """The items of encapsulated pixel data, Basic Offset Table first."""
    stream = pydicom.filebase.DicomBytesIO(value)
    stream.is_little_endian = True
    return list(pydicom.encaps.generate_pixel_data_fragment(stream))


def same_value(e, f):
    """Equal values; an odd-length binary value or fragment may have gained its pad byte."""
    if e.value is None:
        return True  # pydicom read less than the element holds: nothing to compare
    if e.value == f.value:
        return True
    if e.tag == 0x7FE00010 and e.is_undefined_length:
        x, y = fragments(e.value), fragments(f.value)
        return len(x) == len(y) and all(b == a or (len(a) % 2 and b == a + b"\0") for a, b in zip(x, y))
    if isinstance(e.value, bytes) and len(e.value) % 2 and f.value == e.value + b"\0":
        return True
    return normal(e.value) == normal(f.value)


def differences(a, b, where="", big=None):
    """Elements of `a` (outside group 2 and group lengths) whose value `b` lacks or changes.

    Raw binary values of a big endian input are left out: pydicom gives them
    in the input's byte order."""
    if big is None:
        big = getattr(a, "is_little_endian", True) is False
    found = []
    for e in a:
        if e.tag.group == 0x0002 or e.tag.element == 0 or e.tag == 0xFFFCFFFC or e.tag in DIRECTORY_OFFSETS:
            continue
        label = f"{where}{e.tag}"
        if e.tag not in b:
            found.append(f"{label} missing")
            continue
        f = b[e.tag]
        if e.VR != f.VR or "UN" in (e.VR, f.VR):
            continue
        if e.VR == "SQ":
            if len(e.value) != len(f.value):
                found.append(f"{label} has {len(f.value)} items, not {len(e.value)}")
                continue
            for i, (x, y) in enumerate(zip(e.value, f.value)):
                found += differences(x, y, f"{label}[{i}].", big)
        elif not (big and e.VR in RAW):
            try:
                same = same_value(e, f)
            except Exception as error:  # a value pydicom cannot convert on one side only
                same, f = False, error
            if not same:
                found.append(f"{label} differs")
    return found


def read_whole(paths):
    """The files pydicom reads whole (pydicom_tree.py's rules: no value cut short)."""
    text = subprocess.run([PYTHON, os.path.join(HERE, "pydicom_tree.py")] + paths, capture_output=True,
                          text=True).stdout
    whole, path = set(), None
    for line in text.splitlines():
        if line.startswith("== "):
            path = line[3:]
            whole.add(path)
        elif line.startswith("error ") and path in whole:
            whole.discard(path)
    return whole


def check_saves(data, env, out):
    failures, saved = [], 0
    paths = list(fixtures(data))
    whole = read_whole(paths)
    for i, path in enumerate(paths):
        target = os.path.join(out, f"{i:04d}.dcm")
        run = subprocess.run([PYTHON, LISTER, "--save", target, path], env=env, capture_output=True, text=True)
        if run.returncode != 0:
            if os.path.exists(target):
                failures.append(f"{path}: a failed save left {target}")
            continue  # files we refuse to load are judged by the walk
        saved += 1
        if path not in whole:
            continue  # pydicom cannot read the input whole: nothing to hold the copy against
        try:
            source = read(path)
        except Exception:
            continue  # pydicom cannot read the input: nothing to hold the copy against
        try:
            copy = read(target)
        except Exception as error:
            failures.append(f"{path}: pydicom cannot read our copy: {error}")
            continue
        try:
            list(differences(source, source))
        except Exception:
            continue  # pydicom cannot convert the input's own values
        try:
            diff = differences(source, copy)
        except Exception as error:
            diff = [f"pydicom cannot convert our copy's values: {str(error)[:200]}"]
        if diff:
            failures.append(f"{path}: {'; '.join(diff[:5])}")
    return saved, failures


def check_example(example, data, out):
    source = os.path.join(data, "pydicom", "test_files", "CT_small.dcm")
    target = os.path.join(out, "example.dcm")
    run = subprocess.run([example, source, target, "Flat^Example"], capture_output=True, text=True)
    if run.returncode != 0:
        return [f"example failed ({run.returncode}): {run.stderr.strip()}"]
    failures = []
    if "elements: " not in run.stdout or "modality: CT" not in run.stdout or "size: 128 x 128" not in run.stdout:
        failures.append(f"example printed: {run.stdout.strip()}")
    before, after = read(source), read(target)
    if str(after.PatientName) != "Flat^Example":
        failures.append(f"example wrote PatientName {after.PatientName!r}")
    del before.PatientName
    failures += [f"example: {d}" for d in differences(before, after) if not d.startswith("(0010, 0010)")]
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # pydicom's notes on odd fixture values
    env = dict(os.environ, ZDICOM_LIBRARY=os.path.abspath(args.library), PYTHONWARNINGS="ignore")
    failures = []
    rc, text = compare_trees(args.data, env)
    print(f"walk: {text.splitlines()[-1] if text else ''}")
    if rc != 0:
        failures.append(f"walk: {text[-2000:]}")
    with tempfile.TemporaryDirectory() as out:
        saved, save_failures = check_saves(args.data, env, out)
        failures += save_failures
        rc, text = compare_trees(out, env)
        print(f"save: {saved} files saved; {text.splitlines()[-1] if text else ''}")
        if rc != 0:
            failures.append(f"saved files: {text[-2000:]}")
        failures += check_example(args.example, args.data, out)
    for f in failures:
        print("FAIL", f[:3000])
    print("flat interface:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
