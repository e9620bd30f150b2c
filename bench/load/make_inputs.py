#!/usr/bin/python3
"""Writes the two generated inputs of the load benchmark into a folder.

    make_inputs.py OUTDIR

header500.dcm     500 elements (explicit VR little endian, no pixel data):
                  standard tags of many VRs, a sequence of 20 items, and
                  private elements.
multiframe200.dcm a 200 MiB multi-frame image: 400 frames of 512 x 512
                  16-bit samples.

Deterministic; written with Debian's pydicom (/usr/bin/python3).
"""

import os
import sys

from pydicom import dcmread
from pydicom.datadict import DicomDictionary
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

# VRs every reader of the era knows, with a value of each.
VALUES = {
    "CS": "ORIGINAL", "LO": "a long string", "SH": "short", "DS": "1.5", "IS": "42",
    "DA": "20240131", "TM": "101530", "UI": "1.2.826.0.1.3680043.2.1125.1", "PN": "Doe^Jane",
    "US": 7, "UL": 70000, "SS": -7, "SL": -70000, "FL": 0.5, "FD": 0.25,
    "LT": "long text", "ST": "short text", "AE": "STORESCP",
}


def file_meta(sop_class):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid(entropy_srcs=[sop_class])
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    return meta


def save(ds, path, sop_class):
    ds.file_meta = file_meta(sop_class)
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def count_elements(path):
    """Elements in the file's tree: meta group included, items counted."""
    def walk(ds):
        n = 0
        for elem in ds:
            n += 1
            if elem.VR == "SQ":
                n += sum(1 + walk(item) for item in elem.value)
        return n
    ds = dcmread(path)
    return walk(ds.file_meta) + walk(ds)


def header_file(path):
    ds = Dataset()
    items = Sequence()
    for i in range(20):
        item = Dataset()
        item.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.4"
        item.ReferencedSOPInstanceUID = f"1.2.826.0.1.3680043.2.1125.2.{i}"
        item.ReferencedFrameNumber = str(i + 1)
        items.append(item)
    ds.ReferencedImageSequence = items
    standard = 0
    for tag in sorted(DicomDictionary):
        vr, vm, _, retired, _ = DicomDictionary[tag]
        if (retired or vr not in VALUES or vm not in ("1", "1-n") or tag >> 16 < 0x0008
                or tag in ds or tag in (0x00080005, 0x00080016, 0x00080018) or tag & 0xFFFF == 0):
            continue
        ds.add_new(tag, vr, VALUES[vr])
        standard += 1
        if standard == 300:
            break
    save(ds, path, "1.2.840.10008.5.1.4.1.1.4")
    # Private elements make up the rest.
    ds.add_new(0x00090010, "LO", "ZDICOM BENCH")
    for i in range(500 - count_elements(path) - 1):
        ds.add_new(0x00091000 | i, "LO", f"private {i}")
    save(ds, path, "1.2.840.10008.5.1.4.1.1.4")
    assert count_elements(path) == 500


def multiframe_file(path):
    rows = cols = 512
    frames = 400  # 400 x 512 KiB = 200 MiB
    ds = Dataset()
    ds.Modality = "MR"
    ds.PatientName = "Bench^Multiframe"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = str(frames)
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    frame = bytes(range(256)) * (rows * cols * 2 // 256)
    ds.PixelData = frame * frames
    save(ds, path, "1.2.840.10008.5.1.4.1.1.4.1")


def main(argv):
    out = argv[1]
    header_file(os.path.join(out, "header500.dcm"))
    multiframe_file(os.path.join(out, "multiframe200.dcm"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
