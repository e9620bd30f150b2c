#!/usr/bin/python3
"""Our JPEG 2000 encoder's codestreams decoded by GDCM.

    j2k_encode_peers.py --frames J2K_ENCODE_FRAMES DATA_DIR

Native fixture frames (8-, 12- and 16-bit grey, signed and unsigned, a
multi-frame file, 8-bit RGB in both planar configurations, odd sizes) are
encoded by j2k_encode_frames, wrapped by pydicom (1.2.840.10008.1.2.4.90
lossless, .91 lossy; YBR_RCT / YBR_ICT with the colour transform) and decoded
by gdcmconv --raw, whose output pydicom reads:

  * lossless frames must give the original samples byte for byte;
  * lossy frames at ratio 10 must reach 40 dB PSNR (over Bits Stored's
    range) and be no larger than a tenth of the native size plus 10 % (a
    frame that holds less comes out smaller); frames under 4 KiB, where the
    codestream's headers alone pass the budget, only have to decode;
  * each component's SIZ entry must be signed exactly where gdcmconv --j2k
    makes it signed (both code the samples as stored, signed for pixel
    representation 1), with Bits Stored as its precision (GDCM writes Bits
    Allocated for 12-of-16-bit data; both decode to the same samples).

Our lossless sizes are printed next to gdcmconv --j2k's for the same input.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import generate_uid

sys.dont_write_bytecode = True  # the shared module stays uncompiled in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_pixels import TIMEOUT, frame_bytes, interleaved, layout_of, peer_file, psnr  # noqa: E402

warnings.filterwarnings("ignore")

J2K_LOSSLESS = "1.2.840.10008.1.2.4.90"
J2K = "1.2.840.10008.1.2.4.91"
# A fixture's samples shifted right by 4 bits and stored as 12-bit signed
# (sign-extended to 16 bits): signed data narrower than its cells.
NARROWED = " >> 4"
FIXTURES = [
    "nema-wg04/compsamples_refanddir/IMAGES/REF/CT1_UNC",  # 512 x 512, 16-bit signed
    "pydicom/test_files/MR_small.dcm",                     # 16-bit signed
    "pydicom/test_files/MR_small.dcm" + NARROWED,          # 12-bit signed, made from it
    "pydicom/test_files/examples_overlay.dcm",             # 12 of 16 bits
    "pydicom/test_files/dicomdirtests/77654033/CR1/6154",  # 12 of 16 bits, 16 x 16
    "dcm4che/NM-MONO2-16-13x-heart",                       # 13 frames
    "pydicom-data/vlut_04.dcm",                            # 8-bit grey
    "debian/octave-dicom/simple-test.dcm",                 # 8-bit, 10 x 5
    "pydicom-data/SC_rgb.dcm",                             # 8-bit RGB
    "pydicom/test_files/SC_rgb_small_odd.dcm",             # 3 x 3 RGB
]
LOSSY_PSNR = 40.0
RATIO = 10.0
SMALL_FRAME = 4096


def encode(tool, mode, native, lay, transform, tmp):
    """Our codestreams of every frame, and the encoder's report lines."""
    raw = os.path.join(tmp, "native.raw")
    out = os.path.join(tmp, "streams.bin")
    with open(raw, "wb") as f:
        f.write(native)
    args = [tool, mode, raw, out] + [str(lay[k]) for k in
                                     ("rows", "columns", "spp", "bits", "stored", "signed", "planar", "frames")]
    args += ["1" if transform else "0", str(RATIO)]
    r = subprocess.run(args, capture_output=True, text=True, timeout=TIMEOUT)
    if r.returncode < 0:
        raise RuntimeError(f"j2k_encode_frames crashed: signal {-r.returncode}")
    lines = [line.split(" ", 4) for line in r.stdout.splitlines() if line.startswith("frame ")]
    streams = []
    with open(out, "rb") as f:
        blob = f.read()
    at = 0
    while at < len(blob):
        (length,) = struct.unpack_from("<I", blob, at)
        streams.append(blob[at + 4:at + 4 + length])
        at += 4 + length
    return streams, lines


def wrap(streams, lay, ts, photometric, path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ts
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = lay["rows"], lay["columns"]
    ds.SamplesPerPixel = lay["spp"]
    ds.PhotometricInterpretation = photometric
    if lay["spp"] == 3:
        ds.PlanarConfiguration = 0  # PS3.5 8.2.4: JPEG 2000 frames say 0
    ds.BitsAllocated = lay["bits"]
    ds.BitsStored = lay["stored"]
    ds.HighBit = lay["stored"] - 1
    ds.PixelRepresentation = lay["signed"]
    ds.NumberOfFrames = len(streams)
    if ts == J2K:
        ds.LossyImageCompression = "01"
    ds.PixelData = encapsulate(streams)
    ds["PixelData"].is_undefined_length = True
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def siz_components(stream):
    """(Ssiz, XRsiz, YRsiz) of each component in a codestream's SIZ marker."""
    if stream[:4] != b"\xff\x4f\xff\x51":
        return None
    (count,) = struct.unpack_from(">H", stream, 40)  # Csiz, after SOC, SIZ's marker and 36 bytes
    return [tuple(stream[42 + 3 * c:45 + 3 * c]) for c in range(count)]


def gdcm_streams(path, tmp):
    """The codestreams gdcmconv --j2k makes of PATH, or None."""
    out = os.path.join(tmp, "gdcm_j2k.dcm")
    r = subprocess.run(["gdcmconv", "--j2k", path, out], capture_output=True, timeout=TIMEOUT)
    if r.returncode != 0:
        return None
    ds = pydicom.dcmread(out)
    return list(generate_pixel_data_frame(ds.PixelData, nr_frames=layout_of(ds)["frames"]))


def narrowed(ds, path, tmp):
    """The file with 12-bit signed samples, each the original >> 4."""
    samples = np.frombuffer(bytes(ds.PixelData)[:frame_bytes(layout_of(ds))], dtype="<i2") >> 4
    ds.PixelData = samples.astype("<i2").tobytes()
    ds.BitsStored, ds.HighBit = 12, 11
    out = os.path.join(tmp, "narrowed.dcm")
    ds.save_as(out, write_like_original=False)
    return out


def check(tool, data, name, tmp, failures):
    path = os.path.join(data, name.replace(NARROWED, ""))
    ds = pydicom.dcmread(path)
    if name.endswith(NARROWED):
        path = narrowed(ds, path, tmp)
        ds = pydicom.dcmread(path)
    lay = layout_of(ds)
    native = bytes(ds.PixelData)[:frame_bytes(lay) * lay["frames"]]
    want = interleaved(native, lay, lay["frames"])
    colour = lay["spp"] == 3
    gdcm = gdcm_streams(path, tmp)
    gdcm_size = sum(len(s) for s in gdcm) if gdcm else None

    runs = [("lossless", False), ("lossy", False)]
    if colour:
        runs += [("lossless", True), ("lossy", True)]
    for mode, transform in runs:
        label = f"{name} {mode}{' +mct' if transform else ''}"
        streams, lines = encode(tool, mode, native, lay, transform, tmp)
        if len(streams) != lay["frames"] or any(line[2] != "ok" for line in lines):
            failures.append(f"{label}: encoder gave {[line[2:] for line in lines]}")
            print(f"{label:70} FAIL encode")
            continue
        ours = sum(len(s) for s in streams)
        ts = J2K_LOSSLESS if mode == "lossless" else J2K
        photometric = lay["photometric"]
        if transform:
            photometric = "YBR_RCT" if mode == "lossless" else "YBR_ICT"
        out = os.path.join(tmp, "ours.dcm")
        wrap(streams, lay, ts, photometric, out)
        got = peer_file("gdcmconv", out, tmp)
        if got is None or len(got) < len(want):
            failures.append(f"{label}: gdcmconv --raw cannot decode our stream")
            print(f"{label:70} FAIL gdcm refuses")
            continue
        got = got[:len(want)]
        verdict = ""
        if mode == "lossless":
            if got != want:
                failures.append(f"{label}: GDCM decodes our stream to other samples")
            verdict = "GDCM identical" if got == want else "GDCM DIFFERS"
            if gdcm_size and not transform:
                verdict += f"; {ours} bytes, gdcmconv --j2k {gdcm_size} ({ours / gdcm_size:.3f})"
        else:
            value = psnr(want, got, lay)
            ratio = len(native) / ours
            small = frame_bytes(lay) < SMALL_FRAME
            if not small and value < LOSSY_PSNR:
                failures.append(f"{label}: PSNR {value:.1f} dB against the original")
            if not small and ratio < 0.9 * RATIO:
                failures.append(f"{label}: ratio {ratio:.2f}, the budget is 1:{RATIO}")
            verdict = f"GDCM PSNR {value:.1f} dB, ratio {ratio:.2f}" + (" (small frame)" if small else "")
        # Signed as GDCM codes it, Bits Stored of precision.
        mine = siz_components(streams[0])
        if [c[0] >> 7 for c in mine] != [lay["signed"]] * lay["spp"] or \
                [(c[0] & 0x7F) + 1 for c in mine] != [lay["stored"]] * lay["spp"]:
            failures.append(f"{label}: Ssiz {[c[0] for c in mine]} for Bits Stored {lay['stored']}")
        theirs = siz_components(gdcm[0]) if gdcm else None
        if theirs is not None and [c[0] >> 7 for c in theirs] != [c[0] >> 7 for c in mine]:
            failures.append(f"{label}: Ssiz {[c[0] for c in mine]}, GDCM writes {[c[0] for c in theirs]}")
        verdict += f"; Ssiz {mine[0][0]:#04x}" + ("" if theirs is None else f" (GDCM {theirs[0][0]:#04x})")
        micros = sum(int(line[4].split(" ")[0]) for line in lines)
        if micros > 0:
            verdict += f"; {len(native) / micros:.1f} MB/s"
        print(f"{label:70} {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in FIXTURES:
            try:
                check(args.frames, args.data, name, tmp, failures)
            except RuntimeError as e:
                failures.append(f"{name}: {e}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(FIXTURES)} files; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
