#!/usr/bin/python3
"""Writes the network benchmark's inputs into two folders.

    make_images.py LARGE_DIR SMALL_DIR [HUGE_DIR]

LARGE_DIR  8 uncompressed CT-like images of 2048 x 2048 16-bit samples (8 MiB each).
SMALL_DIR  400 small images of 64 x 64 8-bit samples.
HUGE_DIR   one instance of 10240 x 5120 16-bit samples (100 MiB).

Deterministic apart from the UIDs; written with Debian's pydicom.
"""

import os
import sys

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def image(rows, bits, seed, columns=None):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.PatientName = "BENCH^NETWORK"
    ds.PatientID = "B%04d" % seed
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.Modality = "OT"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = rows
    ds.Columns = columns or rows
    ds.BitsAllocated = ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    size = rows * (columns or rows) * bits // 8
    ds.PixelData = bytes((seed + i) & 0xFF for i in range(256)) * (size // 256)
    return ds


def main():
    large, small = sys.argv[1], sys.argv[2]
    os.makedirs(large, exist_ok=True)
    os.makedirs(small, exist_ok=True)
    for i in range(8):
        image(2048, 16, i).save_as(os.path.join(large, "large%02d.dcm" % i), write_like_original=False)
    for i in range(400):
        image(64, 8, i).save_as(os.path.join(small, "small%03d.dcm" % i), write_like_original=False)
    if len(sys.argv) > 3:
        os.makedirs(sys.argv[3], exist_ok=True)
        image(5120, 16, 0, columns=10240).save_as(os.path.join(sys.argv[3], "huge.dcm"), write_like_original=False)


if __name__ == "__main__":
    main()
