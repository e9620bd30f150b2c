#!/usr/bin/python3
"""DICOMDIRs read and written by zdicom against pydicom, DCMTK and dciodvfy.

Reading: every DICOMDIR fixture (explicit and implicit VR, big endian,
records stored out of tree order, a file-set of records without patients)
must be listed by `zdicom ls` as the same record tree that the record
offsets give when pydicom reads them. Each is then written again by
`zdicom convert` (explicit VR little endian, so every offset moves) and must
walk to the same tree in pydicom, and dcmdump must read it without error.

Writing: `zdicom mkdir` over a folder of the fixtures' images (their File
IDs already conform) must give a DICOMDIR that dciodvfy accepts for the
Basic Directory IOD (no error), that pydicom's FileSet and dcmdump read, with
the same hierarchy and file references as DCMTK's dcmmkdir makes of the same
folder. With --icons every IMAGE record carries a 128 x 128 MONOCHROME2 icon.
Files filed in an order unlike the tree's (patients interleaved) must still
give a tree pydicom walks as zdicom lists it.

Safety: Referenced File IDs that leave the file-set are marked by `ls`,
which exits 1; damaged offsets (into the middle of an item, past the end, a
record naming itself) give a listing that ends, without a crash.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import pydicom
from pydicom.fileset import FileSet

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL", what)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kw)


def key_of(rec):
    t = str(rec.get("DirectoryRecordType", "")).strip()
    if t == "PATIENT":
        return t, str(rec.get("PatientID", ""))
    if t == "STUDY":
        return t, str(rec.get("StudyInstanceUID", ""))
    if t == "SERIES":
        return t, str(rec.get("SeriesInstanceUID", ""))
    fid = rec.get("ReferencedFileID", "")
    if isinstance(fid, (list, pydicom.multival.MultiValue)):
        fid = "\\".join(str(x) for x in fid)
    return t, str(rec.get("ReferencedSOPInstanceUIDInFile", "")) + " " + str(fid)


def peer_tree(path):
    """(depth, type, key) in pre-order, by following the record offsets."""
    ds = pydicom.dcmread(path)
    by_offset = {r.seq_item_tell: r for r in ds.get("DirectoryRecordSequence", [])}
    out, seen = [], set()

    def level(offset, depth):
        while offset and offset in by_offset and offset not in seen:
            seen.add(offset)
            rec = by_offset[offset]
            out.append((depth,) + key_of(rec))
            level(rec.get("OffsetOfReferencedLowerLevelDirectoryEntity", 0), depth + 1)
            offset = rec.get("OffsetOfTheNextDirectoryRecord", 0)

    level(ds.get("OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity", 0), 0)
    return out


LINE = re.compile(r"^( *)(\S[^=']*?)(?: (\w+=.*))?$")
FIELD = re.compile(r"(\w+)='([^']*)'")


def our_tree(tool, path):
    r = run([tool, "ls", path])
    out = []
    for line in r.stdout.splitlines()[1:]:
        m = LINE.match(line)
        if not m:
            continue
        depth = len(m.group(1)) // 2
        t = m.group(2).strip()
        fields = dict(FIELD.findall(line))
        if t == "PATIENT":
            key = fields.get("PatientID", "")
        elif t == "STUDY":
            key = fields.get("StudyInstanceUID", "")
        elif t == "SERIES":
            key = fields.get("SeriesInstanceUID", "")
        else:
            key = fields.get("SOPInstanceUID", "") + " " + fields.get("File", "")
        out.append((depth, t, key))
    return r.returncode, out, r


def fileset_paths(path):
    """pydicom FileSet: (patient, study, series, SOP instance, file path below the root)."""
    fs = FileSet(path)
    root = os.path.dirname(os.path.abspath(path))
    rows = set()
    for inst in fs:
        rows.add((inst.PatientID if "PatientID" in inst else "", inst.StudyInstanceUID, inst.SeriesInstanceUID,
                  inst.SOPInstanceUID, os.path.relpath(inst.path, root)))
    return rows


def dcmdump_ok(path, what):
    r = run(["dcmdump", "-q", path])
    check(r.returncode == 0 and "E:" not in r.stderr, f"{what}: dcmdump reads it ({r.stderr.strip()[:200]})")
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zdicom", required=True)
    ap.add_argument("data")
    a = ap.parse_args()
    tool = a.zdicom
    fixtures = os.path.join(a.data, "pydicom", "test_files", "dicomdirtests")
    work = tempfile.mkdtemp(prefix="zdicom-dicomdir-")
    try:
        # --- reading the fixtures, and writing them back
        root = os.path.join(work, "fixtures")
        shutil.copytree(fixtures, root)
        names = ["DICOMDIR", "DICOMDIR-implicit", "DICOMDIR-bigEnd", "DICOMDIR-reordered", "DICOMDIR-nopatient",
                 "DICOMDIR-nooffset", os.path.join("TINY_ALPHA", "DICOMDIR")]
        for name in names:
            path = os.path.join(root, name)
            expected = peer_tree(path)
            rc, ours, r = our_tree(tool, path)
            check(rc == 0, f"ls {name}: exit {rc} {r.stderr.strip()[:200]}")
            check(len(expected) > 0 and ours == expected,
                  f"ls {name}: tree of {len(ours)} records differs from the offsets' {len(expected)}")
            out = os.path.join(os.path.dirname(path), "REWRITE")
            c = run([tool, "convert", "--ts", "explicit", path, out])
            check(c.returncode == 0, f"convert {name}: {c.stderr.strip()[:200]}")
            if c.returncode == 0:
                check(peer_tree(out) == expected, f"{name} written again: pydicom walks another tree")
                dcmdump_ok(out, f"{name} written again")
                os.remove(out)
        # An empty file-set lists nothing.
        rc, ours, r = our_tree(tool, os.path.join(root, "DICOMDIR-empty.dcm"))
        check(rc == 0 and ours == [], f"ls of an empty DICOMDIR: {rc} {ours}")

        # --- writing: zdicom mkdir against dcmmkdir over the same images
        images = os.path.join(work, "images")
        os.makedirs(images)
        for d in ("77654033", "98892001", "98892003"):
            shutil.copytree(os.path.join(fixtures, d), os.path.join(images, d))
        # Uncompressed images of other kinds (DCMTK's general purpose profile
        # takes no compressed ones), under conforming names.
        extra = os.path.join(images, "EXTRA")
        os.makedirs(extra)
        others = ["CT_small.dcm", "MR_small.dcm", "SC_rgb_small_odd.dcm", "examples_palette.dcm",
                  "examples_overlay.dcm"]
        for i, name in enumerate(others):
            shutil.copy(os.path.join(a.data, "pydicom", "test_files", name), os.path.join(extra, "IM%05d" % i))
        theirs = os.path.join(work, "theirs")
        shutil.copytree(images, theirs)
        r = run([tool, "mkdir", images, "--icons", "--strict-ids", "--fileset-id", "ZDICOM_TEST"])
        check(r.returncode == 0, f"mkdir: exit {r.returncode} {r.stderr.strip()[:200]}")
        check(re.search(r": 36 files filed \(\d+ patients, \d+ studies, \d+ series, 36 images\), 0 skipped", r.stdout),
              f"mkdir summary: {r.stdout.strip()[:300]}")
        ours_dir = os.path.join(images, "DICOMDIR")
        dup = os.path.join(work, "dup")
        os.makedirs(dup)
        shutil.copy(os.path.join(extra, "IM00001"), os.path.join(dup, "A"))
        shutil.copy(os.path.join(extra, "IM00001"), os.path.join(dup, "B"))
        r2 = run([tool, "mkdir", dup])
        check(r2.returncode == 0 and "skipped B: the same SOP Instance UID as A" in r2.stdout,
              f"a second file of one instance is skipped: {r2.stdout.strip()[:200]}")
        d = run(["dcmmkdir", "+r"], cwd=theirs)
        check(d.returncode == 0, f"dcmmkdir: {d.stderr.strip()[:300]}")
        theirs_dir = os.path.join(theirs, "DICOMDIR")
        check(fileset_paths(ours_dir) == fileset_paths(theirs_dir), "mkdir and dcmmkdir: other instances or files")
        strip = lambda t: [(x[0], x[1], x[2]) for x in t]
        ours_tree = peer_tree(ours_dir)
        # Same hierarchy and references; siblings may come in another order.
        check(sorted(strip(ours_tree)) == sorted(strip(peer_tree(theirs_dir))),
              "mkdir and dcmmkdir: other hierarchy")
        rc, listed, _ = our_tree(tool, ours_dir)
        check(rc == 0 and listed == ours_tree, "ls of our DICOMDIR differs from pydicom's walk")
        dump = dcmdump_ok(ours_dir, "mkdir output")
        check(dump.stdout.count("(0004,1500)") == 36, "dcmdump: 36 Referenced File IDs")
        v = run(["dciodvfy", ours_dir])
        errors = [l for l in (v.stdout + v.stderr).splitlines() if l.startswith("Error")]
        check(not errors, f"dciodvfy errors: {errors[:5]}")
        for l in sorted(set(l for l in (v.stdout + v.stderr).splitlines() if l.startswith("Warning"))):
            print("dciodvfy:", l)
        ds = pydicom.dcmread(ours_dir)
        check(ds.FileSetID == "ZDICOM_TEST", "File-set ID")
        check(ds.file_meta.MediaStorageSOPClassUID == "1.2.840.10008.1.3.10", "Media Storage Directory class")
        for rec in ds.DirectoryRecordSequence:
            if rec.DirectoryRecordType == "IMAGE":
                icon = rec.IconImageSequence[0]
                check((icon.Rows, icon.Columns, icon.BitsAllocated, icon.PhotometricInterpretation) ==
                      (128, 128, 8, "MONOCHROME2") and len(icon.PixelData) == 128 * 128,
                      f"icon of {rec.ReferencedFileID}")

        # --- records in an order unlike the tree's
        mixed = os.path.join(work, "mixed")
        os.makedirs(mixed)
        src = pydicom.dcmread(os.path.join(images, "77654033", "CR1", "6154"))
        plan = [("P2", "2", "2.1"), ("P1", "1", "1.1"), ("P2", "3", "3.1"), ("P1", "1", "1.2"), ("P2", "2", "2.1"),
                ("P3", "4", "4.1"), ("P1", "1", "1.1")]
        for i, (pid, st, se) in enumerate(plan):
            src.PatientID = pid
            src.StudyInstanceUID = "1.2.826.0.1." + st
            src.SeriesInstanceUID = "1.2.826.0.1." + se
            src.SOPInstanceUID = src.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.9.%d" % i
            src.save_as(os.path.join(mixed, "IM%d" % i))
        r = run([tool, "mkdir", mixed])
        check(r.returncode == 0, f"mkdir mixed: {r.stderr.strip()[:200]}")
        walked = peer_tree(os.path.join(mixed, "DICOMDIR"))
        rc, listed, _ = our_tree(tool, os.path.join(mixed, "DICOMDIR"))
        check(rc == 0 and walked == listed and len(walked) == 3 + 4 + 5 + 7, f"mixed order: {walked} vs {listed}")
        check([x[2] for x in walked if x[1] == "PATIENT"] == ["P2", "P1", "P3"], "mixed order: patients")

        # --- references leaving the file-set, and damaged offsets
        evil = pydicom.dcmread(os.path.join(root, "DICOMDIR"))
        images_seen = [r for r in evil.DirectoryRecordSequence if r.DirectoryRecordType == "IMAGE"]
        images_seen[0].ReferencedFileID = ["..", "..", "etc", "passwd"]
        evil.save_as(os.path.join(root, "EVIL"))
        r = run([tool, "ls", os.path.join(root, "EVIL")])
        check(r.returncode == 1 and "refused: outside the file-set" in r.stdout and "outside the file-set" in r.stderr,
              f"a File ID leaving the root is refused: {r.returncode} {r.stderr.strip()[:200]}")

        raw = open(os.path.join(root, "DICOMDIR"), "rb").read()
        first = pydicom.dcmread(os.path.join(root, "DICOMDIR"))
        recs = first.DirectoryRecordSequence
        damages = {
            "middle of an item": (recs[0].seq_item_tell, recs[0].seq_item_tell + 10),
            "past the end": (recs[0].seq_item_tell, len(raw) + 1000),
            "a loop": (recs[1].seq_item_tell, recs[0].seq_item_tell),
            "itself": (recs[0].seq_item_tell, recs[0].seq_item_tell),
        }
        for what, (old, new) in damages.items():
            # Every link naming `old` (next records and lower levels) names `new` instead.
            b = bytearray(raw)
            for tag in (b"\x04\x00\x00\x14UL\x04\x00", b"\x04\x00\x20\x14UL\x04\x00"):
                at = 0
                while (at := b.find(tag, at)) >= 0:
                    if struct.unpack_from("<I", b, at + 8)[0] == old:
                        struct.pack_into("<I", b, at + 8, new)
                    at += 1
            p = os.path.join(root, "BROKEN")
            open(p, "wb").write(bytes(b))
            r = run([tool, "ls", p])
            check(r.returncode in (0, 1) and len(r.stdout.splitlines()) <= 1 + len(recs),
                  f"damaged offsets ({what}): exit {r.returncode}")

        r = run([tool, "mkdir", os.path.join(work, "missing")])
        check(r.returncode == 1 and "DICOM_ERROR_DICOMDIR_FOLDER" in r.stderr, "mkdir of a missing folder")
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        open(os.path.join(empty, "TEXT"), "w").write("no DICOM here")
        r = run([tool, "mkdir", empty])
        check(r.returncode == 1 and "not a DICOM file" in r.stdout and not os.path.exists(os.path.join(empty, "DICOMDIR")),
              "mkdir of a folder without DICOM files")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("dicomdir peers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
