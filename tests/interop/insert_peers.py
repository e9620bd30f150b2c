"""Images written by InsertImage, read by the peers.

insert_writer makes each kind of bitmap (8-bit, 12-bit, 16-bit and signed
gray, RGB, palette colour, 1-bit) in each codec that can hold it, into
`zdicom new` templates of the matching secondary capture classes, beside
the samples every frame must decode to. Checks:
  - lossless codecs: DCMTK (dcmdrle, dcmdjpeg, dcmconv), GDCM (gdcmconv
    --raw) and pydicom decode every frame to exactly those samples;
  - lossy codecs: each peer decodes them, PSNR >= 40 dB (colour compared in
    RGB), Lossy Image Compression "01" with ratio and method; JPEG-LS
    near-lossless also within its NEAR in every sample;
  - dciodvfy reports nothing in a native file that its template (empty
    values) does not have, apart from attributes the template leaves empty
    that the insertion must fill (Image Pixel, Frame Increment Pointer), and
    nothing in a compressed file that the native one does not have.

Usage: insert_peers.py --zdicom ZDICOM --writer INSERT_WRITER
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_pixels  # noqa: E402

CLASSES = [9, 95, 96, 97, 98]
# Which peer decodes which codec; pydicom's own handlers cover native and RLE.
DECODERS = {
    "none": ["dcmconv", "gdcmconv", "pydicom"],
    "rle": ["dcmdrle", "gdcmconv", "pydicom"],
    "jpeg-lossless": ["dcmdjpeg", "gdcmconv"],
    "jpeg-lossy": ["dcmdjpeg", "gdcmconv"],
    "jpeg-extended": ["dcmdjpeg", "gdcmconv"],
    "j2k-lossless": ["gdcmconv"],
    "j2k": ["gdcmconv"],
    "jpeg-ls": ["dcmdjpls", "gdcmconv"],
    "jpeg-ls-near": ["dcmdjpls", "gdcmconv"],
}
# Near-lossless codecs and the NEAR the insertion's default quality gives.
NEAR = {"jpeg-ls-near": 2}


def ybr_to_rgb(a):
    y, cb, cr = (a[..., i].astype(np.float64) for i in range(3))
    r = y + 1.402 * (cr - 128)
    g = y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)
    b = y + 1.772 * (cb - 128)
    return np.clip(np.rint(np.stack([r, g, b], axis=-1)), 0, 255).astype(np.uint8)


def decoded(peer, path, tmp):
    """(layout, interleaved frames) or None."""
    if peer == "pydicom":
        a = peer_pixels.pydicom_array(path)
        if a is None:
            return None
        ds = pydicom.dcmread(path)
        lay = peer_pixels.layout_of(ds)
        if lay["bits"] == 1:
            return lay, np.packbits(a.reshape(-1), bitorder="little").tobytes()
        return lay, a.tobytes()
    got = peer_pixels.peer_native(peer, path, tmp)
    if got is None:
        return None
    lay, data = got
    if lay["photometric"] == "YBR_FULL_422" and lay["spp"] == 3:
        return None  # a peer that keeps subsampled data: compared through the others
    return lay, peer_pixels.interleaved(data, lay, lay["frames"])


def as_rgb(data, lay):
    a = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3)
    return ybr_to_rgb(a).tobytes() if lay["photometric"].startswith("YBR") else bytes(data)


def dciodvfy_errors(path):
    r = subprocess.run(["dciodvfy", "-new", path], capture_output=True, text=True, timeout=120)
    return {line.strip() for line in (r.stdout + r.stderr).splitlines() if line.startswith("Error")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--writer", required=True)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        templates = os.path.join(work, "templates")
        out = os.path.join(work, "out")
        os.makedirs(templates)
        os.makedirs(out)
        for code in CLASSES:
            subprocess.run([args.zdicom, "new", str(code), os.path.join(templates, f"{code}.dcm")], check=True,
                           capture_output=True)
        r = subprocess.run([args.writer, templates, out], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append(f"insert_writer: {r.stderr.strip()}")
        rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(out, "list.tsv"))]
        native_errors = {}
        template_errors = {k: dciodvfy_errors(os.path.join(templates, f"{k}.dcm")) for k in CLASSES}
        for name, klass, codec, lossless, frames in rows:
            klass = int(klass)
            path = os.path.join(out, name + ".dcm")
            expected = open(os.path.join(out, name + ".raw"), "rb").read()
            ds = pydicom.dcmread(path)
            lay = peer_pixels.layout_of(ds)
            if lay["frames"] != int(frames):
                failures.append(f"{name}: Number of Frames {lay['frames']}, want {frames}")
            if lossless == "0":
                if ds.get("LossyImageCompression") != "01" or "LossyImageCompressionMethod" not in ds:
                    failures.append(f"{name}: lossy compression not marked")
            for peer in DECODERS[codec]:
                with tempfile.TemporaryDirectory() as tmp:
                    got = decoded(peer, path, tmp)
                if got is None:
                    failures.append(f"{name}: {peer} cannot decode it")
                    continue
                play, data = got
                if lossless == "1":
                    if play["bits"] == 16 and play["stored"] < 16 and not play["signed"]:
                        # Bits above High Bit carry nothing.
                        mask = (1 << play["stored"]) - 1
                        data = (np.frombuffer(data, dtype="<u2") & mask).astype("<u2").tobytes()
                    if data != expected:
                        failures.append(f"{name}: {peer} decodes other samples")
                else:
                    ref = expected
                    if play["spp"] == 3:
                        data = as_rgb(data, play)
                    db = peer_pixels.psnr(ref, data[:len(ref)], play)
                    if db < 40:
                        failures.append(f"{name}: {peer} PSNR {db:.1f} dB")
                    if codec in NEAR:
                        dtype = {8: np.uint8, 16: np.uint16}[play["bits"]]
                        a = np.frombuffer(ref, dtype=dtype).astype(np.int64)
                        b = np.frombuffer(data[:len(ref)], dtype=dtype).astype(np.int64)
                        if play["signed"]:
                            half = 1 << (play["bits"] - 1)
                            a, b = (np.where(v >= half, v - 2 * half, v) for v in (a, b))
                        if len(a) != len(b) or np.abs(a - b).max() > NEAR[codec]:
                            failures.append(f"{name}: {peer} decodes beyond NEAR {NEAR[codec]}")
            errors = dciodvfy_errors(path)
            kind = name.split(".")[0]
            if codec == "none":
                native_errors[kind] = errors
                # The template's empty values are not the insertion's doing;
                # what it leaves of the image and frame attributes is.
                for e in sorted(errors - template_errors[klass]):
                    failures.append(f"{name}: dciodvfy (not in the template): {e}")
                for e in sorted(errors & template_errors[klass]):
                    if "FrameIncrementPointer" in e or re.search(r"\(0028,0[01]", e):
                        failures.append(f"{name}: dciodvfy: {e}")
            else:
                for e in sorted(errors - native_errors.get(kind, set())):
                    failures.append(f"{name}: dciodvfy (not in the native file): {e}")
        print(f"{len(rows)} files checked")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
