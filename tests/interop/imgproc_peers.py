#!/usr/bin/python3
"""Our value mapping against pydicom's and DCMTK's.

    imgproc_peers.py --probe IMGPROC_PROBE

imgproc_probe maps every value a 12- or 16-bit gray image can hold. Linear
windows (CT and MR windows, signed and unsigned, inverted, widths 1 to 3)
must give the gray levels of pydicom's apply_windowing rounded to nearest
(a level that lies on .5 within rounding noise may go either way), and stay
within one level of dcmj2pnm's 8-bit output for the same window on a file
holding every value. VOI LUTs must give pydicom's apply_voi_lut entries
scaled to 0..255; rescales must give pydicom's apply_modality_lut rounded and
clamped to 16 bits, and modality LUTs its values exactly.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import apply_modality_lut, apply_voi_lut, apply_windowing
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

warnings.filterwarnings("ignore")
TIMEOUT = 120

# bits, signed, center, width, inverted (MONOCHROME1)
WINDOWS = [
    (12, 1, 40, 400, 0), (12, 1, -600, 1500, 0), (12, 1, 40, 80, 1), (12, 0, 600, 1200, 0),
    (12, 0, 40, 400, 0), (16, 1, 300, 1500, 1), (16, 0, 30000, 20000, 0), (16, 0, 1234.5, 37, 1),
    (12, 0, 100, 1, 0), (12, 1, -7, 1, 1), (12, 0, 100.3, 2, 0), (12, 1, -20, 3, 0),
    (12, 0, 2048, 4096, 0),
]
# bits, signed, first mapped, bits per entry, entries
VOI_LUTS = [
    (12, 0, 100, 16, [0, 1000, 32768, 65535]),
    (12, 1, -3, 8, [0, 3, 128, 200, 255]),
    (16, 1, -100, 12, [4095, 2000, 17, 0]),
]
# bits, signed, intercept, slope
RESCALES = [(12, 0, -1024, 1), (12, 1, 0, 2.5), (16, 0, -1000, 1), (16, 1, 100, -0.5),
            (12, 0, -0.5, 0.25), (16, 0, 0, 3)]
MODALITY_LUTS = [(12, 0, 1000, 16, [5, 60000, 7, 8]), (12, 1, -2, 8, [255, 0, 9])]


def probe(tool, *args):
    out = subprocess.run([tool, *map(str, args)], capture_output=True, text=True, timeout=TIMEOUT)
    if out.returncode != 0:
        raise RuntimeError(f"imgproc_probe {args}: {out.returncode} {out.stderr.strip()}")
    pairs = np.array([line.split() for line in out.stdout.splitlines()], dtype=np.int64)
    return pairs[:, 0], pairs[:, 1]


def image_dataset(bits, signed):
    ds = Dataset()
    ds.BitsAllocated = 16
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = signed
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    return ds


def round_half_up(x):
    return np.floor(x + 0.5)


def near_half(x):
    return np.abs(x - np.floor(x) - 0.5) < 1e-6


def dcmtk_levels(values, bits, signed, center, width, inverted, folder):
    """dcmj2pnm's 8-bit output for a file whose pixels are `values`."""
    side = int(np.sqrt(len(values)))
    ds = image_dataset(bits, signed)
    ds.PhotometricInterpretation = "MONOCHROME1" if inverted else "MONOCHROME2"
    ds.Rows = ds.Columns = side
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = generate_uid()
    ds.Modality = "OT"
    ds.PixelData = values.astype(np.int16 if signed else np.uint16).tobytes()
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    path = os.path.join(folder, "window.dcm")
    out = os.path.join(folder, "window.pgm")
    ds.save_as(path, write_like_original=False)
    subprocess.run(["dcmj2pnm", "+Ww", str(center), str(width), path, out], check=True,
                   capture_output=True, timeout=TIMEOUT)
    with open(out, "rb") as f:
        data = f.read()
    return np.frombuffer(data[len(data) - side * side:], dtype=np.uint8).astype(np.int64)


def check_windows(tool, folder, failures):
    for bits, signed, center, width, inverted in WINDOWS:
        name = f"window {center}/{width} on {bits}-bit {'signed' if signed else 'unsigned'}"
        values, ours = probe(tool, "window", bits, signed, center, width, inverted)
        ds = image_dataset(bits, signed)
        ds.WindowCenter, ds.WindowWidth = center, width
        y_min = -(1 << (bits - 1)) if signed else 0
        y = (apply_windowing(values.copy(), ds) - y_min) / ((1 << bits) - 1) * 255
        expected = round_half_up(y)
        if inverted:
            expected = 255 - expected
        wrong = (ours != expected) & ~(near_half(y) & (np.abs(ours - expected) <= 1))
        if wrong.any():
            i = int(np.argmax(wrong))
            failures.append(f"{name}: value {values[i]} shows {ours[i]}, pydicom {expected[i]}")
        dcmtk = dcmtk_levels(values, bits, signed, center, width, inverted, folder)
        if np.max(np.abs(dcmtk - ours)) > 1:
            i = int(np.argmax(np.abs(dcmtk - ours)))
            failures.append(f"{name}: value {values[i]} shows {ours[i]}, dcmj2pnm {dcmtk[i]}")
        print(f"ok {name}" if not any(f.startswith(name) for f in failures) else f"FAIL {name}")


def lut_item(first, lut_bits, entries):
    item = Dataset()
    item.LUTDescriptor = [len(entries), first, lut_bits]
    item.LUTData = entries
    return item


def check_luts(tool, failures):
    for bits, signed, first, lut_bits, entries in VOI_LUTS:
        name = f"VOI LUT {entries} from {first} on {bits}-bit"
        values, ours = probe(tool, "voilut", bits, signed, first, lut_bits, *entries)
        ds = image_dataset(bits, signed)
        # pydicom 2.3 indexes an 8-bit LUT with 8-bit integers, which wrap
        # past 255 values; it reads the same entries as a 16-bit LUT.
        ds.VOILUTSequence = [lut_item(first, max(lut_bits, 16), entries)]
        top = (1 << lut_bits) - 1
        expected = round_half_up(apply_voi_lut(values.copy(), ds).astype(np.float64) * 255 / top)
        report(name, values, ours, expected, failures)
    for bits, signed, intercept, slope in RESCALES:
        name = f"rescale {slope} x + {intercept} on {bits}-bit"
        values, ours = probe(tool, "rescale", bits, signed, intercept, slope)
        ds = image_dataset(bits, signed)
        ds.RescaleIntercept, ds.RescaleSlope = intercept, slope
        y = apply_modality_lut(values.copy(), ds).astype(np.float64)
        y = np.sign(y) * np.floor(np.abs(y) + 0.5)  # half away from zero
        expected = np.clip(y, -32768, 32767) if (y < 0).any() else np.clip(y, 0, 65535)
        report(name, values, ours, expected, failures)
    for bits, signed, first, lut_bits, entries in MODALITY_LUTS:
        name = f"modality LUT {entries} from {first} on {bits}-bit"
        values, ours = probe(tool, "mlut", bits, signed, first, lut_bits, *entries)
        ds = image_dataset(bits, signed)
        ds.ModalityLUTSequence = [lut_item(first, lut_bits, entries)]
        ds.ModalityLUTSequence[0].ModalityLUTType = "US"
        report(name, values, ours, apply_modality_lut(values.copy(), ds), failures)


def report(name, values, ours, expected, failures):
    wrong = ours != expected
    if wrong.any():
        i = int(np.argmax(wrong))
        failures.append(f"{name}: value {values[i]} gives {ours[i]}, pydicom {expected[i]}")
        print(f"FAIL {name}")
    else:
        print(f"ok {name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        check_windows(args.probe, folder, failures)
    check_luts(args.probe, failures)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
