#!/usr/bin/python3
"""`zdicom extract --all --raw` on every image fixture against the peers.

    extract_peers.py --zdicom ZDICOM DATA_DIR

Each file under DATA_DIR with Pixel Data is extracted frame by frame by
`zdicom extract FILE --all --raw OUT` (one file per frame, OUT-<N>, N
zero-padded to the digits of the frame count; of a multi-frame file the
last frame also alone with --frame N) and decoded by the peers:
dcmconv +te (native), dcmdrle (RLE), dcmdjpeg +cn (JPEG; YCbCr kept as
coded, as our decoders keep it) or dcmdjpls (JPEG-LS), gdcmconv --raw (all
kinds), and pydicom's
pixel_array where its own handlers work (native and RLE). Each peer's
samples are put into the layout our raw frames have: little endian, the
file's planar configuration, 1-bit frames packed from bit 0, uncompressed
YBR_FULL_422 as stored.

  native, RLE, JPEG lossless, JPEG 2000 reversible, JPEG-LS (near-lossless
      too: its decoding is exact): byte for byte equal to the peers, who
      must agree, or to the ones DECISIONS names;
  JPEG lossy, JPEG 2000 irreversible: MIN_PSNR against the closer of DCMTK's
      and GDCM's decode (their IDCTs differ, and from ours);
  files no peer decodes, files damaged on
      purpose (derived-fuzz, unless DECISIONS says they lose nothing), and
      files without pixel data: exit 1 with an error line naming the file
      (or one per failed frame, naming it), no output for a failed frame;
  always: exit 0 or 1 only (never a signal), within the time limit, and no
      output file but the frames' own.

DECISIONS is reviewed by hand: a row that no longer matches what the peers
or we do fails the run, so that it is looked at again.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.dont_write_bytecode = True  # the shared module stays uncompiled in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_pixels import (frame_bits, frame_bytes, frame_slices, interleaved, layout_of,  # noqa: E402
                         manifest_hashes, peer_native, planar, psnr, pydicom_array)

import pydicom  # noqa: E402

MIN_PSNR = 45.0
EXTRACT_TIMEOUT = 60

NATIVE = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1.99"}
KIND = {"1.2.840.10008.1.2.5": "RLE",
        "1.2.840.10008.1.2.4.50": "JPEG lossy", "1.2.840.10008.1.2.4.51": "JPEG lossy",
        "1.2.840.10008.1.2.4.57": "JPEG lossless", "1.2.840.10008.1.2.4.70": "JPEG lossless",
        "1.2.840.10008.1.2.4.90": "JPEG 2000 lossless", "1.2.840.10008.1.2.4.91": "JPEG 2000 lossy",
        "1.2.840.10008.1.2.4.80": "JPEG-LS lossless", "1.2.840.10008.1.2.4.81": "JPEG-LS near-lossless"}
LOSSY = {"JPEG lossy", "JPEG 2000 lossy"}
# Peer tools by kind (pydicom's own handlers only read native and RLE data).
PEERS = {"native": {"dcmtk": "dcmconv", "gdcm": "gdcmconv", "pydicom": None},
         "RLE": {"dcmtk": "dcmdrle", "gdcm": "gdcmconv", "pydicom": None},
         "JPEG lossy": {"dcmtk": "dcmdjpeg", "gdcm": "gdcmconv"},
         "JPEG lossless": {"dcmtk": "dcmdjpeg", "gdcm": "gdcmconv"},
         "JPEG 2000 lossless": {"gdcm": "gdcmconv"},
         "JPEG 2000 lossy": {"gdcm": "gdcmconv"},
         "JPEG-LS lossless": {"dcmtk": "dcmdjpls", "gdcm": "gdcmconv"},
         "JPEG-LS near-lossless": {"dcmtk": "dcmdjpls", "gdcm": "gdcmconv"}}
DAMAGED = "peer-generated/derived-fuzz/"
NO_PEER = "no peer decodes it"


class Use:
    """The peers disagree: ours must equal `ref` (who agree), and each of
    `others` must still differ from them."""

    def __init__(self, ref, others, why):
        self.ref, self.others, self.why = set(ref), set(others), why


class Refuse:
    """Ours must fail the file (exit 1), though a peer decodes something."""

    def __init__(self, why):
        self.why = why


class Decode:
    """A damaged file where no sample is lost: ours must decode it as the
    peers decode the intact file it was made from (`base`)."""

    def __init__(self, base, why):
        self.base, self.why = base, why


class Frames:
    """Number of Frames is unreadable: ours must find `count` frames, those
    the pixel data holds, and give the peers' samples."""

    def __init__(self, count, why):
        self.count, self.why = count, why


# Reviewed decisions, one row per file where the rules above do not settle it.
DECISIONS = {
    # 8-bit samples in big endian OW: OW is a run of 16-bit words, so the
    # bytes of each word are turned (as DCMTK and GDCM do); pydicom 2.3 does
    # not. (ExplVR_BigEnd.dcm, also named for this, holds OB: no swap, all agree.)
    "pydicom/test_files/SC_rgb_small_odd_big_endian.dcm":
        Use({"dcmtk", "gdcm"}, {"pydicom"}, "8-bit OW big endian: 16-bit words swapped"),
    # Uncompressed 4:2:2 is written as stored; pydicom returns chroma upsampled.
    "pydicom/test_files/SC_ybr_full_422_uncompressed.dcm":
        Use({"dcmtk", "gdcm"}, {"pydicom"}, "YBR_FULL_422 as stored; pydicom upsamples"),
    # GDCM 3.0.21 orders the byte segments of 16/32-bit colour RLE wrongly.
    "pydicom/test_files/SC_rgb_rle_16bit.dcm":
        Use({"dcmtk", "pydicom"}, {"gdcm"}, "GDCM's 16-bit RGB RLE segment order"),
    "pydicom/test_files/SC_rgb_rle_32bit.dcm":
        Use({"dcmtk", "pydicom"}, {"gdcm"}, "GDCM's 32-bit RGB RLE segment order"),
    # Pixel Data shorter than one frame: GDCM alone makes a frame of it
    # (padded); DCMTK and pydicom refuse, and so must we.
    "pydicom/test_files/MR_truncated.dcm":
        Refuse("pixel data shorter than its frame"),
    # Number of Frames "1A": the pixel data holds 15 frames of 10 x 10 (as
    # many as Grid Frame Offset Vector has offsets); GDCM reads 1 and drops
    # 14 of them, we keep them all. pydicom refuses the value.
    "pydicom/test_files/badVR.dcm":
        Frames(15, "Number of Frames unreadable, 15 frames held"),
    # Damaged without loss: every attribute of the image and every sample is
    # intact, so nothing justifies refusing them.
    "peer-generated/derived-fuzz/meta_group_length_too_big.dcm":
        Decode("pydicom/test_files/MR_small.dcm", "(0002,0000) 1000 too big: the meta group ends at (0008,xxxx)"),
    "peer-generated/derived-fuzz/meta_group_length_too_small.dcm":
        Decode("pydicom/test_files/MR_small.dcm", "(0002,0000) too small: the meta group runs on"),
    "peer-generated/derived-fuzz/bitflip_header_3.dcm":
        Decode("pydicom/test_files/MR_small.dcm", "bit flips in text values and one tag out of order"),
    # Files ending where the Sequence Delimitation Item of their fragments
    # should be: every fragment whole (DCMTK refuses; GDCM, pydicom decode).
    "peer-generated/derived-fuzz/rle_missing_sequence_delimiter.dcm":
        Decode("pydicom/test_files/MR_small_RLE.dcm", "no sequence delimiter at the end of the file"),
    "pydicom-data/emri_small_jpeg_2k_lossless_too_short.dcm":
        Decode("pydicom-data/emri_small_jpeg_2k_lossless.dcm", "no sequence delimiter at the end of the file"),
    # The entropy-coded data is whole, only EOI is missing (GDCM decodes it,
    # dcmdjpeg refuses): the samples are all there.
    "peer-generated/derived-fuzz/jpeg_missing_EOI.dcm":
        Decode("pydicom/test_files/JPGExtended.dcm", "JPEG EOI marker missing after complete scan data"),
}


def digits(n):
    return len(str(n))


def our_names(frames):
    return ["frame-%0*d.raw" % (digits(frames), n) for n in range(1, frames + 1)]


def run_ours(zdicom, path, frames, tmp):
    """(return code or 'timeout', stderr lines, {frame number: bytes}, stray file names)."""
    out = os.path.join(tmp, "ours")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    try:
        r = subprocess.run([zdicom, "extract", path, "--all", "--raw", os.path.join(out, "frame.raw")],
                           capture_output=True, timeout=EXTRACT_TIMEOUT)
    except subprocess.TimeoutExpired:
        return "timeout", [], {}, []
    names = our_names(frames)
    got = {}
    stray = []
    for name in sorted(os.listdir(out)):
        if name in names:
            with open(os.path.join(out, name), "rb") as f:
                got[names.index(name) + 1] = f.read()
        else:
            stray.append(name)
    lines = [line for line in r.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    return r.returncode, lines, got, stray


def run_one_frame(zdicom, path, n, tmp):
    """`zdicom extract FILE --frame N --raw OUT`: OUT's bytes, or None."""
    out = os.path.join(tmp, "one.raw")
    if os.path.exists(out):
        os.remove(out)
    try:
        r = subprocess.run([zdicom, "extract", path, "--frame", str(n), "--raw", out],
                           capture_output=True, timeout=EXTRACT_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0 or not os.path.exists(out):
        return None
    with open(out, "rb") as f:
        return f.read()


def our_layout(ds, ts):
    """The layout of our raw frames: the file's, except that compressed
    YBR_FULL_422 comes out of our JPEG decoders with full chroma."""
    lay = layout_of(ds)
    if ts not in NATIVE and lay["photometric"] == "YBR_FULL_422":
        lay["photometric"] = "YBR_FULL"
    return lay


def same_shape(a, b):
    return (all(a[k] == b[k] for k in ("rows", "columns", "spp", "bits"))
            and (a["photometric"] == "YBR_FULL_422") == (b["photometric"] == "YBR_FULL_422"))


def in_our_layout(lay, data, want):
    """A peer's native pixel data (layout lay) as our frames (layout want),
    or None when it holds other samples or too few."""
    frames = want["frames"]
    if not same_shape(lay, want) or len(data) * 8 < frame_bits(want) * frames:
        return None
    if lay["planar"] != want["planar"]:
        data = interleaved(data, lay, frames)
        if want["planar"]:
            data = planar(data, want, frames)
    return frame_slices(data, want, frames)


def pydicom_frames(path, want):
    a = pydicom_array(path)
    if a is None:
        return None
    frames = a.reshape(want["frames"], -1) if a.size % want["frames"] == 0 else None
    if frames is None:
        return None
    if want["bits"] == 1:
        packed = [np.packbits(f.astype(np.uint8), bitorder="little").tobytes() for f in frames]
        return packed if all(len(p) == frame_bytes(want) for p in packed) else None
    data = frames.tobytes()
    if len(data) != frame_bytes(want) * want["frames"]:
        return None  # another layout (4:2:2 upsampled)
    if want["planar"]:
        data = planar(data, want, want["frames"])
    return frame_slices(data, want, want["frames"])


def peer_frames(kind, path, want, tmp):
    """peer name -> its frames in our layout, or None where it refuses."""
    found = {}
    for peer, tool in PEERS.get(kind, {}).items():
        if tool is None:
            found[peer] = pydicom_frames(path, want)
            continue
        got = peer_native(tool, path, tmp)
        found[peer] = None if got is None else in_our_layout(got[0], got[1], want)
    return found


def first_difference(a, b, lay):
    """Where frame bytes a and b first differ, as row, column and sample."""
    if len(a) != len(b):
        return "%d bytes, want %d" % (len(a), len(b))
    at = next(i for i in range(len(a)) if a[i] != b[i])
    if lay["bits"] < 8:
        pixel = at * 8
        return "byte %d (pixels %d-%d of row %d): %#04x, want %#04x" % (
            at, pixel % lay["columns"], pixel % lay["columns"] + 7, pixel // lay["columns"], a[at], b[at])
    bps = lay["bits"] // 8
    index = at // bps
    pixels = lay["rows"] * lay["columns"]
    if lay["planar"]:
        sample, pixel = divmod(index, pixels)
    else:
        pixel, sample = divmod(index, lay["spp"])
    value = int.from_bytes(a[index * bps:(index + 1) * bps], "little")
    expected = int.from_bytes(b[index * bps:(index + 1) * bps], "little")
    return "row %d column %d sample %d: %d, want %d" % (pixel // lay["columns"], pixel % lay["columns"],
                                                        sample, value, expected)


class Tally:
    def __init__(self):
        self.kinds = {}

    def add(self, kind, **counts):
        t = self.kinds.setdefault(kind, {"files": 0, "frames": 0, "identical": 0, "refused": 0, "min_psnr": None})
        for k, v in counts.items():
            if k == "psnr":
                t["min_psnr"] = v if t["min_psnr"] is None else min(t["min_psnr"], v)
            else:
                t[k] += v

    def report(self):
        print("%-20s %5s %6s %9s %7s %8s" % ("kind", "files", "frames", "identical", "refused", "min PSNR"))
        for kind in sorted(self.kinds):
            t = self.kinds[kind]
            psnr_text = "-" if t["min_psnr"] is None else "%.1f" % t["min_psnr"]
            print("%-20s %5d %6d %9d %7d %8s" % (kind, t["files"], t["frames"], t["identical"], t["refused"],
                                                 psnr_text))


def check_refusal(name, path, rc, lines, got, stray, reference, failures, why):
    """Exit 1; one error line naming the file, or one per frame that failed
    (saying which); no file for a failed frame, and the peers' samples in
    any other written."""
    if rc != 1:
        failures.append("%s: want exit 1 (%s), got %s %s" % (name, why, rc, lines))
        return False
    failed = [re.search(r"\bframe (\d+)\b", line) for line in lines]
    if not lines or any(path not in line for line in lines) or (len(lines) > 1 and not all(failed)):
        failures.append("%s: want one error line naming the file (or one per failed frame), got %r" % (name, lines))
        return False
    written = sorted({int(m.group(1)) for m in failed if m} & set(got))
    if written:
        failures.append("%s: frames %s failed and were written" % (name, written))
    for n, data in sorted(got.items()):
        if reference is not None and data != reference[n - 1]:
            failures.append("%s: frame %d written on failure and not the peers' samples" % (name, n))
    if stray:
        failures.append("%s: stray output %s" % (name, stray))
    return True


def groups_of(found):
    """The peers' decodes grouped: [(peers giving them, frames)]."""
    groups = {}
    for peer, frames in found.items():
        if frames is not None:
            groups.setdefault(tuple(frames), set()).add(peer)
    return [(peers, list(frames)) for frames, peers in groups.items()]


def reference_of(found, decision, lossy):
    """(peers, frames) ours must equal (lossy: the peers that decode, and the
    first one's frames), or (None, what is wrong)."""
    groups = groups_of(found)
    seen = sorted(sorted(peers) for peers, _ in groups)
    if lossy and groups:
        return {p for peers, _ in groups for p in peers}, groups[0][1]
    if isinstance(decision, Use):
        match = [g for g in groups if g[0] == decision.ref]
        if not match:
            return None, "stale decision (%s): the peers now give %s" % (decision.why, seen)
        return match[0]
    if len(found) > 1 and len(groups) == 1 and len(groups[0][0]) == 1 and not isinstance(decision, Refuse):
        return None, "only %s decodes it; review and add a row to DECISIONS" % seen[0][0]
    if len(groups) > 1:
        return None, "the peers disagree (%s); review and add a row to DECISIONS" % seen
    return groups[0] if groups else (None, NO_PEER)


def expected_refusal(kind, damaged, decision, agreeing, reference, name, failures):
    """Why ours must fail the file, or None when it must decode it."""
    if kind not in PEERS:
        return {"no pixel data": "no pixel data",
                "unreadable": "pydicom cannot read or describe it"}.get(kind, "syntax not decoded")
    if isinstance(decision, Refuse):
        if agreeing is None and reference == NO_PEER:
            failures.append("%s: stale decision (%s): no peer decodes it any more" % (name, decision.why))
        return decision.why
    if damaged and not isinstance(decision, Decode):
        return "damaged on purpose"
    if agreeing is None and reference == NO_PEER:
        return NO_PEER
    return None


def compare_lossy(name, frames, got, found, want, label, tally, failures):
    worst = None
    for n in range(1, frames + 1):
        scores = {p: psnr(f[n - 1], got[n], want) for p, f in found.items()
                  if f is not None and len(f[n - 1]) == len(got[n])}
        if not scores:
            failures.append("%s: frame %d: %d bytes, the peers' %s" % (
                name, n, len(got[n]), [len(f[n - 1]) for f in found.values() if f]))
            continue
        best = max(scores.values())
        worst = best if worst is None else min(worst, best)
        if best < MIN_PSNR:
            failures.append("%s: frame %d: PSNR %s" % (name, n, ", ".join(
                "%s %.1f dB" % kv for kv in sorted(scores.items()))))
    if worst is not None:
        tally.add(label, psnr=worst)
    print("%-70s %d frame(s), PSNR >= %.1f dB against the closer of %s" % (
        name, frames, worst if worst is not None else float("nan"),
        "+".join(sorted(p for p in found if found[p]))))


def compare_lossless(name, frames, got, agreeing, reference, want, hashes, label, tally, failures):
    identical = 0
    peers_text = "+".join(sorted(agreeing))
    for n in range(1, frames + 1):
        if got[n] == reference[n - 1]:
            identical += 1
        else:
            failures.append("%s: frame %d differs from %s: first at %s" % (
                name, n, peers_text, first_difference(got[n], reference[n - 1], want)))
    tally.add(label, identical=identical)
    # The manifest's hashes were taken by pydicom with other handlers too
    # (interleaved, 1-bit unpacked); a match is one more witness.
    whole = b"".join(got[n] for n in range(1, frames + 1))
    if want["bits"] >= 8:
        whole = interleaved(whole, want, frames)
    else:
        pixels = want["rows"] * want["columns"]
        whole = b"".join(np.unpackbits(np.frombuffer(got[n], dtype=np.uint8), bitorder="little")[:pixels].tobytes()
                         for n in range(1, frames + 1))
    witness = "; manifest hash matches" if hashlib.md5(whole).hexdigest() in hashes.get(name, ()) else ""
    print("%-70s %d/%d frame(s) identical to %s%s" % (name, identical, frames, peers_text, witness))


def check_file(zdicom, data, name, tmp, hashes, tally, failures):
    path = os.path.join(data, name)
    decision = DECISIONS.get(name)
    # A damaged file that loses nothing is described, and decoded by the
    # peers, as its intact original.
    source = os.path.join(data, decision.base) if isinstance(decision, Decode) else path
    try:
        ds = pydicom.dcmread(source, force=True)
        ts = str(ds.file_meta.TransferSyntaxUID)
        want = our_layout(ds, ts) if "PixelData" in ds else None
        kind = "native" if ts in NATIVE else KIND.get(ts, "other")
        if want is None or frame_bits(want) == 0:
            kind = "no pixel data"
        elif isinstance(decision, Frames):
            want["frames"] = decision.count
    except Exception:  # a file pydicom cannot read or describe
        want, kind = None, "unreadable"
    damaged = name.startswith(DAMAGED)
    label = "damaged on purpose" if damaged else kind
    frames = want["frames"] if want else 1
    rc, lines, got, stray = run_ours(zdicom, path, frames, tmp)
    if rc not in (0, 1):
        failures.append("%s: extract ended with %s %s" % (name, rc, lines[-1:]))
        print("%-70s FAIL %s" % (name, rc))
        return

    found = peer_frames(kind, source, want, tmp) if kind in PEERS else {}
    agreeing, reference = reference_of(found, decision, kind in LOSSY)
    if isinstance(decision, Use) and agreeing is not None:
        agree_too = [p for p in decision.others if found.get(p) == reference]
        if agree_too:
            failures.append("%s: stale decision (%s): %s agree now" % (name, decision.why, agree_too))
    why = expected_refusal(kind, damaged, decision, agreeing, reference, name, failures)
    if why:
        tally.add(label, files=1, refused=1)
        ok = check_refusal(name, path, rc, lines, got, stray, reference if agreeing else None, failures, why)
        print("%-70s %s (%s): %s" % (name, "refused" if ok else "FAIL", why, lines[0] if lines else rc))
        return
    if agreeing is None:
        failures.append("%s: %s" % (name, reference))
        print("%-70s FAIL reference" % name)
        return

    # Ours must decode every frame.
    tally.add(label, files=1, frames=frames)
    if rc != 0 or len(got) != frames or stray:
        failures.append("%s: extract exit %s, %d of %d frames, stray %s: %s" % (
            name, rc, len(got), frames, stray, lines))
        print("%-70s FAIL exit %s" % (name, rc))
        return
    if kind in LOSSY:
        compare_lossy(name, frames, got, found, want, label, tally, failures)
    else:
        compare_lossless(name, frames, got, agreeing, reference, want, hashes, label, tally, failures)
    # One frame asked for by number is the same frame (the last one: where
    # an offset slip shows, and where 1-bit frames end inside a byte).
    if frames > 1 and run_one_frame(zdicom, path, frames, tmp) != got[frames]:
        failures.append("%s: --frame %d differs from --all's frame %d" % (name, frames, frames))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    hashes = manifest_hashes(args.data)
    names = []
    for root, _, files in os.walk(args.data):
        for file in files:
            name = os.path.relpath(os.path.join(root, file), args.data)
            if file.endswith((".md", ".tsv", ".j2c", ".pem", ".txt")):
                continue
            names.append(name)
    names.sort()
    failures = []
    tally = Tally()
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            check_file(args.zdicom, args.data, name, tmp, hashes, tally, failures)
    for name in sorted(set(DECISIONS) - set(names)):
        failures.append("%s: DECISIONS names a file that is gone" % name)
    for name, decision in DECISIONS.items():
        if isinstance(decision, Decode) and decision.base not in names:
            failures.append("%s: DECISIONS names a base file that is gone: %s" % (name, decision.base))
    tally.report()
    for f in failures:
        print("FAIL", f)
    compared = sum(t["frames"] for t in tally.kinds.values())
    print("%d files, %d frames compared; %d failures" % (len(names), compared, len(failures)))
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
