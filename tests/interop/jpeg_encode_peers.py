#!/usr/bin/python3
"""Our JPEG encoders against DCMTK's and GDCM's decoders on fixture frames.

    jpeg_encode_peers.py --encoder JPEG_ENCODE_FRAMES DATA_DIR [--speed]

The first frame of each source fixture is read as native samples (dcmconv,
dcmdrle or dcmdjpeg decode it), encoded by jpeg_encode_frames, wrapped in a
DICOM file of the matching transfer syntax (pydicom's encapsulate), and
decoded by dcmdjpeg and gdcmconv --raw. Lossless streams (every predictor)
must give back the stored samples byte for byte: the low Bits Stored bits of
every sample (signed samples coded as stored; a peer's sign extension above
Bits Stored is not compared). Lossy streams at IJG quality 90 must come
within MIN_PSNR of the input in both peers' decodes; YCbCr decodes are taken
back to RGB by the JFIF equations first; for colour the bound is the PSNR
of dcmcjpeg's own encode with the same settings less 0.5 dB, where that is
lower (see dcmtk_lossy_psnr). Lossless SV1 stream sizes are
compared with dcmcjpeg +e1 on the same input: ours must not be larger.
With --speed, encode speeds on the 512 x 512 16-bit and RGB sources are
printed.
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
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.dont_write_bytecode = True  # the shared module stays uncompiled in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_pixels import frame_bytes, interleaved, peer_native  # noqa: E402

warnings.filterwarnings("ignore")

# At quality 90 (quantisers about a fifth of Annex K's) smooth medical
# frames keep 40 dB and more; the bound is over Bits Stored's range.
MIN_PSNR = 40.0
PEERS = ("dcmdjpeg", "gdcmconv")
TS_BASELINE, TS_EXTENDED = "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51"
TS_LOSSLESS, TS_SV1 = "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70"

# (fixture, the peer that gives its native samples)
SOURCES = [
    ("nema-wg04/compsamples_refanddir/IMAGES/REF/CT1_UNC", "dcmconv"),      # 512x512 16-bit signed
    ("pydicom/test_files/CT_small.dcm", "dcmconv"),                         # signed 16
    ("pydicom/test_files/MR_small.dcm", "dcmconv"),                         # signed 16
    ("nema-wg04/compsamples_jpeg/IMAGES/JPLY/MR1_JPLY", "dcmdjpeg"),        # 12-bit
    ("peer-generated/jpeg-lossless-57/vlut_04_8bit_jpll57_sv7.dcm", "dcmdjpeg"),  # 8-bit gray
    ("dcm4che/YBR_FULL-RLE.dcm", "dcmdrle"),                                # 640x480 colour, planar
    ("pydicom/test_files/ExplVR_BigEnd.dcm", "dcmconv"),                    # RGB big endian
]


def source_frame(path, tool, tmp):
    got = peer_native(tool, path, tmp)
    if got is None:
        return None
    lay, data = got
    return lay, data[:frame_bytes(lay)]


def encode(encoder, frame, lay, tmp, mode, p1, p2, repeat=None):
    raw, out = os.path.join(tmp, "frame.raw"), os.path.join(tmp, "frame.jpg")
    with open(raw, "wb") as f:
        f.write(frame)
    args = [encoder, raw, out, str(lay["rows"]), str(lay["columns"]), str(lay["spp"]), str(lay["bits"]),
            str(lay["stored"]), str(lay["signed"]), str(lay["planar"]), mode, str(p1), str(p2)]
    if repeat:
        args.append(str(repeat))
    r = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        return None, r.stdout.strip() + r.stderr.strip()
    with open(out, "rb") as f:
        return f.read(), r.stdout


def wrap(stream, lay, ts, photometric, path, lossy):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ts
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = lay["rows"], lay["columns"]
    ds.SamplesPerPixel = lay["spp"]
    if lay["spp"] > 1:
        ds.PlanarConfiguration = 0
    ds.PhotometricInterpretation = photometric
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = lay["bits"], lay["stored"], lay["stored"] - 1
    ds.PixelRepresentation = lay["signed"]
    if lossy:
        ds.LossyImageCompression = "01"
    ds.PixelData = encapsulate([stream])
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def samples(data, lay):
    dtype = np.uint16 if lay["bits"] == 16 else np.uint8
    return np.frombuffer(data[:frame_bytes(lay)], dtype=dtype).astype(np.int64)


def stored_bits(data, lay):
    return samples(data, lay) & ((1 << lay["stored"]) - 1)


def to_rgb(values, lay):
    """JFIF YCbCr (interleaved) to RGB, rounded and clipped."""
    top = (1 << lay["stored"]) - 1
    center = 1 << (lay["stored"] - 1) if lay["bits"] == 16 else 128
    v = values.reshape(-1, 3).astype(np.float64)
    y, cb, cr = v[:, 0], v[:, 1] - center, v[:, 2] - center
    rgb = np.stack([y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb], axis=1)
    return np.clip(np.rint(rgb), 0, top).reshape(-1)


def psnr(a, b, lay):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    peak = (1 << lay["stored"]) - 1
    return float("inf") if mse == 0 else float(10 * np.log10(peak * peak / mse))


def peer_decodes(path, tmp):
    """peer -> (layout, interleaved samples) or None when the peer fails."""
    out = {}
    for peer in PEERS:
        got = peer_native(peer, path, tmp)
        if got is None:
            out[peer] = None
            continue
        lay, data = got
        out[peer] = (lay, interleaved(data, lay, 1))
    return out


def fragment_size(path):
    ds = pydicom.dcmread(path)
    return len(next(generate_pixel_data_frame(ds.PixelData, 1)))


def dcmtk_sv1_size(native_path, tmp):
    out = os.path.join(tmp, "dcmcjpeg.dcm")
    r = subprocess.run(["dcmcjpeg", "+e1", native_path, out], capture_output=True, timeout=120)
    return fragment_size(out) if r.returncode == 0 else None


def dcmtk_lossy_psnr(native_path, mode, colour, want, lay, tmp):
    """PSNR of dcmcjpeg's own encode of the source with the same process,
    quality and colour coding, as dcmdjpeg decodes it: colour frames with
    sharp edges (ultrasound overlays) lose more than 40 dB in YCbCr and
    chroma subsampling whoever codes them, so there the bound is DCMTK's."""
    out = os.path.join(tmp, "dcmcjpeg-lossy.dcm")
    args = ["dcmcjpeg", "+eb" if mode == "turbo" else "+ee", "+q", "90"]
    args += {"rgb": ["+cr"], "ybr": ["+cy", "+s4"], "ybr422": ["+cy", "+s2"]}[colour]
    r = subprocess.run(args + [native_path, out], capture_output=True, timeout=120)
    if r.returncode != 0:
        return None
    got = peer_native("dcmdjpeg", out, tmp)
    if got is None:
        return None
    play, data = got
    values = stored_bits(interleaved(data, play, 1), lay)
    if play["photometric"].startswith("YBR"):
        values = to_rgb(values, lay)
    return psnr(want, values, lay) if len(values) == len(want) else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--encoder", required=True)
    ap.add_argument("--speed", action="store_true")
    ap.add_argument("data")
    args = ap.parse_args()
    failures, checks, sizes, speeds = [], 0, [], []
    with tempfile.TemporaryDirectory() as tmp:
        for rel, tool in SOURCES:
            got = source_frame(os.path.join(args.data, rel), tool, tmp)
            if got is None:
                failures.append("%s: %s cannot read the source" % (rel, tool))
                continue
            lay, frame = got
            lay = dict(lay, frames=1)
            colour = lay["spp"] == 3
            if colour:  # our encoders take interleaved RGB (or planar) as it stands
                frame = interleaved(frame, lay, 1)
                lay["planar"] = 0
            expected = stored_bits(frame, lay)
            # The native source as one file, for dcmcjpeg.
            native = os.path.join(tmp, "native.dcm")
            wrap_native(frame, lay, native, "RGB" if colour else "MONOCHROME2")

            cases = [("lossless", sv, 0) for sv in range(1, 8)] + [("lossless", 1, 2)]
            if colour:
                cases += [(m, 90, c) for m in ("turbo", "dct") for c in ("rgb", "ybr", "ybr422")]
            elif lay["bits"] == 8 or lay["stored"] <= 12:
                cases += [("dct", 90, "gray")] + ([("turbo", 90, "gray")] if lay["bits"] == 8 else [])
            for mode, p1, p2 in cases:
                name = "%s %s %s %s" % (rel, mode, p1, p2)
                stream, _ = encode(args.encoder, frame, lay, tmp, mode, p1, p2)
                if stream is None:
                    failures.append("%s: encoder refused: %s" % (name, _))
                    continue
                lossy = mode != "lossless"
                if lossy:
                    ts = TS_BASELINE if mode == "turbo" else TS_EXTENDED
                    photometric = {"gray": "MONOCHROME2", "rgb": "RGB", "ybr": "YBR_FULL",
                                   "ybr422": "YBR_FULL_422"}[p2]
                else:
                    ts = TS_SV1 if p1 == 1 else TS_LOSSLESS
                    photometric = "RGB" if colour else "MONOCHROME2"
                path = os.path.join(tmp, "ours.dcm")
                wrap(stream, lay, ts, photometric, path, lossy)
                want = expected >> p2 << p2 if mode == "lossless" else expected
                for peer, decoded in peer_decodes(path, tmp).items():
                    checks += 1
                    if decoded is None:
                        failures.append("%s: %s cannot decode it" % (name, peer))
                        continue
                    play, data = decoded
                    values = stored_bits(data, lay)
                    if len(values) != len(want):
                        failures.append("%s: %s gave %d samples, not %d" % (name, peer, len(values), len(want)))
                        continue
                    if not lossy:
                        if not np.array_equal(values, want):
                            bad = int(np.count_nonzero(values != want))
                            failures.append("%s: %s differs in %d samples" % (name, peer, bad))
                        continue
                    if play["photometric"].startswith("YBR"):
                        values = to_rgb(values, lay)
                    quality = psnr(want, values, lay)
                    bound = MIN_PSNR
                    if colour:
                        reference = dcmtk_lossy_psnr(native, mode, p2, want, lay, tmp)
                        if reference is None:
                            failures.append("%s: dcmcjpeg cannot encode the source" % name)
                            continue
                        bound = min(MIN_PSNR, reference - 0.5)
                    if quality < bound:
                        failures.append("%s: %s decodes at %.1f dB, under %.1f" % (name, peer, quality, bound))
                if mode == "lossless" and p1 == 1 and p2 == 0:
                    theirs = dcmtk_sv1_size(native, tmp)
                    sizes.append((rel, len(stream), theirs))
                    if theirs is None:
                        failures.append("%s: dcmcjpeg +e1 failed" % rel)
                    elif len(stream) > theirs:
                        failures.append("%s: our SV1 stream %d bytes, dcmcjpeg's %d" % (rel, len(stream), theirs))
            if args.speed and (lay["rows"] == 512 and lay["columns"] == 512 or colour and lay["rows"] >= 480):
                bench, blay = frame, lay
                if colour and lay["rows"] != 512:
                    # The ultrasound frame cropped and its rows repeated to 512 x 512.
                    img = np.frombuffer(frame, dtype=np.uint8).reshape(lay["rows"], lay["columns"], 3)
                    img = np.concatenate([img, img])[:512, :512]
                    bench, blay = np.ascontiguousarray(img).tobytes(), dict(lay, rows=512, columns=512)
                for mode, p1, p2 in cases:
                    if mode == "lossless" and (p1 != 1 or p2 != 0):
                        continue
                    _, out = encode(args.encoder, bench, blay, tmp, mode, p1, p2, repeat=20)
                    speeds.append("%s %dx%dx%d %d-bit %s %s: %s" % (rel, blay["rows"], blay["columns"], blay["spp"],
                                                                   blay["bits"], mode, p2,
                                                                   out.split("MB/s")[-1].strip()))
    for rel, ours, theirs in sizes:
        print("size SV1 %s: ours %d, dcmcjpeg +e1 %s" % (rel, ours, theirs))
    for line in speeds:
        print("speed MB/s", line)
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (checks - len(failures), len(failures)))
    return 1 if failures or checks == 0 else 0


def wrap_native(frame, lay, path, photometric):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = lay["rows"], lay["columns"]
    ds.SamplesPerPixel = lay["spp"]
    if lay["spp"] > 1:
        ds.PlanarConfiguration = 0
    ds.PhotometricInterpretation = photometric
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = lay["bits"], lay["stored"], lay["stored"] - 1
    ds.PixelRepresentation = lay["signed"]
    ds.PixelData = frame
    ds["PixelData"].VR = "OW" if lay["bits"] == 16 else "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    sys.exit(main())
