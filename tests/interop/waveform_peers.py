#!/usr/bin/python3
"""Waveform groups read by `zdicom wave` against pydicom.

For every waveform fixture of the manifest (and for copies DCMTK rewrote in
implicit VR and in explicit VR big endian, and an 8-bit two-channel group
pydicom wrote), each group's stored samples (`wave --csv --raw`) must equal
pydicom's multiplex_array(as_raw=True) channel for channel, its physical
values (`wave --csv`) must equal the raw samples scaled by sensitivity x
correction factor + baseline, and the listing must give each channel's
label, source, units, sampling frequency, sample count and range as the
Channel Definition Sequence says.

pydicom's own physical values add the baseline before scaling; the two agree
wherever the baseline is 0, which is checked too.

Audio: WAVE files (8-bit PCM stereo, A-law, mu-law, and sox's own when sox is
installed) made into Basic Voice Audio instances by `wave --from-wav` must be
read by pydicom to the file's samples with no dciodvfy error, and `wave --wav`
must give them back,
as sox reads them too.
"""
import shutil
import struct
import argparse
import csv
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
from pydicom.waveforms.numpy_handler import multiplex_array

WAVEFORM_CLASSES = "1.2.840.10008.5.1.4.1.1.9."


def fixtures(data):
    found = []
    with open(os.path.join(data, "manifest.tsv"), encoding="utf-8") as f:
        for row in f:
            cols = row.rstrip("\n").split("\t")
            if len(cols) > 5 and (cols[5].startswith(WAVEFORM_CLASSES) or "waveform" in row.lower()):
                found.append(os.path.join(data, cols[0]))
    return sorted(set(found))


def eight_bit_group(path):
    """Two UB channels of four samples with an OB Waveform Data, and a sensitivity with a baseline."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.9.4.1"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    item = Dataset()
    item.MultiplexGroupLabel = "VOICE"
    item.WaveformOriginality = "ORIGINAL"
    item.NumberOfWaveformChannels = 2
    item.NumberOfWaveformSamples = 4
    item.SamplingFrequency = "8000"
    item.WaveformBitsAllocated = 8
    item.WaveformSampleInterpretation = "UB"
    channels = []
    for n, (label, baseline) in enumerate((("LEFT", "0"), ("RIGHT", "-128"))):
        ch = Dataset()
        ch.ChannelLabel = label
        src = Dataset()
        src.CodeValue = "MIC%d" % (n + 1)
        src.CodingSchemeDesignator = "99ZD"
        src.CodeMeaning = "Microphone %d" % (n + 1)
        ch.ChannelSourceSequence = [src]
        ch.ChannelSensitivity = "0.5"
        unit = Dataset()
        unit.CodeValue = "mV"
        unit.CodingSchemeDesignator = "UCUM"
        unit.CodeMeaning = "millivolt"
        ch.ChannelSensitivityUnitsSequence = [unit]
        ch.ChannelSensitivityCorrectionFactor = "2"
        ch.ChannelBaseline = baseline
        ch.WaveformBitsStored = 8
        channels.append(ch)
    item.ChannelDefinitionSequence = channels
    item.add_new(0x54001010, "OB", bytes([0, 255, 1, 128, 127, 2, 200, 100]))
    ds.WaveformSequence = [item]
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return rows[0], [[float(v) for v in row] for row in rows[1:]]


def text(ds, keyword, default="-"):
    value = ds.get(keyword)
    return str(value).strip() if value not in (None, "") else default


def expected_channel(ch, fs, samples, raw):
    label = text(ch, "ChannelLabel")
    source = "-"
    if "ChannelSourceSequence" in ch and len(ch.ChannelSourceSequence):
        item = ch.ChannelSourceSequence[0]
        source = text(item, "CodeMeaning", text(item, "CodeValue"))
    units = "-"
    scale = None
    if "ChannelSensitivity" in ch:
        if "ChannelSensitivityUnitsSequence" in ch and len(ch.ChannelSensitivityUnitsSequence):
            units = text(ch.ChannelSensitivityUnitsSequence[0], "CodeValue")
        scale = (float(ch.ChannelSensitivity), float(ch.get("ChannelSensitivityCorrectionFactor", 1.0)),
                 float(ch.get("ChannelBaseline", 0.0)))
    physical = raw.astype(float) if scale is None else raw.astype(float) * scale[0] * scale[1] + scale[2]
    return label, source, units, fs, samples, physical


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)


def check_file(tool, path, reference, work, tag):
    """`path` read by us against pydicom's reading of `reference` (the same content)."""
    failures = []
    ds = pydicom.dcmread(reference)
    listing = run(tool, "wave", path)
    if listing.returncode != 0:
        return ["%s: wave exit %d: %s" % (tag, listing.returncode, listing.stderr.strip())]
    groups = re.split(r"^group \d+ ", listing.stdout, flags=re.M)[1:]
    if len(groups) != len(ds.WaveformSequence):
        return ["%s: %d groups listed, pydicom has %d" % (tag, len(groups), len(ds.WaveformSequence))]
    for g, item in enumerate(ds.WaveformSequence):
        raw = multiplex_array(ds, g, as_raw=True)
        samples, channels = raw.shape
        out = os.path.join(work, "raw.csv")
        r = run(tool, "wave", "--group", str(g + 1), "--csv", out, "--raw", path)
        if r.returncode != 0:
            failures.append("%s group %d: --raw exit %d: %s" % (tag, g + 1, r.returncode, r.stderr.strip()))
            continue
        _, ours = read_csv(out)
        ours = np.array(ours, dtype=np.int64).reshape(-1, channels) if ours else np.zeros((0, channels))
        if ours.shape != raw.shape or not np.array_equal(ours, raw.astype(np.int64)):
            failures.append("%s group %d: raw samples differ from pydicom's (%s vs %s)"
                            % (tag, g + 1, ours.shape, raw.shape))
        fs = float(item.SamplingFrequency)
        rows = [line for line in groups[g].splitlines()[2:] if line.strip()]
        if len(rows) != channels:
            failures.append("%s group %d: %d channel lines, pydicom has %d" % (tag, g + 1, len(rows), channels))
            continue
        out = os.path.join(work, "physical.csv")
        r = run(tool, "wave", "--group", str(g + 1), "--csv", out, path)
        header, physical = read_csv(out) if r.returncode == 0 else ([], [])
        physical = np.array(physical).reshape(-1, channels) if physical else np.zeros((0, channels))
        peer = multiplex_array(ds, g, as_raw=False)
        for c, ch in enumerate(item.ChannelDefinitionSequence):
            label, source, units, fs_want, n, want = expected_channel(ch, fs, samples, raw[:, c])
            cols = re.split(r"\s{2,}", rows[c].strip())
            got = dict(zip(("index", "label", "source", "units", "frequency", "samples", "range"), cols))
            for key, value in (("label", label), ("source", source), ("units", units),
                               ("samples", str(n))):
                if got.get(key) != value:
                    failures.append("%s group %d channel %d: %s %r, pydicom %r"
                                    % (tag, g + 1, c + 1, key, got.get(key), value))
            if not close(float(got.get("frequency", "nan").split()[0]), fs_want):
                failures.append("%s group %d channel %d: frequency %r" % (tag, g + 1, c + 1, got.get("frequency")))
            lo, hi = (float(v) for v in got.get("range", "nan .. nan").split(" .. "))
            if n and not (math.isclose(lo, want.min(), rel_tol=1e-5) and math.isclose(hi, want.max(), rel_tol=1e-5)):
                failures.append("%s group %d channel %d: range %s, expected %g .. %g"
                                % (tag, g + 1, c + 1, got.get("range"), want.min(), want.max()))
            if physical.shape != raw.shape or not np.allclose(physical[:, c], want, rtol=1e-9, atol=1e-9):
                failures.append("%s group %d channel %d: physical values differ" % (tag, g + 1, c + 1))
            elif float(ch.get("ChannelBaseline", 0.0)) == 0.0 and not np.allclose(physical[:, c], peer[:, c]):
                failures.append("%s group %d channel %d: differs from waveform_array" % (tag, g + 1, c + 1))
    return failures


BASIC_VOICE_AUDIO = "1.2.840.10008.5.1.4.1.1.9.4.1"
INTERPRETATIONS = {1: "UB", 6: "AB", 7: "MB"}


def make_wave(path, tag, channels, rate, samples):
    fmt = struct.pack("<HHIIHHH", tag, channels, rate, rate * channels, channels, 8, 0)
    data = bytes(samples)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    if len(data) % 2:
        body += b"\0"
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def wave_samples(path):
    """(format tag, channels, rate, data bytes) of a WAVE file, walked chunk by chunk."""
    with open(path, "rb") as f:
        raw = f.read()
    at, fmt = 12, None
    while at + 8 <= len(raw):
        cid, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        body = raw[at + 8:at + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", body[:8])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate)
        elif cid == b"data":
            return fmt + (body,)
        at += 8 + size + (size & 1)
    return None


def check_audio(tool, wav, work, tag):
    failures = []
    fmt_tag, channels, rate, data = wave_samples(wav)
    dcm = os.path.join(work, os.path.basename(wav) + ".dcm")
    r = run(tool, "wave", "--from-wav", wav, dcm)
    if r.returncode != 0:
        return ["%s: wave --from-wav: %s" % (tag, r.stderr.strip())]
    r = subprocess.run(["dciodvfy", dcm], capture_output=True, text=True, timeout=120)
    errors = [line for line in (r.stdout + r.stderr).splitlines() if line.startswith("Error")]
    if errors:
        failures.append("%s: dciodvfy: %s" % (tag, "; ".join(errors)))
    ds = pydicom.dcmread(dcm)
    if ds.SOPClassUID != BASIC_VOICE_AUDIO:
        failures.append("%s: SOP class %s" % (tag, ds.SOPClassUID))
    item = ds.WaveformSequence[0]
    if item.WaveformSampleInterpretation != INTERPRETATIONS[fmt_tag]:
        failures.append("%s: interpretation %s" % (tag, item.WaveformSampleInterpretation))
    if float(item.SamplingFrequency) != rate:
        failures.append("%s: sampling frequency %s, not %d" % (tag, item.SamplingFrequency, rate))
    got = multiplex_array(ds, 0, as_raw=True).astype(np.uint8)
    want = np.frombuffer(data, dtype=np.uint8).reshape(-1, channels)
    if got.shape != want.shape or not np.array_equal(got, want):
        failures.append("%s: pydicom reads %s samples, not the file's %s" % (tag, got.shape, want.shape))
    back = os.path.join(work, os.path.basename(wav) + ".back.wav")
    r = run(tool, "wave", "--wav", back, dcm)
    if r.returncode != 0:
        return failures + ["%s: wave --wav: %s" % (tag, r.stderr.strip())]
    if wave_samples(back) != (fmt_tag, channels, rate, data):
        failures.append("%s: wave --wav does not give the file's samples back" % tag)
    if shutil.which("sox"):
        # Both files decoded by sox to 16-bit linear: mu-law's two codes of
        # zero (0x7F, 0xFF) decode alike, so coded bytes are not compared.
        decoded = []
        for path in (wav, back):
            r = subprocess.run(["sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-"],
                               capture_output=True, timeout=120)
            decoded.append(r.stdout if r.returncode == 0 else None)
        if decoded[1] is None or decoded[0] != decoded[1]:
            failures.append("%s: sox reads our WAVE file to other samples" % tag)
    return failures


def audio_checks(tool, work):
    failures = []
    checked = 0
    cases = [("pcm8-stereo.wav", 1, 2, 8000, [i * 7 % 256 for i in range(2 * 999)]),
             ("alaw.wav", 6, 1, 8000, [i * 13 % 256 for i in range(1001)]),
             ("mulaw.wav", 7, 1, 11025, [255 - i % 256 for i in range(1500)])]
    for name, fmt_tag, channels, rate, samples in cases:
        path = os.path.join(work, name)
        make_wave(path, fmt_tag, channels, rate, samples)
        failures += check_audio(tool, path, work, name)
        checked += 1
    if not shutil.which("sox"):
        print("SKIP sox checks: sox is not installed")
        return checked, failures
    for name, encoding in (("sox-u8.wav", "unsigned-integer"), ("sox-alaw.wav", "a-law"), ("sox-ulaw.wav", "u-law")):
        path = os.path.join(work, name)
        r = subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", encoding, "-b", "8", path,
                            "synth", "0.25", "sine", "440"], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            failures.append("sox %s: %s" % (name, r.stderr.strip()))
            continue
        failures += check_audio(tool, path, work, name)
        checked += 1
    return checked, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    files = fixtures(args.data)
    if not files:
        print("FAIL no waveform fixtures in the manifest")
        return 1
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as work:
        cases = [(f, f, os.path.relpath(f, args.data)) for f in files]
        for f in files:
            # The same content in the other encodings, rewritten by DCMTK.
            for option, name in (("+ti", "implicit"), ("+tb", "big-endian")):
                out = os.path.join(work, "%s-%s.dcm" % (os.path.basename(f), name))
                r = subprocess.run(["dcmconv", option, f, out], capture_output=True, text=True, timeout=120)
                if r.returncode != 0:
                    failures.append("dcmconv %s %s: %s" % (option, f, r.stderr.strip()))
                    continue
                cases.append((out, f, "%s (%s)" % (os.path.relpath(f, args.data), name)))
        eight = os.path.join(work, "eight-bit.dcm")
        eight_bit_group(eight)
        cases.append((eight, eight, "8-bit UB group"))
        for path, reference, tag in cases:
            failures += check_file(args.zdicom, path, reference, work, tag)
            checked += 1
        audio_checked, audio_failures = audio_checks(args.zdicom, work)
        checked += audio_checked
        failures += audio_failures
    for f in failures:
        print("FAIL " + f)
    print("waveform peers: %d files, %d failures" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
