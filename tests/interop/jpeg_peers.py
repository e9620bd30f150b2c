#!/usr/bin/python3
"""Our JPEG decoders against DCMTK's and GDCM's on every JPEG fixture.

    jpeg_peers.py --frames JPEG_FRAMES DATA_DIR

Each file with a JPEG transfer syntax is decoded frame by frame by
jpeg_frames (our decoders) and by dcmdjpeg and gdcmconv --raw, whose output
pixel data pydicom reads (planar output turned to interleaved). Lossless
frames must decode and equal a peer's samples byte for byte (both peers'
when they agree); lossy frames must come within MIN_PSNR of the closer
peer's decode, components as coded (dcmdjpeg +cn). Besides the fixtures, images made here (16-bit with jumps
of 32768 and full-range extremes, 12-bit, 8-bit RGB) are compressed by
dcmcjpeg with every selection value 1-7 and point transforms 0 and 3, and
decoded by us and the peers alike; a progressive one must be refused as
unsupported by our decoder and decoded by the libjpeg-turbo wrapper exactly
as dcmdjpeg does; 8-bit fixtures through the wrapper must equal dcmdjpeg's
decode byte for byte.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import warnings

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.dont_write_bytecode = True  # the shared module stays uncompiled in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_pixels import layout_of, peer_file, psnr  # noqa: E402

warnings.filterwarnings("ignore")

MIN_PSNR = 45.0
LOSSLESS = {"1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70"}


def our_decode(frames_tool, path, ds, tmp, turbo=False):
    out = os.path.join(tmp, "ours.raw")
    nframes = int(getattr(ds, "NumberOfFrames", 1) or 1)
    args = [frames_tool, path, out, str(ds.Rows), str(ds.Columns), str(ds.SamplesPerPixel),
            str(ds.BitsAllocated), str(ds.BitsStored), str(ds.PixelRepresentation), "0", str(nframes)]
    if turbo:
        args.append("turbo")
    r = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        return None, ["run failed: rc=%d %s" % (r.returncode, r.stderr.strip())]
    statuses = [line.split(" ", 2)[2].split("|")[0] for line in r.stdout.splitlines() if line.startswith("frame ")]
    with open(out, "rb") as f:
        return f.read(), statuses


def jpeg_files(root):
    for dirpath, _, names in os.walk(root):
        for name in sorted(names):
            path = os.path.join(dirpath, name)
            try:
                ds = pydicom.dcmread(path, stop_before_pixels=False)
                ts = str(ds.file_meta.TransferSyntaxUID)
            except Exception:
                continue
            if ts.startswith("1.2.840.10008.1.2.4.") and ts[20:] in ("50", "51", "57", "70") and "PixelData" in ds:
                yield path, ds, ts


def native_image(path, rows, cols, spp, bits, stored, samples):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.Modality = "OT"
    ds.ConversionType = "WSD"
    ds.PatientName = "Jpeg^Lossless"
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, spp
    ds.PhotometricInterpretation = "RGB" if spp == 3 else "MONOCHROME2"
    if spp == 3:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, stored, stored - 1, 0
    width = bits // 8
    ds.PixelData = b"".join(v.to_bytes(width, "little") for v in samples)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def generated_cases(tmp):
    """(name, path) of lossless files dcmcjpeg makes from images built here."""
    rng = random.Random(7)
    images = []
    rows, cols = 40, 52
    # 16 bits: noise, full-range extremes side by side (differences of 32768
    # and beyond, wrapping modulo 2^16) and a smooth ramp.
    samples = []
    for y in range(rows):
        for x in range(cols):
            if y % 5 == 0:
                samples.append(rng.choice((0, 65535, 32768, 32767)))
            elif x % 7 == 0:
                samples.append(0 if (x + y) % 2 else 65535)
            else:
                samples.append((y * 1000 + x * 37 + rng.randrange(64)) & 0xFFFF)
    images.append(("u16", 1, 16, 16, samples))
    images.append(("u12", 1, 16, 12, [rng.randrange(4096) if rng.random() < 0.3 else (x * 60) % 4096
                                      for x in range(rows * cols)]))
    images.append(("rgb8", 3, 8, 8, [rng.randrange(256) if rng.random() < 0.2 else (i // 3 * 5 + i % 3 * 80) % 256
                                     for i in range(rows * cols * 3)]))
    for name, spp, bits, stored, samples in images:
        native = os.path.join(tmp, name + ".dcm")
        native_image(native, rows, cols, spp, bits, stored, samples)
        for sv in range(1, 8):
            for pt in (0, 3):
                out = os.path.join(tmp, "%s_sv%d_pt%d.dcm" % (name, sv, pt))
                r = subprocess.run(["dcmcjpeg", "+el", "+sv", str(sv), "+pt", str(pt), native, out],
                                   capture_output=True, timeout=60)
                if r.returncode == 0:
                    yield os.path.basename(out), out
                else:
                    yield os.path.basename(out), None


def check_lossless(frames_tool, path, ds, rel, tmp, failures):
    ours, statuses = our_decode(frames_tool, path, ds, tmp)
    peers = {tool: peer_file(tool, path, tmp) for tool in ("dcmdjpeg", "gdcmconv")}
    if ours is None or any(s != "ok" for s in statuses):
        failures.append("%s: our decode: %s" % (rel, statuses))
        return
    agree = [tool for tool, data in peers.items() if data == ours]
    decoded = [tool for tool, data in peers.items() if data is not None]
    same_peers = len(decoded) == 2 and peers["dcmdjpeg"] == peers["gdcmconv"]
    if not decoded:
        print("%s: no peer decodes it; ours ok" % rel)
    elif not agree or (same_peers and len(agree) != 2):
        failures.append("%s: differs from %s" % (rel, ", ".join(decoded)))
    else:
        print("%s: %d frame(s) identical to %s" % (rel, len(statuses), ", ".join(agree)))


def check_lossy(frames_tool, path, ds, rel, tmp, failures):
    """Within MIN_PSNR of the closer peer: IJG's integer IDCT, GDCM's and
    ours round differently (and DCMTK's and GDCM's 12-bit decodes differ
    from each other), so a sample may be off by a few units; a decoding
    fault (a wrong block, table or upsampling) costs far more than that."""
    ours, statuses = our_decode(frames_tool, path, ds, tmp)
    if ours is None or any(s != "ok" for s in statuses):
        failures.append("%s: our decode: %s" % (rel, statuses))
        return
    scores = {}
    for tool in ("dcmdjpeg", "gdcmconv"):
        data = peer_file(tool, path, tmp)
        if data is not None:
            scores[tool] = psnr(data, ours, layout_of(ds)) if len(data) == len(ours) else None
    text = ", ".join("%s %.1f dB" % (t, v) for t, v in scores.items() if v is not None)
    good = [v for v in scores.values() if v is not None]
    if not scores:
        print("%s: no peer decodes it; ours ok" % rel)
    elif not good or max(good) < MIN_PSNR:
        failures.append("%s: PSNR %s" % (rel, text or "sizes differ"))
    else:
        print("%s: %d frame(s), PSNR against %s" % (rel, len(statuses), text))
    if int(ds.BitsAllocated) != 8:
        return
    # 8 bits: the libjpeg-turbo wrapper runs the IJG algorithms DCMTK's copy
    # runs (integer IDCT, triangle upsampling), so it matches dcmdjpeg
    # byte for byte; and our own decoder stays within MIN_PSNR of it.
    turbo, statuses = our_decode(frames_tool, path, ds, tmp, turbo=True)
    if turbo is None or any(s != "ok" for s in statuses):
        failures.append("%s: libjpeg-turbo decode: %s" % (rel, statuses))
        return
    dcmtk = peer_file("dcmdjpeg", path, tmp)
    against_dcmtk = psnr(dcmtk, turbo, layout_of(ds)) if dcmtk is not None and len(dcmtk) == len(turbo) else None
    against_ours = psnr(turbo, ours, layout_of(ds)) if len(turbo) == len(ours) else 0.0
    if (dcmtk is not None and turbo != dcmtk) or against_ours < MIN_PSNR:
        failures.append("%s: libjpeg-turbo PSNR against dcmdjpeg %s, ours %.1f dB" % (rel, against_dcmtk, against_ours))
    else:
        print("%s: libjpeg-turbo against dcmdjpeg %s dB, ours %.1f dB" % (rel, against_dcmtk, against_ours))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", required=True)
    ap.add_argument("data")
    args = ap.parse_args()
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as tmp:
        for path, ds, ts in jpeg_files(args.data):
            rel = os.path.relpath(path, args.data)
            checked += 1
            if "derived-fuzz" in rel:
                continue  # damaged on purpose: the unit tests and the fuzz target take these
            if ts in LOSSLESS:
                check_lossless(args.frames, path, ds, rel, tmp, failures)
            else:
                check_lossy(args.frames, path, ds, rel, tmp, failures)
        for name, path in generated_cases(tmp):
            if path is None:
                failures.append("%s: dcmcjpeg failed" % name)
                continue
            checked += 1
            check_lossless(args.frames, path, pydicom.dcmread(path), name, tmp, failures)
        # A real progressive stream (dcmcjpeg +ep) is refused as unsupported.
        native = os.path.join(tmp, "rgb8.dcm")
        progressive = os.path.join(tmp, "progressive.dcm")
        if subprocess.run(["dcmcjpeg", "+ep", native, progressive], capture_output=True).returncode != 0:
            failures.append("dcmcjpeg +ep failed")
        else:
            checked += 1
            ds = pydicom.dcmread(progressive)
            _, statuses = our_decode(args.frames, progressive, ds, tmp)
            turbo, turbo_statuses = our_decode(args.frames, progressive, ds, tmp, turbo=True)
            dcmtk = peer_file("dcmdjpeg", progressive, tmp)
            if statuses != ["compression feature is not supported"]:
                failures.append("progressive: %s" % statuses)
            elif turbo_statuses != ["ok"] or turbo != dcmtk:
                failures.append("progressive through libjpeg-turbo: %s, %s dcmdjpeg's"
                                % (turbo_statuses, "equal to" if turbo == dcmtk else "not"))
            else:
                print("progressive (dcmcjpeg +ep): ours unsupported; libjpeg-turbo's identical to dcmdjpeg")
    for f in failures:
        print("FAIL " + f)
    if checked == 0:
        print("FAIL no JPEG fixture found")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
