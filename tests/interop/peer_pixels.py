"""Decoded pixel samples from the peer toolkits, shared by the peer tests.

The peers' command-line decoders (dcmdjpeg, dcmdrle, dcmdjpls, dcmconv, gdcmconv) each
write a native explicit VR little endian file, whose pixel data pydicom
reads back; pydicom's own handlers (numpy, RLE) are the third peer. Samples
are returned as little-endian bytes with the peer's layout; `interleaved`,
`planar` and `frame_slices` turn them into the layout a test compares in.

Import with Debian's interpreter (/usr/bin/python3), which has pydicom and
numpy.
"""
import os
import subprocess
import warnings

import numpy as np
import pydicom

warnings.filterwarnings("ignore")

TIMEOUT = 120
# Each peer's decoder, called as CMD IN OUT.
PEER_COMMANDS = {
    # +cn: YCbCr stays as coded, as GDCM and our decoders keep it.
    "dcmdjpeg": ["dcmdjpeg", "+cn"],
    "dcmdrle": ["dcmdrle"],
    "dcmdjpls": ["dcmdjpls"],
    "dcmconv": ["dcmconv", "+te"],
    "gdcmconv": ["gdcmconv", "--raw"],
}


def number_of_frames(ds):
    """Number of Frames, 1 when absent; a value with trailing junk ("1A")
    counts by its leading digits, as GDCM reads it."""
    if 0x00280008 not in ds:
        return 1
    raw = ds.get_item(0x00280008).value
    text = raw.decode("ascii", "replace") if isinstance(raw, bytes) else str(raw)
    digits = ""
    for c in text.strip():
        if not c.isdigit():
            break
        digits += c
    return int(digits) if digits and int(digits) > 0 else 1


def layout_of(ds):
    return dict(rows=int(ds.Rows), columns=int(ds.Columns), spp=int(ds.SamplesPerPixel),
                bits=int(ds.BitsAllocated), stored=int(getattr(ds, "BitsStored", ds.BitsAllocated)),
                signed=int(getattr(ds, "PixelRepresentation", 0) or 0),
                planar=int(getattr(ds, "PlanarConfiguration", 0) or 0),
                frames=number_of_frames(ds),
                photometric=str(getattr(ds, "PhotometricInterpretation", "")).strip())


def frame_bits(lay):
    """Bits of one frame as native pixel data holds it: uncompressed
    YBR_FULL_422 keeps two luminance and one pair of chroma samples per two
    pixels."""
    samples = lay["rows"] * lay["columns"] * lay["spp"]
    if lay.get("photometric") == "YBR_FULL_422" and lay["spp"] == 3:
        samples = samples * 2 // 3
    return samples * lay["bits"]


def frame_bytes(lay):
    return (frame_bits(lay) + 7) // 8


def _reorder(data, lay, frames, to_planar):
    data = data[:frame_bytes(lay) * frames]
    if lay["spp"] == 1 or lay["bits"] < 8 or lay.get("photometric") == "YBR_FULL_422":
        return bytes(data)
    pixels = lay["rows"] * lay["columns"]
    bps = lay["bits"] // 8
    a = np.frombuffer(data, dtype=np.uint8)
    if to_planar:
        return a.reshape(frames, pixels, lay["spp"], bps).transpose(0, 2, 1, 3).tobytes()
    return a.reshape(frames, lay["spp"], pixels, bps).transpose(0, 2, 1, 3).tobytes()


def interleaved(data, lay, frames):
    """Frames of native bytes in planar configuration lay['planar'] as interleaved."""
    return _reorder(data, lay, frames, False) if lay["planar"] else bytes(data[:frame_bytes(lay) * frames])


def planar(data, lay, frames):
    """Frames of interleaved native bytes as colour-by-plane."""
    return _reorder(data, lay, frames, True)


def frame_slices(data, lay, frames):
    """Native pixel data cut into frames, each as a one-frame native value
    would hold it: 1-bit frames that start inside a byte are moved to bit 0,
    the bits after the last pixel zero."""
    size = frame_bits(lay)
    if size % 8 == 0:
        step = size // 8
        return [bytes(data[n * step:(n + 1) * step]) for n in range(frames)]
    bits = np.unpackbits(np.frombuffer(data, dtype=np.uint8), bitorder="little")
    return [np.packbits(bits[n * size:(n + 1) * size], bitorder="little").tobytes() for n in range(frames)]


def peer_native(tool, path, tmp, timeout=TIMEOUT):
    """(layout, pixel data bytes) of the native file the peer decodes PATH
    into, little endian, without a pad byte (and whatever follows the frames
    its layout counts); None when the peer refuses, fails, runs out of time
    or writes what pydicom cannot read."""
    out = os.path.join(tmp, tool + ".dcm")
    if os.path.exists(out):
        os.remove(out)
    try:
        r = subprocess.run(PEER_COMMANDS[tool] + [path, out], capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0 or not os.path.exists(out):
        return None
    try:
        ds = pydicom.dcmread(out)
        lay = layout_of(ds)
        data = bytes(ds.PixelData)
        little = ds.is_little_endian
    except Exception:  # a peer output pydicom cannot read
        return None
    if not little and lay["bits"] > 8:
        data = np.frombuffer(data[:len(data) // 2 * 2], dtype=">u2").astype("<u2").tobytes()
    size = (frame_bits(lay) * lay["frames"] + 7) // 8
    if len(data) < size:
        return None
    return lay, data[:size] if len(data) == size + 1 else data


def peer_file(tool, path, tmp, timeout=TIMEOUT):
    """The peer's decode of every frame, interleaved; None as peer_native."""
    got = peer_native(tool, path, tmp, timeout)
    if got is None:
        return None
    lay, data = got
    return interleaved(data, lay, lay["frames"])


def pydicom_array(path):
    """pydicom's pixel_array (frames, rows, columns, samples; interleaved, 1-bit
    unpacked), or None where its handlers cannot decode the file."""
    try:
        ds = pydicom.dcmread(path)
        a = ds.pixel_array
    except Exception:  # no handler, or a file pydicom refuses
        return None
    return np.ascontiguousarray(a).astype(a.dtype.newbyteorder("<"), copy=False)


def pydicom_decode(path):
    a = pydicom_array(path)
    return None if a is None else a.tobytes()


def psnr(a, b, lay):
    """PSNR in dB of b against a over samples of lay's width, sign and
    precision (Bits Stored); inf when equal."""
    dtype = {8: np.uint8, 16: np.uint16, 32: np.uint32}[lay["bits"]]
    x = np.frombuffer(a, dtype=dtype).astype(np.float64)
    y = np.frombuffer(b, dtype=dtype).astype(np.float64)
    if lay["signed"]:
        half = 2.0 ** lay["bits"]
        x = np.where(x >= half / 2, x - half, x)
        y = np.where(y >= half / 2, y - half, y)
    mse = np.mean((x - y) ** 2)
    peak = 2.0 ** lay["stored"] - 1
    return float("inf") if mse == 0 else float(10 * np.log10(peak * peak / mse))


def manifest_rows(data):
    """file -> its row of DATA/manifest.tsv."""
    rows = {}
    with open(os.path.join(data, "manifest.tsv")) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            rows[row["file"]] = row
    return rows


def manifest_hashes(data):
    """file -> the peers' md5 of its decoded samples, from manifest.tsv."""
    return {name: {row.get(k) for k in ("md5_gdcm", "md5_dcmtk", "md5_pydicom")} - {None, ""}
            for name, row in manifest_rows(data).items()}
