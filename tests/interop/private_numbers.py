#!/usr/bin/python3
"""Private numbers keep their values through every change of byte order.

    private_numbers.py --zdicom ZDICOM

A file made by pydicom holds private elements of every binary VR (at the top
level, in a sequence item and in the items of a sequence written as UN) and
standard ones beside them. It goes to explicit VR big endian and back by
`zdicom convert`, and big endian over the network both ways: `zdicom store`
to DCMTK's storescp preferring big endian, and DCMTK's storescu proposing big
endian to `zdicom serve`. pydicom reads every result with the values of the
original, element by element.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from network_peers import free_port, wait_port  # noqa: E402

WAIT = 60
SC = "1.2.840.10008.5.1.4.1.1.7"

NUMBERS = [  # (element, VR, value): two unequal bytes in every unit
    (0x01, "US", 0x0102), (0x02, "SS", -0x0203), (0x03, "UL", 0x01020304), (0x04, "SL", -0x01020304),
    (0x05, "FL", 1.5e3), (0x06, "FD", [2.25e-7, -3.5]), (0x07, "AT", 0x00100020),
    (0x08, "OW", bytes(range(1, 17))), (0x09, "OF", bytes(range(1, 17))), (0x0A, "OD", bytes(range(1, 17))),
    (0x0B, "OL", bytes(range(1, 17))), (0x0C, "US", [1, 256, 513]), (0x0D, "OV", bytes(range(1, 17))),
    (0x0E, "SV", -0x0102030405060708), (0x0F, "UV", 0x0102030405060708),
]


def private_block(ds, group, creator):
    ds.add_new((group << 16) | 0x0010, "LO", creator)
    for element, vr, value in NUMBERS:
        ds.add_new((group << 16) | 0x1000 | element, vr, value)


def make(path):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = SC
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SOPClassUID = SC
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.PatientName = "PRIVATE^NUMBERS"
    ds.Rows = 258
    private_block(ds, 0x0019, "ZDICOM TEST A")
    item = Dataset()
    private_block(item, 0x0045, "ZDICOM TEST B")
    item.Columns = 513
    ds.add_new(0x00290010, "LO", "ZDICOM TEST C")
    ds.add_new(0x00291001, "SQ", Sequence([item]))
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


UNITS = {"OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}  # pydicom leaves these as stored


def values(ds):
    """Every element below the top level too, as (path, VR, value); the bytes
    of OW, OF, OL and OD values in little endian units, as pydicom hands them
    over in the file's order. Group lengths are left out."""
    out = []

    def walk(d, prefix):
        for e in d:
            key = f"{prefix}{e.tag}"
            if e.VR == "SQ":
                for i, it in enumerate(e.value):
                    walk(it, f"{key}[{i}].")
            elif e.tag.group != 0x0002 and e.tag.element != 0:
                v = e.value
                if e.VR in UNITS and not ds.is_little_endian:
                    n = UNITS[e.VR]
                    v = b"".join(v[i:i + n][::-1] for i in range(0, len(v), n))
                out.append((key, e.VR, list(v) if isinstance(v, pydicom.multival.MultiValue) else v))
    walk(ds, "")
    return out


def check_same(name, original, path, failures):
    got = pydicom.dcmread(path)
    want, have = values(pydicom.dcmread(original)), values(got)
    if want != have:
        diffs = [f"{w} != {h}" for w, h in zip(want, have) if w != h] or [f"{len(want)} vs {len(have)} elements"]
        failures.append(f"{name}: " + "; ".join(diffs[:4]))
    return got


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=WAIT, **kw)


def only_file(folder):
    files = [os.path.join(r, f) for r, _, fs in os.walk(folder) for f in fs]
    if len(files) != 1:
        raise AssertionError(f"{folder}: {len(files)} files, wanted 1")
    return files[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    zdicom = parser.parse_args().zdicom
    failures = []
    with tempfile.TemporaryDirectory() as work:
        original = os.path.join(work, "private.dcm")
        make(original)

        big = os.path.join(work, "big.dcm")
        r = run([zdicom, "convert", "--big-endian", original, big])
        if r.returncode != 0:
            failures.append(f"convert --big-endian: {r.stderr.strip()}")
        else:
            ds = check_same("convert --big-endian", original, big, failures)
            if ds.is_little_endian:
                failures.append("convert --big-endian: the file is little endian")
            back = os.path.join(work, "back.dcm")
            r = run([zdicom, "convert", "--explicit", big, back])
            if r.returncode != 0:
                failures.append(f"convert --explicit: {r.stderr.strip()}")
            else:
                check_same("big endian and back", original, back, failures)

        procs = []
        try:
            # zdicom store -> storescp, which prefers big endian.
            port, out = free_port(), os.path.join(work, "storescp")
            os.mkdir(out)
            p = subprocess.Popen(["storescp", "+xb", "--output-directory", out, str(port)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(p)
            wait_port(port, p)
            r = run([zdicom, "store", "127.0.0.1", str(port), original])
            if r.returncode != 0:
                failures.append(f"zdicom store: {r.stderr.strip()}")
            else:
                ds = check_same("zdicom store -> storescp +xb", original, only_file(out), failures)
                if ds.file_meta.TransferSyntaxUID != "1.2.840.10008.1.2.2":
                    failures.append(f"zdicom store: sent in {ds.file_meta.TransferSyntaxUID}, not big endian")

            # DCMTK's own big endian file, sent by storescu proposing big
            # endian first -> zdicom serve, which keeps what it received.
            dcmtk_big = os.path.join(work, "dcmtk_big.dcm")
            r = run(["dcmconv", "+tb", original, dcmtk_big])
            if r.returncode != 0:
                raise AssertionError(f"dcmconv +tb: {r.stderr.strip()}")
            port, out = free_port(), os.path.join(work, "serve")
            os.mkdir(out)
            p = subprocess.Popen([zdicom, "serve", str(port), "--out", out],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(p)
            wait_port(port, p)
            r = run(["storescu", "-xb", "127.0.0.1", str(port), dcmtk_big])
            if r.returncode != 0:
                failures.append(f"storescu -xb: {r.stderr.strip()}")
            else:
                ds = check_same("storescu -xb -> zdicom serve", original, only_file(out), failures)
                if ds.file_meta.TransferSyntaxUID != "1.2.840.10008.1.2.2":
                    failures.append(f"zdicom serve: stored {ds.file_meta.TransferSyntaxUID}, not big endian")
        finally:
            for p in procs:
                p.terminate()
                p.wait(timeout=10)

    for f in failures:
        print("FAIL", f)
    print(f"private numbers: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
