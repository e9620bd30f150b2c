#!/usr/bin/python3
"""Times reading and writing waveform groups: ours against pydicom, in one run.

    waveform_bench.py --bench BENCH_WAVEFORM --work DIR [--repeat N]

Inputs, made by `bench_waveform --make`: a 12-lead ECG of 10 s at 500 Hz and
a voice recording of 10 minutes at 8000 Hz. Medians of N passes per group,
in milliseconds; both sides start from a loaded file:
  read   ours: GetWaveformGroup (samples de-interleaved, and every channel
         definition and annotation read out of the file, where LoadDS left
         the values); pydicom: waveform_array(index) (samples de-interleaved
         and scaled to float by the channel sensitivities, out of values
         dcmread already parsed).
  write  ours: AddWaveformGroup into an empty data set and SaveDS;
         pydicom: the group's item with Waveform Data made from its samples
         (multiplex_array interleaved again) in a new data set, save_as.
Ratios are pydicom time / our time.

Run with Debian's interpreter (/usr/bin/python3), which has python3-pydicom.
"""

import argparse
import copy
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
from pydicom.waveforms.numpy_handler import multiplex_array

DTYPES = {"SS": "<i2", "US": "<u2", "SB": "i1", "UB": "u1", "MB": "u1", "AB": "u1"}


def median_ms(action, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        action()
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def pydicom_write(ds, index, path):
    item = copy.copy(ds.WaveformSequence[index])
    samples = multiplex_array(ds, index, as_raw=True)
    item.WaveformData = samples.astype(DTYPES[item.WaveformSampleInterpretation]).tobytes()
    out = Dataset()
    out.file_meta = FileMetaDataset()
    out.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    out.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.9.1.2"
    out.file_meta.MediaStorageSOPInstanceUID = "2.25.1"
    out.is_little_endian, out.is_implicit_VR = True, False
    out.WaveformSequence = [item]
    out.save_as(path, write_like_original=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeat", type=int, default=20)
    args = parser.parse_args()
    subprocess.run([args.bench, "--make", args.work], check=True, timeout=600)
    files = [os.path.join(args.work, name) for name in ("ecg12.dcm", "voice.dcm")]
    out = subprocess.run([args.bench, "-n", str(args.repeat)] + files, check=True, text=True,
                         stdout=subprocess.PIPE, timeout=1800).stdout
    print("%-10s %5s %9s  %10s %10s %6s  %10s %10s %6s" % ("file", "group", "samples", "ours read", "pydicom",
                                                           "ratio", "ours write", "pydicom", "ratio"))
    scratch = os.path.join(args.work, "pydicom-written.dcm")
    for line in out.splitlines():
        path, group, samples, read_ns, write_ns = line.rsplit(" ", 4)
        index = int(group) - 1
        ds = pydicom.dcmread(path)
        ds.waveform_array(index)  # warm
        peer_read = median_ms(lambda: ds.waveform_array(index), args.repeat)
        peer_write = median_ms(lambda: pydicom_write(ds, index, scratch), args.repeat)
        ours_read, ours_write = int(read_ns) / 1e6, int(write_ns) / 1e6
        print("%-10s %5s %9s  %10.3f %10.3f %6.1f  %10.3f %10.3f %6.1f"
              % (os.path.basename(path), group, samples, ours_read, peer_read, peer_read / ours_read,
                 ours_write, peer_write, peer_write / ours_write))
    return 0


if __name__ == "__main__":
    sys.exit(main())
