#!/usr/bin/python3
"""DICOMDIR benchmark: building one over a folder, and walking a big one.

    dicomdir_bench.py --zdicom ZDICOM --walker DICOMDIR_WALK --work DIR [--files N] [--records N]

Building: N small secondary capture files (default 2000; 20 patients, 5
studies each, series of 10 images, 8 x 8 pixels) are generated under File
ID-conforming names; `zdicom mkdir` and DCMTK's `dcmmkdir +r` each make the
DICOMDIR of that folder (wall time of the process, median of 3). Our time
is also taken at N/4 and N/2 files: the growth column is time / (time at
N/4) against the ideal 1, 2, 4.

Walking: a DICOMDIR of about R records (default 100 000: IMAGE records with
their SERIES, STUDY and PATIENT records) is filed and saved by dicomdir_walk
(the make column), then loaded and walked
in pre-order by dicomdir_walk (in process, median of 3), listed by
`zdicom ls` (process wall time), and walked by pydicom along the record
offsets (dcmread + the same pre-order walk, in this process). Times at R/4
and R/2 give the growth again. Ratios are peer time / our time.

Run with Debian's interpreter (/usr/bin/python3), which has python3-pydicom.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian


def make_files(folder, count):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        series, image = divmod(i, 10)
        study = series // 10
        patient = study // 5
        ds = Dataset()
        ds.file_meta = FileMetaDataset()
        ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.3.%d" % i
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
        ds.PatientID = "P%d" % patient
        ds.PatientName = "Name^%d" % patient
        ds.StudyInstanceUID = "1.2.826.0.1.%d" % study
        ds.StudyDate = "20240101"
        ds.StudyTime = "120000"
        ds.StudyID = str(study)
        ds.AccessionNumber = ""
        ds.SeriesInstanceUID = "1.2.826.0.2.%d" % series
        ds.SeriesNumber = series
        ds.Modality = "OT"
        ds.InstanceNumber = image + 1
        ds.ConversionType = "WSD"
        ds.Rows = ds.Columns = 8
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.BitsAllocated = ds.BitsStored = 8
        ds.HighBit = 7
        ds.PixelRepresentation = 0
        ds.PixelData = bytes(64)
        path = os.path.join(folder, "P%04d" % patient, "S%05d" % study, "IM%06d" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        ds.save_as(path, write_like_original=False)


def wall(cmd, cwd=None, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def pydicom_walk(path):
    start = time.perf_counter()
    ds = pydicom.dcmread(path)
    by_offset = {r.seq_item_tell: r for r in ds.DirectoryRecordSequence}
    n, stack = 0, [ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity]
    seen = set()
    while stack:
        offset = stack.pop()
        if not offset or offset in seen or offset not in by_offset:
            continue
        seen.add(offset)
        rec = by_offset[offset]
        n += 1
        _ = rec.DirectoryRecordType
        stack.append(rec.OffsetOfTheNextDirectoryRecord)
        stack.append(rec.OffsetOfReferencedLowerLevelDirectoryEntity)
    return n, (time.perf_counter() - start) * 1000


def walker(tool, *args):
    out = subprocess.run([tool] + list(args), check=True, capture_output=True, text=True).stdout.split()
    return int(out[1]), float(out[3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zdicom", required=True)
    ap.add_argument("--walker", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--records", type=int, default=100000)
    a = ap.parse_args()

    print(f"== zdicom mkdir against dcmmkdir +r, {a.files} files")
    print(f"{'files':>8} {'ours ms':>10} {'growth':>7} {'dcmmkdir ms':>12} {'ratio':>6}")
    base = None
    for n in (a.files // 4, a.files // 2, a.files):
        folder = os.path.join(a.work, "files%d" % n)
        make_files(folder, n)
        ours = wall([a.zdicom, "mkdir", folder])
        theirs_folder = folder + "-dcmtk"
        shutil.copytree(folder, theirs_folder, ignore=shutil.ignore_patterns("DICOMDIR"))
        theirs = wall(["dcmmkdir", "+r", "-A", "-nb"], cwd=theirs_folder) if shutil.which("dcmmkdir") else float("nan")
        base = base or ours
        print(f"{n:>8} {ours:>10.1f} {ours / base:>7.2f} {theirs:>12.1f} {theirs / ours:>6.2f}")
        shutil.rmtree(folder)
        shutil.rmtree(theirs_folder)

    print(f"== walking a DICOMDIR of {a.records} records: dicomdir_walk (in process), zdicom ls, pydicom")
    print(f"{'records':>8} {'make ms':>9} {'walk ms':>9} {'growth':>7} {'ls ms':>9} {'pydicom ms':>11} {'ratio':>6}")
    base = None
    for r in (a.records // 4, a.records // 2, a.records):
        folder = os.path.join(a.work, "records%d" % r)
        os.makedirs(folder)
        made, make_ms = walker(a.walker, "make", str(r), folder)
        path = os.path.join(folder, "DICOMDIR")
        n, walk_ms = walker(a.walker, "walk", path, "3")
        ls_ms = wall([a.zdicom, "ls", path], repeat=1)
        pn, py_ms = pydicom_walk(path)
        if n != made or pn != made:
            print(f"record counts differ: made {made}, walked {n}, pydicom {pn}")
            return 1
        base = base or walk_ms
        print(f"{n:>8} {make_ms:>9.1f} {walk_ms:>9.1f} {walk_ms / base:>7.2f} {ls_ms:>9.1f} {py_ms:>11.1f} "
              f"{py_ms / walk_ms:>6.2f}")
        shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
