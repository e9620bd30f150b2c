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

Instances written from scratch (a 12-lead ECG, a General ECG of two groups and
a Basic Voice Audio instance, each from its class template by waveform_writer)
must be read by pydicom to the samples, channel definitions and annotations
put in, by dcmdump without complaint and by dciodvfy without error.

A 32-bit SL group and DCMTK's big endian copy of it (OW swapped word by
word) must read to the same samples.

Pictures: `wave --png` of an ECG must draw 25 mm/s and 10 mm/mV (the strip's
width is 25 times the height of the 1 mV pulse, an R wave of 1 mV as tall as
the pulse) with one trace per lane.
"""
import shutil
import struct
import argparse
import zlib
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
    # A tone fading in and out, drawn by its sound: companded codes of quiet
    # samples lie far apart, so drawing the codes would not show the fade.
    for name, encoding in (("fade-ulaw.wav", "u-law"), ("fade-alaw.wav", "a-law")):
        path = os.path.join(work, name)
        r = subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", encoding, "-b", "8", path,
                            "synth", "2", "sine", "200", "fade", "t", "0.5", "2", "1"],
                           capture_output=True, text=True, timeout=120)
        dcm = path + ".dcm"
        if r.returncode != 0 or run(tool, "wave", "--from-wav", path, dcm).returncode != 0:
            failures.append("%s: cannot make the instance" % name)
            continue
        failures += check_fade_picture(tool, dcm, work, name)
        checked += 1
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


def ecg_sample(channel, s, beat_length):
    """waveform_writer's samples: an R wave of 400 steps and a T wave of 120 a beat."""
    beat = s % beat_length
    v = 0
    if beat < 8:
        v = beat * 50
    elif beat < 16:
        v = (16 - beat) * 50
    elif 120 <= beat < 200:
        v = (40 - abs(beat - 160)) * 3
    if channel % 3 == 2:
        v = -v
    return v + (channel - 6) * 5


LEADS = ["5.6.3-9-1", "5.6.3-9-2", "5.6.3-9-61", "5.6.3-9-62", "5.6.3-9-63", "5.6.3-9-64",
         "5.6.3-9-3", "5.6.3-9-4", "5.6.3-9-5", "5.6.3-9-6", "5.6.3-9-7", "5.6.3-9-8"]

# kind: SOP class, then per group (label, channels, samples, Hz, beat length, originality)
WRITTEN = {
    "ecg12": ("1.2.840.10008.5.1.4.1.1.9.1.1", [("RHYTHM", 12, 5000, 500, 400, "ORIGINAL")]),
    "general-ecg": ("1.2.840.10008.5.1.4.1.1.9.1.2", [("RHYTHM", 3, 2500, 250, 200, "ORIGINAL"),
                                                      ("MEDIAN BEAT", 3, 300, 250, 300, "DERIVED")]),
    "voice": (BASIC_VOICE_AUDIO, None),
}


def check_ecg_group(ds, g, expected, tag):
    failures = []
    label, channels, samples, hz, beat, originality = expected
    item = ds.WaveformSequence[g]
    want = {"MultiplexGroupLabel": label, "WaveformOriginality": originality, "NumberOfWaveformChannels": channels,
            "NumberOfWaveformSamples": samples, "WaveformBitsAllocated": 16, "WaveformSampleInterpretation": "SS"}
    for keyword, value in want.items():
        if item.get(keyword) != value:
            failures.append("%s group %d: %s %r, not %r" % (tag, g + 1, keyword, item.get(keyword), value))
    if float(item.SamplingFrequency) != hz:
        failures.append("%s group %d: sampling frequency %s" % (tag, g + 1, item.SamplingFrequency))
    raw = multiplex_array(ds, g, as_raw=True)
    expected = np.array([[ecg_sample(c, s, beat) for c in range(channels)] for s in range(samples)])
    if raw.shape != expected.shape or not np.array_equal(raw, expected):
        failures.append("%s group %d: pydicom reads other samples (%s)" % (tag, g + 1, raw.shape))
    for c, ch in enumerate(item.ChannelDefinitionSequence):
        got = (ch.ChannelSourceSequence[0].CodeValue, ch.ChannelSourceSequence[0].CodingSchemeDesignator,
               float(ch.ChannelSensitivity), ch.ChannelSensitivityUnitsSequence[0].CodeValue,
               float(ch.ChannelSensitivityCorrectionFactor), float(ch.ChannelBaseline), ch.WaveformBitsStored,
               int(ch.WaveformChannelNumber), ch.ChannelStatus, float(ch.FilterLowFrequency),
               float(ch.FilterHighFrequency), float(ch.NotchFilterFrequency))
        want = (LEADS[c], "SCPECG", 2.5, "uV", 1.0, 0.0, 16, c + 1, "OK", 0.05, 150.0, 50.0)
        if got != want:
            failures.append("%s group %d channel %d: definition %r, not %r" % (tag, g + 1, c + 1, got, want))
    # One item of every channel (channel 0) and one of the second lead, each once.
    notes = [a for a in ds.WaveformAnnotationSequence if list(a.ReferencedWaveformChannels)[0] == g + 1]
    pairs = [list(a.ReferencedWaveformChannels) for a in notes]
    if pairs != [[g + 1, 0], [g + 1, 2]]:
        return failures + ["%s group %d: annotation channels %r" % (tag, g + 1, pairs)]
    if notes[0].UnformattedTextValue != "SINUS RHYTHM":
        failures.append("%s group %d: annotation text %r" % (tag, g + 1, notes[0].get("UnformattedTextValue")))
    rate = notes[1]
    got = (rate.ConceptNameCodeSequence[0].CodeValue, float(rate.NumericValue),
           rate.MeasurementUnitsCodeSequence[0].CodeValue, rate.TemporalRangeType,
           list(rate.ReferencedSamplePositions))
    want = ("8867-4", 60.0 * hz / beat, "/min", "SEGMENT", [1, samples])
    if got != want:
        failures.append("%s group %d: measurement %r, not %r" % (tag, g + 1, got, want))
    return failures


def written_checks(tool, writer, work):
    """Instances made from class templates, read by pydicom, dcmdump and dciodvfy."""
    failures = []
    for kind, (sop_class, groups) in WRITTEN.items():
        path = os.path.join(work, "written-%s.dcm" % kind)
        r = subprocess.run([writer, kind, path, generate_uid(), generate_uid(), generate_uid()],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            failures.append("waveform_writer %s: %s" % (kind, r.stderr.strip()))
            continue
        ds = pydicom.dcmread(path)
        if ds.SOPClassUID != sop_class:
            failures.append("%s: SOP class %s" % (kind, ds.SOPClassUID))
        if groups is None:
            item = ds.WaveformSequence[0]
            got = multiplex_array(ds, 0, as_raw=True).astype(np.uint8)[:, 0]
            want = np.array([(s * 7 + 50) % 256 for s in range(4000)], dtype=np.uint8)
            if (item.WaveformSampleInterpretation, item.WaveformBitsAllocated, float(item.SamplingFrequency),
                    item.ChannelDefinitionSequence[0].ChannelSourceSequence[0].CodeValue) != ("MB", 8, 8000.0, "109110"):
                failures.append("%s: group attributes" % kind)
            if not np.array_equal(got, want):
                failures.append("%s: pydicom reads other samples" % kind)
        else:
            if len(ds.WaveformSequence) != len(groups):
                failures.append("%s: %d groups" % (kind, len(ds.WaveformSequence)))
                continue
            for g, expected in enumerate(groups):
                failures += check_ecg_group(ds, g, expected, kind)
        r = subprocess.run(["dcmdump", "-q", "+L", path], capture_output=True, text=True, timeout=120)
        if r.returncode != 0 or r.stderr.strip():
            failures.append("%s: dcmdump: %s" % (kind, (r.stderr or "exit %d" % r.returncode).strip()))
        elif "(5400,1010) " + ("OB" if groups is None else "OW") not in r.stdout:
            failures.append("%s: dcmdump shows no Waveform Data of the interpretation's VR" % kind)
        r = subprocess.run(["dciodvfy", path], capture_output=True, text=True, timeout=120)
        errors = [line for line in (r.stdout + r.stderr).splitlines() if line.startswith("Error")]
        if errors:
            failures.append("%s: dciodvfy: %s" % (kind, "; ".join(errors)))
        # Our own reading of what we wrote agrees with pydicom's.
        failures += check_file(tool, path, path, work, "written " + kind)
        if groups is not None:
            failures += check_picture(tool, path, work, "written " + kind, groups[0][1], 1.0)
    return failures


def read_png(path):
    """Width, height, palette and rows of palette indexes of an 8-bit palette PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    at, idat, palette, header = 8, b"", None, None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    if (depth, colour) != (8, 3):
        raise ValueError("not an 8-bit palette PNG (%d, %d)" % (depth, colour))
    raw = zlib.decompress(idat)
    rows, previous, stride = [], bytearray(width), width + 1
    for y in range(height):
        kind, line = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        for x in range(width):
            a = line[x - 1] if x else 0
            b, c = previous[x], previous[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, palette, rows


def check_picture(tool, path, work, tag, lanes, r_wave_mv):
    """`wave --png` of an ECG: 25 mm/s and 10 mm/mV measured against the 1 mV pulses, one trace a lane.

    r_wave_mv: the first lead's peak-to-peak height in mV, or None not to measure it."""
    out = os.path.join(work, "trace.png")
    r = run(tool, "wave", "--png", out, path)
    if r.returncode != 0:
        return ["%s: wave --png: %s" % (tag, r.stderr.strip())]
    try:
        width, height, palette, rows = read_png(out)
    except ValueError as e:
        return ["%s: wave --png: %s" % (tag, e)]
    black = {i for i, colour in enumerate(palette) if colour == (0, 0, 0)}
    ink = [[x for x in range(width) if row[x] in black] for row in rows]
    columns = sorted({x for xs in ink for x in xs})
    if not columns:
        return ["%s: wave --png drew nothing" % tag]
    # The pulses stand left of the strip, apart from it.
    gaps = [i for i in range(1, len(columns)) if columns[i] - columns[i - 1] > 4]
    if not gaps:
        return ["%s: no 1 mV pulses left of the traces" % tag]
    start, end = columns[gaps[0]], columns[-1]
    pulse_rows = [y for y in range(height) if any(x < start for x in ink[y])]
    first = [pulse_rows[0]]
    for y in pulse_rows[1:]:
        if y - first[-1] > 3:
            break
        first.append(y)
    pulse = first[-1] - first[0] - 1  # the pen is two pixels
    ds = pydicom.dcmread(path)
    item = ds.WaveformSequence[0]
    seconds = item.NumberOfWaveformSamples / float(item.SamplingFrequency)
    failures = []
    if pulse <= 0 or not math.isclose((end - start) / pulse, 2.5 * seconds, rel_tol=0.02):
        failures.append("%s: %d px for %g s against a %d px 1 mV pulse: not 25 mm/s at 10 mm/mV"
                        % (tag, end - start, seconds, pulse))
    middle = (start + end) // 2
    runs, inside = 0, False
    for y in range(height):
        hit = any(x in ink[y] for x in (middle, middle + 1))
        runs += hit and not inside
        inside = hit
    if runs != lanes:
        failures.append("%s: %d traces cross the middle of the strip, not %d" % (tag, runs, lanes))
    if r_wave_mv is not None and pulse > 0:
        # The first lane ends halfway between its pulse and the next.
        later = [y for y in pulse_rows if y > first[-1]]
        bound = (first[-1] + later[0]) // 2 if later else height
        lane = [y for y in range(bound) if any(x >= start for x in ink[y])]
        tall = max(lane) - min(lane) - 1 if lane else 0
        if abs(tall - r_wave_mv * pulse) > 2:
            failures.append("%s: the first lead is %d px tall, not %g x the %d px pulse"
                            % (tag, tall, r_wave_mv, pulse))
    return failures

def check_fade_picture(tool, path, work, tag):
    """`wave --png` of a fading tone: tall in the middle, low at both ends."""
    out = os.path.join(work, "fade.png")
    r = run(tool, "wave", "--png", out, path)
    if r.returncode != 0:
        return ["%s: wave --png: %s" % (tag, r.stderr.strip())]
    width, height, palette, rows = read_png(out)
    black = {i for i, colour in enumerate(palette) if colour == (0, 0, 0)}
    columns = sorted({x for row in rows for x in range(width) if row[x] in black})
    start, end = columns[0], columns[-1]

    def extent(at):
        x0, x1 = start + int(at * (end - start)) - 10, start + int(at * (end - start)) + 10
        ys = [y for y, row in enumerate(rows) if any(row[x] in black for x in range(max(x0, 0), x1))]
        return max(ys) - min(ys) if ys else 0

    first, middle, last = extent(0.03), extent(0.5), extent(0.97)
    if not (middle > 3 * first and middle > 3 * last):
        return ["%s: the drawn tone is %d, %d and %d px tall at its start, middle and end: no fade"
                % (tag, first, middle, last)]
    return []


def group_of(path, channels, samples):
    """A UB group of `channels` channels and `samples` samples, each sample its channel number."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.9.1.2"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    item = Dataset()
    item.NumberOfWaveformChannels = channels
    item.NumberOfWaveformSamples = samples
    item.SamplingFrequency = "500"
    item.WaveformBitsAllocated = 8
    item.WaveformSampleInterpretation = "UB"
    item.ChannelDefinitionSequence = [Dataset() for _ in range(channels)]
    item.add_new(0x54001010, "OB", bytes(c % 256 for _ in range(samples) for c in range(channels)))
    ds.WaveformSequence = [item]
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def png_refusals(tool, work):
    """What `wave --png` cannot draw is named, with exit status 1 and no picture."""
    failures = []
    cases = [("empty", 2, 0, "no samples to draw"), ("crowded", 65, 2, "65 channels are too many to draw"),
             ("unwritable", 2, 3, "cannot write the PNG file")]
    for name, channels, samples, message in cases:
        path = os.path.join(work, name + ".dcm")
        group_of(path, channels, samples)
        out = os.path.join(work, "missing-folder" if name == "unwritable" else "", name + ".png")
        r = run(tool, "wave", "--png", out, path)
        if r.returncode != 1 or message not in r.stderr or os.path.exists(out):
            failures.append("wave --png of the %s group: exit %d, %r" % (name, r.returncode, r.stderr.strip()))
    # 64 channels are drawn, each scaled to its lane.
    path = os.path.join(work, "full.dcm")
    group_of(path, 64, 3)
    r = run(tool, "wave", "--png", os.path.join(work, "full.png"), path)
    if r.returncode != 0:
        failures.append("wave --png of 64 channels: %s" % r.stderr.strip())
    return failures


def thirty_two_bit(tool, work):
    """An SL group of 32-bit OW data and DCMTK's big endian copy of it read to the same samples."""
    values = np.array([[0x12345678, -2], [-2**31, 2**31 - 1], [65536, -65536]], dtype="<i4")
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.9.1.2"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    item = Dataset()
    item.NumberOfWaveformChannels = 2
    item.NumberOfWaveformSamples = 3
    item.SamplingFrequency = "500"
    item.WaveformBitsAllocated = 32
    item.WaveformSampleInterpretation = "SL"
    item.ChannelDefinitionSequence = [Dataset(), Dataset()]
    item.add_new(0x54001010, "OW", values.tobytes())
    ds.WaveformSequence = [item]
    ds.is_little_endian, ds.is_implicit_VR = True, False
    little, big = os.path.join(work, "sl.dcm"), os.path.join(work, "sl-big.dcm")
    ds.save_as(little, write_like_original=False)
    r = subprocess.run(["dcmconv", "+tb", little, big], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        return ["dcmconv +tb of the SL group: %s" % r.stderr.strip()]
    failures = []
    for path, tag in ((little, "little endian"), (big, "DCMTK's big endian copy")):
        out = os.path.join(work, "sl.csv")
        r = run(tool, "wave", "--csv", out, "--raw", path)
        got = np.array(read_csv(out)[1], dtype=np.int64) if r.returncode == 0 else None
        if got is None or not np.array_equal(got, values.astype(np.int64)):
            failures.append("SL group (%s): samples %s" % (tag, r.stderr.strip() if got is None else got.tolist()))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--writer", required=True)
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
        failures += written_checks(args.zdicom, args.writer, work)
        checked += len(WRITTEN)
        ecg = os.path.join(args.data, "pydicom", "test_files", "waveform_ecg.dcm")
        failures += check_picture(args.zdicom, ecg, work, "waveform_ecg.dcm", 12, None)
        failures += png_refusals(args.zdicom, work)
        failures += thirty_two_bit(args.zdicom, work)
    for f in failures:
        print("FAIL " + f)
    print("waveform peers: %d files, %d failures" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
