#!/usr/bin/python3
"""`zdicom convert --ts` on every image fixture, checked by the peers.

    convert_peers.py --zdicom ZDICOM DATA_DIR

The fixtures are those extract_peers.py requires us to decode (same
selection, same reviewed DECISIONS; files damaged on purpose and the
unreadable Number of Frames are left out). Their reference samples are the
agreeing peers' (extract_peers.py's rules), or for a lossy source our own
decode (the one the transcoder starts from, held to the peers there). Each
file is converted to every target below:

  lossless targets: the output declares the source's Rows, Columns, bits,
      Pixel Representation and photometric (RGB coded as YBR_RCT in JPEG 2000
      lossless; compressed YBR_FULL_422 decodes to YBR_FULL); DCMTK and GDCM
      (and pydicom for native) decode it to the reference samples (native
      and RLE bit for bit, compressed ones in their Bits Stored); a native
      output's own pixel data is byte for byte the reference; dciodvfy
      reports no error line the source does not have (or one ACCEPTED names);
  lossy targets: marked lossy with ratio and method (8-bit samples of JPEG
      in 8-bit cells, as DCMTK writes them); the peers decode it
      within MIN_PSNR of the reference (colour compared in RGB), or the bound
      LOSSY_BOUNDS gives a file; JPEG-LS near-lossless (the default NEAR of
      2) within NEAR of the reference in every stored sample;
  refusals (see `refusal`): exit 1, a line naming the file and the error
      code, and no output file.

Reviewed tables, each failing the run when a row goes stale: ACCEPTED
(dciodvfy lines an output may add), PEER_FAULTS (a peer that misreads a
file's outputs), OVER_RANGE (references with bits above High Bit that are
not a sign extension: GDCM's decode is compared in Bits Stored) and
LOSSY_BOUNDS (files under MIN_PSNR, with why).

No sampling is needed: the largest fixture holds 0.5 MB of pixel data, so
every frame of every file is converted; files run two at a time (about
three minutes on two cores).
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.dont_write_bytecode = True  # the shared modules stay uncompiled in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import extract_peers as ep  # noqa: E402
from peer_pixels import frame_bytes, interleaved, layout_of, peer_native  # noqa: E402

import pydicom  # noqa: E402

MIN_PSNR = 40.0
CONVERT_TIMEOUT = 60

# name, transfer syntax, lossy, peers that decode it (pydicom: its own handlers)
TARGETS = [
    ("explicit", "1.2.840.10008.1.2.1", False, ("dcmconv", "gdcmconv", "pydicom")),
    ("implicit", "1.2.840.10008.1.2", False, ("dcmconv", "gdcmconv", "pydicom")),
    ("big-endian", "1.2.840.10008.1.2.2", False, ("dcmconv", "gdcmconv")),
    ("rle", "1.2.840.10008.1.2.5", False, ("dcmdrle", "gdcmconv", "pydicom")),
    ("jpeg-lossless-sv1", "1.2.840.10008.1.2.4.70", False, ("dcmdjpeg", "gdcmconv")),
    ("jpeg-lossless", "1.2.840.10008.1.2.4.57", False, ("dcmdjpeg", "gdcmconv")),
    ("j2k-lossless", "1.2.840.10008.1.2.4.90", False, ("gdcmconv",)),
    ("jpeg-baseline", "1.2.840.10008.1.2.4.50", True, ("dcmdjpeg", "gdcmconv")),
    ("jpeg-extended", "1.2.840.10008.1.2.4.51", True, ("dcmdjpeg", "gdcmconv")),
    ("j2k", "1.2.840.10008.1.2.4.91", True, ("gdcmconv",)),
    ("jpeg-ls", "1.2.840.10008.1.2.4.80", False, ("dcmdjpls", "gdcmconv")),
    ("jpeg-ls-near", "1.2.840.10008.1.2.4.81", True, ("dcmdjpls", "gdcmconv")),
]
# Near-lossless targets and the NEAR `zdicom convert` gives them by default.
NEAR = {"jpeg-ls-near": 2}
NATIVE_TARGETS = {"explicit", "implicit", "big-endian"}
METHOD = {"jpeg-baseline": "ISO_10918_1", "jpeg-extended": "ISO_10918_1", "j2k": "ISO_15444_1",
          "jpeg-ls-near": "ISO_14495_1"}

# Reviewed: file -> (targets, texts, why): the dciodvfy error lines our
# outputs of the file add, each holding one of the texts. A row that no
# longer matches what dciodvfy adds fails the run.
_NATIVE_AND_J2K = ("explicit", "implicit", "big-endian", "j2k-lossless")
ACCEPTED = {
    # The IOD enumerates YBR_FULL only for RLE and JPEG pixel data: decoded
    # colour keeps the photometric its samples are in.
    "dcm4che/YBR_FULL-RLE.dcm": (_NATIVE_AND_J2K + ("jpeg-ls",), ("<YBR_FULL> for value 1 of attribute <Photometric",),
                                 "native YBR_FULL from RLE"),
    "pydicom/test_files/examples_ybr_color.dcm": (
        _NATIVE_AND_J2K + ("rle", "jpeg-lossless-sv1", "jpeg-lossless", "jpeg-ls"),
        ("<YBR_FULL> for value 1 of attribute <Photometric", "<0> for value 1 of attribute <Planar Configuration>"),
        "JPEG 4:2:2 decoded to YBR_FULL, interleaved as decoded"),
    # dciodvfy does not inflate the deflated source, so it checks less of it.
    "pydicom/test_files/image_dfl.dcm": (_NATIVE_AND_J2K + ("rle", "jpeg-lossless-sv1", "jpeg-lossless", "jpeg-ls"),
                                         ("<Laterality> Module=<GeneralSeries>",), "deflated source"),
    # dciodvfy reads an empty sequence and VR errors of the big endian
    # output that it stops before in the source (same elements).
    "pydicom-data/bad_sequence.dcm": (("big-endian",), ("Bad Sequence number of Items", "Value Multiplicity"),
                                      "source's own bad sequence, seen further in big endian"),
    "pydicom/test_files/rtdose_1frame.dcm": (("rle",), ("invalid data values", "MediaStorageSOPInstanceUID",
                                                        "Missing attribute", "Value invalid for this VR"),
                                             "same elements; dciodvfy checks them only in the RLE file"),
}

# Reviewed: sources whose reference holds bits above High Bit that are not
# the samples' sign or zero extension; GDCM drops or extends them when it
# decodes our lossless output, so its decode is compared in Bits Stored. A
# row whose reference has no such bits fails the run.
OVER_RANGE = {
    "nema-wg04/compsamples_jpeg/IMAGES/JPLY/RG3_JPLY": "12-bit JPEG of 10-bit data: 8 samples decode to 1024",
    "pydicom-data/mlut_18.dcm": "signed 12-bit samples stored without sign extension",
    "pydicom/test_files/J2K_pixelrep_mismatch.dcm": "signed 13-bit samples decoded without sign extension",
    "pydicom-data/JLSL_16_15_1_1F.dcm": "signed 15-bit samples in a JPEG-LS stream of precision 16: bit 15 set",
}

# Reviewed: (file, peer) -> why that peer may refuse or misread our outputs
# of the file. A row whose peer reads every output rightly fails the run.
PEER_FAULTS = {
    # GDCM 3.0.21 orders the byte segments of 16/32-bit colour RLE wrongly
    # (extract_peers.py's DECISIONS too); it reads our other outputs.
    ("pydicom/test_files/SC_rgb_rle_16bit.dcm", "gdcmconv"): "GDCM's 16-bit RGB RLE segment order",
    ("pydicom/test_files/SC_rgb_rle_32bit.dcm", "gdcmconv"): "GDCM's 32-bit RGB RLE segment order",
    # gdcmconv --raw fails to write this file's pixel data, the source's too.
    ("pydicom-data/SC_rgb_expb_16bit_2frame.dcm", "gdcmconv"): "gdcmconv cannot write it, nor the source",
    # pydicom returns native 4:2:2 upsampled (extract_peers.py's DECISIONS).
    ("pydicom/test_files/SC_ybr_full_422_uncompressed.dcm", "pydicom"): "pydicom upsamples 4:2:2",
    # The source is a 2-frame image of the single-frame Secondary Capture
    # class (dciodvfy: Number of Frames is not in its IOD). GDCM decodes its
    # lossless outputs, but for a lossy one gdcmconv --raw recomputes the
    # SOP class and stops: "Cannot handle Multi Frame image in
    # SecondaryCaptureImageStorage". dcmcjpeg +eb's output of the same file
    # fails alike; dcmdjpeg and our decoder read ours.
    ("pydicom/test_files/SC_rgb_rle_2frame.dcm", "gdcmconv"): "GDCM's writer refuses lossy multi-frame SC",
    # The source has no preamble, and our outputs keep its form: pydicom's
    # pixel_array reads them only when forced.
    ("pydicom-data/JLSN_RGB_ILV0.dcm", "pydicom"): "no preamble, as the source",
}

# Reviewed: file -> the least PSNR its lossy outputs reach, with why it may
# be under MIN_PSNR. A row no longer needed fails the run.
LOSSY_BOUNDS = {
    # 3 x 3 pixels: a few coded bytes carry the whole image.
    "pydicom/test_files/SC_rgb_small_odd.dcm": (28.5, "3 x 3 pixels"),
    "pydicom/test_files/SC_rgb_small_odd_big_endian.dcm": (28.5, "3 x 3 pixels"),
    "pydicom/test_files/SC_rgb_small_odd_jpeg.dcm": (28.5, "3 x 3 pixels"),
    # Colour bars and text with hard chroma edges: 4:2:2 halves the chroma
    # (DCMTK, which keeps 4:4:4 for YBR_FULL, reaches 61 dB on the first).
    "pydicom-data/SC_ybr_full_uncompressed.dcm": (34.0, "4:2:2 of hard colour edges"),
    "pydicom/test_files/SC_ybr_full_422_uncompressed.dcm": (34.0, "4:2:2 of hard colour edges"),
    "dcm4che/YBR_FULL-RLE.dcm": (30.5, "4:2:2 of hard colour edges"),
    "pydicom/test_files/examples_ybr_color.dcm": (32.0, "4:2:2 of hard colour edges"),
    "pydicom/test_files/ExplVR_BigEnd.dcm": (31.0, "4:2:2 of hard colour edges"),
    "pydicom/test_files/GDCMJ2K_TextGBR.dcm": (34.5, "4:2:2 of coloured text"),
    "pydicom/test_files/SC_rgb_dcmtk_+eb+cy+np.dcm": (32.5, "4:2:2 of hard colour edges, coded twice"),
    "pydicom/test_files/SC_rgb_dcmtk_+eb+cy+s4.dcm": (33.5, "4:2:2 of hard colour edges, coded twice"),
    "pydicom/test_files/SC_rgb_jpeg_dcmtk.dcm": (33.5, "4:2:2 of hard colour edges, coded twice"),
    "pydicom-data/US1_J2KI.dcm": (37.0, "4:2:2 of colour ultrasound overlays"),
    # A colour test pattern as busy as noise (neighbours differ by 31 on
    # average): DCMTK's dcmcjpeg +eb +q 97 reaches 20.3 dB on it too.
    "pydicom-data/JLSN_RGB_ILV0.dcm": (20.0, "noise-like colour pattern"),
    "pydicom-data/US1_J2KR.dcm": (36.0, "4:2:2 of colour ultrasound overlays"),
}


def refusal(lay, target):
    """Why TARGET cannot hold the samples of LAY (the error's reason), or None."""
    name = target[0]
    if name not in NATIVE_TARGETS and lay["bits"] == 1:
        return "1-bit samples"  # no RLE, JPEG or JPEG 2000 form of packed bits here
    compressed = name not in NATIVE_TARGETS and name != "rle"
    if compressed and lay["bits"] == 32:
        return "32-bit samples"
    if name in ("j2k", "jpeg-ls-near") and lay["photometric"] == "PALETTE COLOR":
        return "palette indices"  # lossy coding would change which entry a pixel names
    limit = {"jpeg-baseline": 8, "jpeg-extended": 12}.get(name)
    if limit is None:
        return None
    if lay["stored"] > limit:
        return "Bits Stored over %d" % limit
    if lay["signed"]:
        return "signed samples"
    if lay["photometric"] == "PALETTE COLOR":
        return "palette indices"
    if lay["spp"] == 4:
        return "4 samples a pixel"
    return None


def out_photometric(src_lay, target, ts):
    """The photometric a lossless output must declare."""
    photometric = src_lay["photometric"]
    if photometric == "YBR_FULL_422" and (ts not in ep.NATIVE or target[0] not in NATIVE_TARGETS):
        photometric = "YBR_FULL"  # compressed 4:2:2 decodes to full chroma; codecs take it whole
    if target[0] == "j2k-lossless" and photometric == "RGB":
        photometric = "YBR_RCT"
    return photometric


def convert(zdicom, name, path, target, out):
    cmd = [zdicom, "convert", "--ts", target[0], path, out]
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=CONVERT_TIMEOUT)
    except subprocess.TimeoutExpired:
        return "timeout", []
    return r.returncode, [line for line in r.stderr.decode("utf-8", "replace").splitlines() if line.strip()]


def dciodvfy_errors(path):
    """dciodvfy's error lines, as a set (the file's name taken out)."""
    r = subprocess.run(["dciodvfy", path], capture_output=True, timeout=CONVERT_TIMEOUT)
    text = (r.stdout + r.stderr).decode("utf-8", "replace")
    return {line.replace(path, "FILE").strip() for line in text.splitlines() if line.startswith("Error")}


def whole(frames, lay):
    """Reference frames (layout lay) as one interleaved run of native bytes;
    1-bit frames run on from bit to bit, as one native value holds them."""
    if lay["bits"] == 1:
        size = ep.frame_bits(lay)
        bits = [np.unpackbits(np.frombuffer(f, dtype=np.uint8), bitorder="little")[:size] for f in frames]
        return np.packbits(np.concatenate(bits), bitorder="little").tobytes()
    return interleaved(b"".join(frames), lay, lay["frames"])


def native_pixels(path):
    """(layout, interleaved little-endian pixel bytes) of a native file, read by pydicom."""
    ds = pydicom.dcmread(path, force=True)
    lay = layout_of(ds)
    data = bytes(ds.PixelData)
    if not ds.is_little_endian and ds["PixelData"].VR == "OW":
        # OW is a run of 16-bit words whatever the sample width (as DCMTK and GDCM read it).
        data = np.frombuffer(data[:len(data) // 2 * 2], dtype=">u2").astype("<u2").tobytes()
    return lay, interleaved(data, lay, lay["frames"])


def masked(data, lay):
    """Samples cut to Bits Stored (what a compressed stream keeps)."""
    if lay["bits"] < 8 or lay["stored"] >= lay["bits"]:
        return data
    dtype = {8: np.uint8, 16: np.uint16, 32: np.uint32}[lay["bits"]]
    a = np.frombuffer(data, dtype=dtype)
    return (a & dtype((1 << lay["stored"]) - 1)).tobytes()


def to_rgb(data, lay, photometric):
    """Interleaved samples as float RGB (colour) or float grey."""
    dtype = {8: np.uint8, 16: np.uint16, 32: np.uint32}[lay["bits"]]
    a = np.frombuffer(extended(data, lay), dtype=dtype).astype(np.float64)
    if lay["signed"]:
        half = 2.0 ** lay["bits"]
        a = np.where(a >= half / 2, a - half, a)
    if lay["spp"] != 3 or not photometric.startswith("YBR"):
        return a
    if photometric == "YBR_FULL_422" and a.size == lay["rows"] * lay["columns"] * 2 * lay["frames"]:
        # As stored: Y Y Cb Cr for each two pixels; each chroma pair serves both.
        q = a.reshape(-1, 4)
        a = np.stack([q[:, [0, 2, 3]], q[:, [1, 2, 3]]], axis=1)
    a = a.reshape(-1, 3)
    mid = 2.0 ** (lay["stored"] - 1)
    y, cb, cr = a[:, 0], a[:, 1] - mid, a[:, 2] - mid
    rgb = np.stack([y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb], axis=1)
    return np.clip(np.rint(rgb), 0, 2 * mid - 1).reshape(-1)


def lossy_psnr(ref, ref_lay, ref_photometric, got, got_lay):
    x = to_rgb(ref, ref_lay, ref_photometric)
    y = to_rgb(got, got_lay, got_lay["photometric"])
    if x.shape != y.shape:
        return None
    mse = np.mean((x - y) ** 2)
    peak = 2.0 ** ref_lay["stored"] - 1
    return float("inf") if mse == 0 else float(10 * np.log10(peak * peak / mse))


class Source:
    """A fixture to convert: its layout, photometric and reference samples."""

    def __init__(self, name, path, lay, ts, lossy, ref):
        self.name, self.path, self.lay, self.ts, self.lossy, self.ref = name, path, lay, ts, lossy, ref


def source_of(zdicom, data, name, tmp):
    """The fixture as a Source, or None where extract_peers.py does not
    require us to decode it."""
    path = os.path.join(data, name)
    decision = ep.DECISIONS.get(name)
    if name.startswith(ep.DAMAGED) or isinstance(decision, (ep.Refuse, ep.Frames, ep.Decode)):
        return None
    try:
        ds = pydicom.dcmread(path, force=True)
        ts = str(ds.file_meta.TransferSyntaxUID)
        if "PixelData" not in ds:
            return None
        want = ep.our_layout(ds, ts)
    except Exception:  # extract_peers.py refuses these
        return None
    kind = "native" if ts in ep.NATIVE else ep.KIND.get(ts, "other")
    if kind not in ep.PEERS or ep.frame_bits(want) == 0:
        return None
    if kind.startswith("JPEG 2000") and want["photometric"] in ("YBR_RCT", "YBR_ICT"):
        want["photometric"] = "RGB"  # the decoder undoes the stream's colour transform
    lossy = kind in ep.LOSSY
    found = ep.peer_frames(kind, path, want, tmp)
    agreeing, reference = ep.reference_of(found, decision, lossy)
    if agreeing is None:
        return None
    if lossy:
        # The transcoder starts from our decode; extract_peers.py holds it
        # to the peers within its PSNR bound.
        rc, _, got, _ = ep.run_ours(zdicom, path, want["frames"], tmp)
        if rc != 0 or len(got) != want["frames"]:
            return None
        reference = [got[n] for n in range(1, want["frames"] + 1)]
    return Source(name, path, want, ts, lossy, whole(reference, want))


def extended(data, lay):
    """Samples as Bits Stored and Pixel Representation say: the bits above
    High Bit replaced by the sign (signed) or zero."""
    if lay["bits"] < 8 or lay["stored"] >= lay["bits"]:
        return data
    dtype = {8: np.uint8, 16: np.uint16, 32: np.uint32}[lay["bits"]]
    a = np.frombuffer(masked(data, lay), dtype=dtype)
    if lay["signed"]:
        sign = dtype(1 << (lay["stored"] - 1))
        a = np.where(a & sign, a | dtype(~((1 << lay["stored"]) - 1) & ((1 << lay["bits"]) - 1)), a).astype(dtype)
    return a.tobytes()


def over_range(src):
    """Whether the reference holds bits above High Bit that are not the
    sign or zero extension of its samples."""
    return extended(src.ref, src.lay) != src.ref


class Result:
    def __init__(self):
        self.rows = []        # (target, outcome, psnr or None)
        self.failures = []
        self.accepted = set()  # ACCEPTED / LOSSY_BOUNDS keys used


# Refusals whose code is fixed: every encoder refuses packed bits alike.
REFUSAL_CODES = {"1-bit samples": "DICOM_ERROR_COMPRESSION"}


def check_refusal(src, target, rc, lines, out, why, res):
    code = re.search(r"\bDICOM_ERROR_[A-Z_]+", " ".join(lines))
    if code and why in REFUSAL_CODES and code.group(0) != REFUSAL_CODES[why]:
        code = None
    if rc != 1 or len(lines) != 1 or src.path not in lines[0] or not code or os.path.exists(out):
        res.failures.append("%s -> %s: want a refusal (%s): exit 1, one line naming the file and the code, "
                            "no output; got %s %s, output %s" % (src.name, target[0], why, rc, lines,
                                                                 "written" if os.path.exists(out) else "absent"))
        return
    res.rows.append((target[0], "refused", None))


def check_attributes(src, target, out, res):
    """The output's attributes as pydicom reads them; its layout or None."""
    name, ts, lossy, _ = target
    try:
        ds = pydicom.dcmread(out, force=True)  # a source without a preamble gives an output without one
        lay = layout_of(ds)
    except Exception as e:  # pydicom cannot read what we wrote
        res.failures.append("%s -> %s: pydicom: %s" % (src.name, name, e))
        return None
    problems = []
    if str(ds.file_meta.TransferSyntaxUID) != ts:
        problems.append("transfer syntax %s" % ds.file_meta.TransferSyntaxUID)
    keys = ("rows", "columns", "spp", "bits", "frames") + (() if lossy and name not in NEAR else ("stored", "signed"))
    want = dict(src.lay)
    if name in ("jpeg-baseline", "jpeg-extended") and ts != src.ts and src.lay["stored"] <= 8:
        want["bits"] = 8  # JPEG's 8-bit processes hold their samples in 8-bit cells, as DCMTK writes them
    problems += ["%s %s, want %s" % (k, lay[k], want[k]) for k in keys if lay[k] != want[k]]
    if not lossy:
        want = out_photometric(src.lay, target, src.ts)
        if lay["photometric"] != want:
            problems.append("photometric %s, want %s" % (lay["photometric"], want))
        if int(getattr(ds, "HighBit", -1)) != src.lay["stored"] - 1:
            problems.append("High Bit %s" % getattr(ds, "HighBit", None))
    else:
        ratios = values(getattr(ds, "LossyImageCompressionRatio", None))
        methods = values(getattr(ds, "LossyImageCompressionMethod", None))
        if ts == src.ts:
            pass  # already in that syntax: the file is kept as it is
        elif name in NEAR and getattr(ds, "LossyImageCompression", None) is None:
            pass  # coded with NEAR 0 (signed samples at their extremes): check_near wants it exact
        elif (getattr(ds, "LossyImageCompression", None) != "01" or not ratios
              or not all(float(r) > 0 for r in ratios) or METHOD[name] not in methods):
            problems.append("lossy marks %r %r %r" % (getattr(ds, "LossyImageCompression", None), ratios,
                                                      getattr(ds, "LossyImageCompressionMethod", None)))
    if problems:
        res.failures.append("%s -> %s: %s" % (src.name, name, "; ".join(problems)))
    return lay


def values(value):
    """A DICOM value as a list of its values ([] when absent)."""
    if value is None or value == "":
        return []
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        return list(value)
    return [value]


def peer_decodes(target, out, tmp):
    """peer -> (layout, interleaved samples) or None where it refuses."""
    got = {}
    for peer in target[3]:
        if peer == "pydicom":
            a = ep.pydicom_array(out)
            if a is None:
                got[peer] = None
            else:
                lay = layout_of(pydicom.dcmread(out, stop_before_pixels=True, force=True))
                lay["planar"] = 0
                data = np.packbits(a.astype(np.uint8), bitorder="little").tobytes() if lay["bits"] == 1 \
                    else a.tobytes()
                got[peer] = (lay, data)
            continue
        p = peer_native(peer, out, tmp)
        got[peer] = None if p is None else (p[0], interleaved(p[1], p[0], p[0]["frames"]))
    return got


def upsampled(data):
    """Native 4:2:2 samples (Y Y Cb Cr for two pixels) as full YBR."""
    q = np.frombuffer(data, dtype=np.uint8).reshape(-1, 4)
    return np.stack([q[:, [0, 2, 3]], q[:, [1, 2, 3]]], axis=1).tobytes()


def check_lossless(src, target, out, out_lay, tmp, res):
    name = target[0]
    size = frame_bytes(src.lay) * src.lay["frames"]
    bad = []
    if src.lay["photometric"] == "YBR_FULL_422" and name not in NATIVE_TARGETS:
        # Stored 4:2:2 is coded with its chroma repeated for both pixels.
        full = dict(src.lay, photometric="YBR_FULL")
        src = Source(src.name, src.path, full, src.ts, src.lossy, upsampled(src.ref))
        size = frame_bytes(full) * full["frames"]
    if name in NATIVE_TARGETS:
        lay, data = native_pixels(out)
        if data[:size] != src.ref:
            bad.append("its own pixel data")
    for peer, got in peer_decodes(target, out, tmp).items():
        fault = (src.name, peer) in PEER_FAULTS
        if got is None:
            if fault:
                res.accepted.add(("peer", src.name, peer))
            else:
                bad.append("%s refuses it" % peer)
            continue
        lay, data = got
        if (src.lay["photometric"] == "YBR_FULL_422" and lay["photometric"] == "YBR_FULL"
                and name in NATIVE_TARGETS and data[:len(src.ref) * 3 // 2] == upsampled(src.ref)):
            continue  # GDCM gives native 4:2:2 of big endian files with each pixel's chroma repeated
        if lay["bits"] != src.lay["bits"] and src.lay["bits"] in (8, 16) and lay["bits"] in (8, 16):
            # A peer may store samples of 8-bit precision in 8 bits allocated: same values.
            data = np.frombuffer(data[:len(data) // (lay["bits"] // 8) * (lay["bits"] // 8)],
                                 dtype={8: np.uint8, 16: "<u2"}[lay["bits"]]).astype(
                                     {8: np.uint8, 16: "<u2"}[src.lay["bits"]]).tobytes()
        data = data[:size]
        exact = (name in NATIVE_TARGETS or name == "rle") and not (peer == "gdcmconv" and src.name in OVER_RANGE)
        same = data == src.ref if exact else masked(data, src.lay) == masked(src.ref, src.lay)
        if not same and fault:
            res.accepted.add(("peer", src.name, peer))
        elif not same:
            bad.append("%s's decode (%d bytes, %s)" % (peer, len(data), lay["photometric"]))
    if bad:
        res.failures.append("%s -> %s: not the reference samples: %s" % (src.name, name, ", ".join(bad)))
        return "differs"
    return "identical"


def stored_values(data, lay):
    """Samples in Bits Stored as numbers, signed ones sign-extended."""
    dtype = {8: np.uint8, 16: np.uint16, 32: np.uint32}[lay["bits"]]
    a = np.frombuffer(data[:len(data) // (lay["bits"] // 8) * (lay["bits"] // 8)], dtype=dtype).astype(np.int64)
    a &= (1 << lay["stored"]) - 1
    if lay["signed"]:
        a = np.where(a >= 1 << (lay["stored"] - 1), a - (1 << lay["stored"]), a)
    return a


def check_near(src, target, out, tmp, res):
    """Every peer decodes each stored sample within NEAR of the reference."""
    near = NEAR[target[0]]
    if getattr(pydicom.dcmread(out, stop_before_pixels=True, force=True), "LossyImageCompression", None) is None:
        near = 0  # not marked lossy: coded losslessly
    ref = src.ref
    if src.lay["photometric"] == "YBR_FULL_422":
        ref = upsampled(ref)  # coded with its chroma repeated for both pixels
    want = stored_values(ref, src.lay)
    worst = None
    for peer, got in peer_decodes(target, out, tmp).items():
        if got is None:
            if (src.name, peer) in PEER_FAULTS:
                res.accepted.add(("peer", src.name, peer))
            else:
                res.failures.append("%s -> %s: %s refuses it" % (src.name, target[0], peer))
            continue
        lay, data = got
        have = stored_values(data, dict(src.lay, bits=lay["bits"]))[:len(want)]
        if len(have) != len(want):
            res.failures.append("%s -> %s: %s decodes %d samples, want %d" % (
                src.name, target[0], peer, len(have), len(want)))
            continue
        error = int(np.abs(have - want).max()) if len(want) else 0
        worst = error if worst is None else max(worst, error)
        if error > near:
            res.failures.append("%s -> %s: %s's decode is %d off, NEAR is %d" % (
                src.name, target[0], peer, error, near))
    return "identical" if worst == 0 else "differs" if worst is None or worst > near else "within NEAR"


def check_lossy(src, target, out, tmp, res):
    worst = None
    size = frame_bytes(src.lay) * src.lay["frames"]
    for peer, got in peer_decodes(target, out, tmp).items():
        if got is None:
            if (src.name, peer) in PEER_FAULTS:
                res.accepted.add(("peer", src.name, peer))
            else:
                res.failures.append("%s -> %s: %s refuses it" % (src.name, target[0], peer))
            continue
        lay, data = got
        value = lossy_psnr(src.ref, src.lay, src.lay["photometric"], data[:frame_bytes(lay) * lay["frames"]], lay)
        if value is None:
            res.failures.append("%s -> %s: %s decodes %d bytes (%s), want %d" % (
                src.name, target[0], peer, len(data), lay["photometric"], size))
            continue
        worst = value if worst is None else min(worst, value)
    if worst is None:
        return None
    bound = LOSSY_BOUNDS.get(src.name)
    if bound is not None:
        res.accepted.add(("bound", src.name))
    floor = bound[0] if bound else MIN_PSNR
    if worst < floor:
        res.failures.append("%s -> %s: PSNR %.1f dB under %.1f" % (src.name, target[0], worst, floor))
    return worst


def check_source(zdicom, data, name, tmp_root):
    try:
        return checked_source(zdicom, data, name, tmp_root)
    except Exception as e:  # a check that cannot run is a failure of its file, not of the run
        res = Result()
        res.failures.append("%s: %s: %s" % (name, type(e).__name__, e))
        return res


def checked_source(zdicom, data, name, tmp_root):
    res = Result()
    with tempfile.TemporaryDirectory(dir=tmp_root) as tmp:
        src = source_of(zdicom, data, name, tmp)
        if src is None:
            return None
        if (name in OVER_RANGE) != over_range(src):
            res.failures.append("%s: OVER_RANGE row stale or missing: reference %s values above Bits Stored" % (
                name, "holds" if over_range(src) else "holds no"))
        base = dciodvfy_errors(src.path)
        for target in TARGETS:
            out = os.path.join(tmp, "out-%s.dcm" % target[0])
            rc, lines = convert(zdicom, name, src.path, target, out)
            why = refusal(src.lay, target)
            if why:
                check_refusal(src, target, rc, lines, out, why, res)
                continue
            if rc != 0 or not os.path.exists(out):
                res.failures.append("%s -> %s: exit %s %s" % (name, target[0], rc, lines))
                res.rows.append((target[0], "failed", None))
                continue
            out_lay = check_attributes(src, target, out, res)
            if out_lay is None:
                res.rows.append((target[0], "failed", None))
                continue
            if target[0] in NEAR:
                res.rows.append((target[0], check_near(src, target, out, tmp, res), None))
            elif target[2]:
                res.rows.append((target[0], "converted", check_lossy(src, target, out, tmp, res)))
            else:
                outcome = check_lossless(src, target, out, out_lay, tmp, res)
                added = dciodvfy_errors(out) - base
                targets, texts, why = ACCEPTED.get(name, ((), (), ""))
                if target[0] in targets:
                    res.accepted.add(("dciodvfy", name, target[0]))
                    unmatched = [line for line in added if not any(t in line for t in texts)]
                    if not added or unmatched:
                        res.failures.append("%s -> %s: ACCEPTED row (%s) does not match: dciodvfy adds %s" % (
                            name, target[0], why, sorted(added)))
                elif added:
                    res.failures.append("%s -> %s: dciodvfy errors the source has not: %s" % (
                        name, target[0], sorted(added)))
                res.rows.append((target[0], outcome, None))
            os.remove(out)
    return res


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    names = []
    for root, _, files in os.walk(args.data):
        for file in files:
            if not file.endswith((".md", ".tsv", ".j2c", ".pem", ".txt")):
                names.append(os.path.relpath(os.path.join(root, file), args.data))
    names.sort()
    failures, used, counts = [], set(), {}
    sources = 0
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(2) as pool:
        for name, res in zip(names, pool.map(lambda n: check_source(args.zdicom, args.data, n, tmp), names)):
            if res is None:
                continue
            sources += 1
            failures += res.failures
            used |= res.accepted
            for target, outcome, value in res.rows:
                c = counts.setdefault(target, {"converted": 0, "identical": 0, "refused": 0, "failed": 0,
                                               "min_psnr": None})
                if outcome == "refused":
                    c["refused"] += 1
                elif outcome in ("failed",):
                    c["failed"] += 1
                else:
                    c["converted"] += 1
                    c["identical"] += outcome == "identical"
                    if value is not None:
                        c["min_psnr"] = value if c["min_psnr"] is None else min(c["min_psnr"], value)
            print("%-70s %s" % (name, " ".join("%s:%s" % (t, o) for t, o, _ in res.rows)))
    for name, (targets, _, _) in sorted(ACCEPTED.items()):
        for target in targets:
            if ("dciodvfy", name, target) not in used:
                failures.append("%s -> %s: ACCEPTED row not used any more" % (name, target))
    for name in sorted(set(LOSSY_BOUNDS) - {k[1] for k in used if k[0] == "bound"}):
        failures.append("%s: LOSSY_BOUNDS row not used any more" % name)
    for key in sorted(set(PEER_FAULTS) - {k[1:] for k in used if k[0] == "peer"}):
        failures.append("%s, %s: PEER_FAULTS row stale: the peer reads every output" % key)
    print("%-18s %9s %9s %7s %6s %8s" % ("target", "converted", "identical", "refused", "failed", "min PSNR"))
    for target in TARGETS:
        c = counts.get(target[0], {"converted": 0, "identical": 0, "refused": 0, "failed": 0, "min_psnr": None})
        print("%-18s %9d %9s %7d %6d %8s" % (target[0], c["converted"], "-" if target[2] else c["identical"],
                                             c["refused"], c["failed"],
                                             "-" if c["min_psnr"] is None else "%.1f" % c["min_psnr"]))
    for f in failures:
        print("FAIL", f)
    converted = sum(c["converted"] for c in counts.values())
    print("%d sources, %d conversions checked; %d failures" % (sources, converted, len(failures)))
    return 1 if failures or converted == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
