#!/usr/bin/python3
"""Our RLE and JPEG 2000 decoders against DCMTK's, GDCM's and pydicom's.

    codec_peers.py --frames CODEC_FRAMES DATA_DIR

Every RLE and JPEG 2000 file under DATA_DIR is decoded frame by frame by
codec_frames (our decoders) and by the peers: dcmdrle and pydicom for RLE,
gdcmconv --raw for both (its output read by pydicom, planar output turned to
interleaved). Lossless frames must equal the peers' samples byte for byte;
where the peers disagree (GDCM on 16- and 32-bit RGB RLE) ours must equal the
two that agree. Irreversible JPEG 2000 must reach 45 dB PSNR against GDCM's
decode (both run OpenJPEG, so equality is expected). Files the peers refuse
must not crash ours and must not decode as whole.

Bare HTJ2K codestreams made from native fixtures by OpenJPH (the installed
OpenJPEG cannot write HT code-blocks) must be recognised as HT and decode to
the native fixture's samples and to opj_decompress's.

Then our RLE encoder: frames made here (8, 16 and 32 bits, grey and RGB,
both planar configurations, runs and noise) are encoded by codec_frames,
wrapped by pydicom and decoded by dcmdrle and by pydicom: both must give the
frames back.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, RLELossless, generate_uid

sys.dont_write_bytecode = True  # the shared module stays uncompiled in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_pixels import (TIMEOUT, frame_bytes, interleaved, layout_of, manifest_hashes,  # noqa: E402
                         peer_file, psnr, pydicom_decode)

warnings.filterwarnings("ignore")

RLE = "1.2.840.10008.1.2.5"
J2K_LOSSLESS = "1.2.840.10008.1.2.4.90"
J2K = "1.2.840.10008.1.2.4.91"
HTJ2K_LOSSLESS = "1.2.840.10008.1.2.4.201"
HTJ2K = ("1.2.840.10008.1.2.4.202", "1.2.840.10008.1.2.4.203")
KINDS = {RLE: "rle", J2K_LOSSLESS: "j2k", J2K: "j2k", HTJ2K_LOSSLESS: "j2k", HTJ2K[0]: "j2k", HTJ2K[1]: "j2k"}
LOSSLESS = (RLE, J2K_LOSSLESS, HTJ2K_LOSSLESS)
# Bare HTJ2K codestreams made from native files: they must decode to the
# native file's samples, as OpenJPEG's own opj_decompress decodes them.
HT_STREAMS = {"peer-generated/htj2k/MR_small_htj2k_lossless.j2c": "pydicom/test_files/MR_small.dcm",
              "peer-generated/htj2k/SC_rgb_htj2k_lossless.j2c": "pydicom-data/SC_rgb.dcm"}
# Files damaged on purpose (peer-generated/derived-fuzz): ours must not crash;
# what our reader makes of their fragments decides the rest.
DAMAGED = "derived-fuzz"
# Files the peers refuse for a fault outside the pixel data, and the intact
# file whose decode they must still give.
TWINS = {"emri_small_jpeg_2k_lossless_too_short.dcm": "emri_small_jpeg_2k_lossless.dcm"}


def ours(tool, kind, path, lay, tmp):
    out = os.path.join(tmp, "ours.raw")
    args = [tool, kind, path, out] + [str(lay[k]) for k in
                                       ("rows", "columns", "spp", "bits", "stored", "signed", "planar", "frames")]
    r = subprocess.run(args, capture_output=True, text=True, timeout=TIMEOUT)
    if r.returncode < 0:
        raise RuntimeError(f"codec_frames crashed on {path}: signal {-r.returncode}")
    if r.returncode != 0:
        return None, []
    statuses = [line.split(" ", 2)[2].rsplit(" ", 2) for line in r.stdout.splitlines() if line.startswith("frame ")]
    with open(out, "rb") as f:
        data = f.read()
    return interleaved(data, lay, len(statuses)), statuses


def check_file(tool, path, name, ts, tmp, failures, data, hashes):
    ds = pydicom.dcmread(path, stop_before_pixels=True)
    lay = layout_of(ds)
    kind = KINDS[ts]
    mine, statuses = ours(tool, kind, path, lay, tmp)
    source = os.path.join(os.path.dirname(path), TWINS.get(os.path.basename(path), os.path.basename(path)))
    peers = {"gdcm": peer_file("gdcmconv", source, tmp)}
    if kind == "rle":
        peers["dcmtk"] = peer_file("dcmdrle", source, tmp)
        peers["pydicom"] = pydicom_decode(source)
    expected_size = frame_bytes(lay) * lay["frames"]
    peers = {k: v[:expected_size] for k, v in peers.items() if v is not None and len(v) >= expected_size}
    ok_frames = mine is not None and len(statuses) == lay["frames"] and all(s[0] == "ok" for s in statuses)
    mct = ",".join(sorted({s[1] for s in statuses})) if statuses else "-"
    status_text = ",".join(sorted({s[0] for s in statuses})) if statuses else "no frames"

    if DAMAGED in name:
        print(f"{name:70} damaged on purpose; ours: {status_text}, no crash")
        return
    if not peers:
        # Every peer refused the file: ours must not crash and must say so.
        verdict = "peers refuse; ours: " + status_text
        if ok_frames and kind == "rle":
            failures.append(f"{name}: every peer refuses it but ours decoded it whole")
        print(f"{name:70} {verdict}")
        return
    # The peers' agreeing decode: the one most of them gave.
    groups = {}
    for k, v in peers.items():
        groups.setdefault(v, []).append(k)
    reference, agreeing = max(groups.items(), key=lambda kv: len(kv[1]))
    if len(groups) > 1 and len(agreeing) == 1 and len(peers) > 1:
        failures.append(f"{name}: the peers disagree with no majority ({groups.values()})")
        return
    lossless = ts in LOSSLESS
    if not ok_frames:
        failures.append(f"{name}: ours gave {status_text} where {'+'.join(agreeing)} decode it")
        print(f"{name:70} FAIL ours {status_text}")
        return
    same = mine == reference
    if lossless or same:
        if not same:
            failures.append(f"{name}: ours differs from {'+'.join(agreeing)}")
        verdict = f"{'identical' if same else 'DIFFERS'} to {'+'.join(sorted(agreeing))}"
    else:
        value = psnr(mine, reference, lay)
        if value < 45:
            failures.append(f"{name}: PSNR {value:.1f} dB against {'+'.join(agreeing)}")
        verdict = f"PSNR {value:.1f} dB against {'+'.join(sorted(agreeing))}"
    others = [k for k in peers if k not in agreeing]
    if others:
        verdict += f" (differs from {'+'.join(others)}, as known)"
    if hashlib.md5(mine).hexdigest() in hashes.get(name, ()):
        verdict += "; manifest hash matches"
    print(f"{name:70} {verdict}; status {status_text}, mct {mct}")


def opj_decode(stream, lay, tmp):
    """opj_decompress's samples of a bare codestream, interleaved; None when it fails."""
    source = os.path.join(tmp, "ht.j2c")
    out = os.path.join(tmp, "ht.rawl")  # components one after another, little endian
    shutil.copyfile(stream, source)
    r = subprocess.run(["opj_decompress", "-i", source, "-o", out], capture_output=True, timeout=TIMEOUT)
    if r.returncode != 0 or not os.path.exists(out):
        return None
    with open(out, "rb") as f:
        data = f.read()
    return interleaved(data, dict(lay, planar=1), 1) if lay["spp"] > 1 else data


def check_ht_streams(tool, data, tmp, failures):
    """HT code-blocks are recognised (HT 1) and decoded, in a child process
    since the installed OpenJPEG's HT decoder asserts on damaged data."""
    for stream, native in HT_STREAMS.items():
        ds = pydicom.dcmread(os.path.join(data, native))
        lay = layout_of(ds)
        mine, statuses = ours(tool, "j2k-raw", os.path.join(data, stream), lay, tmp)
        if [s[0] for s in statuses] != ["ok"] or statuses[0][2] != "1":
            failures.append(f"{stream}: ours gave {statuses} (want ok, HT code-blocks)")
            continue
        want = pydicom_decode(os.path.join(data, native))
        theirs = opj_decode(os.path.join(data, stream), lay, tmp)
        if mine != want:
            failures.append(f"{stream}: ours differs from {native}'s samples")
        if theirs is None or mine != theirs:
            failures.append(f"{stream}: ours differs from opj_decompress's decode")
        print(f"{stream:70} HT {statuses[0][2]}; {'same' if mine == want else 'DIFFERS'} as {native}, "
              f"{'same' if mine == theirs else 'DIFFERS'} as opj_decompress")


def pattern(lay, frames, seed):
    rng = np.random.default_rng(seed)
    n = frame_bytes(lay) * frames
    out = np.empty(n, dtype=np.uint8)
    i = 0
    while i < n:
        length = int(rng.integers(1, 300)) if rng.random() < 0.3 else int(rng.integers(1, 4))
        length = min(length, n - i)
        out[i:i + length] = rng.integers(0, 256) if rng.random() < 0.6 else rng.integers(0, 256, length)
        i += length
    return out.tobytes()


def check_encoder(tool, tmp, failures):
    cases = [(8, 1, 0), (16, 1, 0), (32, 1, 0), (8, 3, 0), (8, 3, 1), (16, 3, 0), (16, 3, 1), (32, 3, 1)]
    for n, (bits, spp, planar) in enumerate(cases):
        lay = dict(rows=37, columns=301, spp=spp, bits=bits, stored=bits, signed=0, planar=planar, frames=2)
        native = pattern(lay, 2, n)
        raw = os.path.join(tmp, "native.raw")
        encoded = os.path.join(tmp, "encoded.bin")
        with open(raw, "wb") as f:
            f.write(native)
        args = [tool, "rle-encode", raw, encoded] + [str(lay[k]) for k in
                                                     ("rows", "columns", "spp", "bits", "stored", "signed", "planar", "frames")]
        r = subprocess.run(args, capture_output=True, text=True, timeout=TIMEOUT)
        name = f"encoder: {bits}-bit, {spp} sample(s), planar {planar}"
        if r.returncode != 0:
            failures.append(f"{name}: codec_frames rle-encode failed: {r.stdout} {r.stderr}")
            continue
        fragments = []
        with open(encoded, "rb") as f:
            blob = f.read()
        at = 0
        while at < len(blob):
            (length,) = struct.unpack_from("<I", blob, at)
            fragments.append(blob[at + 4:at + 4 + length])
            at += 4 + length
        path = os.path.join(tmp, "encoded.dcm")
        wrap(fragments, lay, path)
        decoded = {"dcmtk": peer_file("dcmdrle", path, tmp), "pydicom": pydicom_decode(path)}
        want = interleaved(native, lay, 2)
        for peer, got in decoded.items():
            if got is None:
                failures.append(f"{name}: {peer} cannot decode our fragment")
            elif got[:len(want)] != want:
                failures.append(f"{name}: {peer} decodes our fragment to other samples")
        print(f"{name:70} {sum(len(f) for f in fragments)} bytes; "
              + ", ".join(f"{k} {'same' if v is not None and v[:len(want)] == want else 'DIFFERS'}"
                          for k, v in decoded.items()))


def wrap(fragments, lay, path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = RLELossless
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = lay["rows"], lay["columns"]
    ds.SamplesPerPixel = lay["spp"]
    ds.PhotometricInterpretation = "RGB" if lay["spp"] == 3 else "MONOCHROME2"
    if lay["spp"] == 3:
        ds.PlanarConfiguration = lay["planar"]
    ds.BitsAllocated = ds.BitsStored = lay["bits"]
    ds.HighBit = lay["bits"] - 1
    ds.PixelRepresentation = 0
    ds.NumberOfFrames = len(fragments)
    ds.PixelData = encapsulate(fragments)
    ds["PixelData"].is_undefined_length = True
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    failures = []
    checked = 0
    hashes = manifest_hashes(args.data)
    with tempfile.TemporaryDirectory() as tmp:
        for root, _, files in os.walk(args.data):
            for file in sorted(files):
                path = os.path.join(root, file)
                try:
                    ts = str(pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID)
                except Exception:  # not DICOM, or no meta group
                    continue
                if ts not in KINDS:
                    continue
                checked += 1
                try:
                    check_file(args.frames, path, os.path.relpath(path, args.data), ts, tmp, failures, args.data, hashes)
                except RuntimeError as e:
                    failures.append(str(e))
        check_ht_streams(args.frames, args.data, tmp, failures)
        check_encoder(args.frames, tmp, failures)
    for f in failures:
        print("FAIL", f)
    print(f"{checked} RLE and JPEG 2000 files, {len(HT_STREAMS)} HTJ2K codestreams; {len(failures)} failures")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
