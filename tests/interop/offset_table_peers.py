#!/usr/bin/python3
"""Frames deleted and Basic Offset Tables rebuilt by us, read by the peers.

    offset_table_peers.py --probe OFFSET_TABLE_PROBE DATA_DIR

offset_table_probe edits a fixture through the library (frames split over
two fragments, frames deleted, the offset table rebuilt) and saves it. Each
saved file must then be read right by every peer:

- DCMTK: dcmdump +W writes the table and every fragment as it parsed them;
  each table entry must land on the item that starts a frame, one entry a
  frame. dcmdjpeg / dcmdrle / dcmconv decode the file, and every frame must
  equal the peer's decode of the same frame of the original.
- GDCM: gdcminfo must count the frames left; gdcmconv --raw decodes it, compared the same way (GDCM 3.0 decodes
  no JPEG 2000 frame of two fragments, with or without a table: checked on
  pydicom's own encapsulation, and then ours is let off).
- pydicom: get_frame_offsets must give our table, and
  generate_pixel_data_frame, which follows it, each frame's fragments.
- dciodvfy: no error the original did not have.

A frame split over two fragments needs one entry a frame: a control file
with one entry a fragment (what a table of fragments would be) is read by
pydicom as twice the frames, which is why the library writes one a frame.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import warnings

import pydicom
from pydicom.encaps import encapsulate, generate_pixel_data_fragment, generate_pixel_data_frame, get_frame_offsets
from pydicom.filebase import DicomBytesIO

sys.dont_write_bytecode = True  # the shared module stays uncompiled in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_pixels import TIMEOUT, frame_slices, layout_of, peer_native  # noqa: E402

warnings.filterwarnings("ignore")

RLE = "1.2.840.10008.1.2.5"
JPEG = ("1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70")
J2K = ("1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91")

# name, fixture, probe options, frames the options delete (of the original).
CASES = [
    ("RLE, table rebuilt", "pydicom-data/emri_small_RLE.dcm", [], []),
    ("RLE, frames 2-4 deleted", "pydicom-data/emri_small_RLE.dcm", ["--delete", "2", "3"], [2, 3, 4]),
    ("RLE RGB, frame 0 deleted", "pydicom/test_files/SC_rgb_rle_2frame.dcm", ["--delete", "0", "1"], [0]),
    ("JPEG lossless, table rebuilt", "debian/libgdcm3.0/00191113.dcm", [], []),
    ("JPEG lossless, two fragments a frame", "debian/libgdcm3.0/00191113.dcm", ["--split"], []),
    ("JPEG lossless, two fragments a frame, frames 1-2 deleted", "debian/libgdcm3.0/00191113.dcm",
     ["--split", "--delete", "1", "2"], [1, 2]),
    ("JPEG baseline YBR, frames 5-14 deleted", "pydicom/test_files/examples_ybr_color.dcm",
     ["--delete", "5", "10"], list(range(5, 15))),
    ("JPEG 2000, two fragments a frame", "pydicom-data/emri_small_jpeg_2k_lossless.dcm", ["--split"], []),
    ("JPEG 2000, two fragments a frame, last 4 frames deleted (count capped)",
     "pydicom-data/emri_small_jpeg_2k_lossless.dcm", ["--split", "--delete", "6", "99"], [6, 7, 8, 9]),
    ("native, frames 3-4 deleted", "pydicom-data/emri_small.dcm", ["--delete", "3", "2"], [3, 4]),
    ("native NM, frames 0 and 12 deleted (Slice Vector in step)", "dcm4che/NM-MONO2-16-13x-heart",
     ["--delete", "12", "1", "--delete", "0", "1"], [0, 12]),
    ("native big endian, frame 0 deleted", "pydicom-data/emri_small_big_endian.dcm", ["--delete", "0", "1"], [0]),
    ("native 1-bit frames inside bytes, frame 1 deleted", "pydicom-data/liver_nonbyte_aligned.dcm",
     ["--delete", "1", "1"], [1]),
]


def gdcm_refuses_split_j2k(source, tmp):
    """GDCM 3.0 decodes no multi-frame JPEG 2000 whose frames run over two
    fragments, whatever the table: pydicom's own encapsulation of the
    fixture's frames in two fragments each, without a table, is refused too.
    True while that holds; once GDCM reads that file, ours must be read."""
    ds = pydicom.dcmread(source)
    _, parts = fragments(source)
    halves = []
    for part in parts:
        cut = len(part) // 4 * 2
        halves += [part[:cut], part[cut:]]
    ds.PixelData = encapsulate([b"".join(halves[i:i + 2]) for i in range(0, len(halves), 2)],
                               fragments_per_frame=2, has_bot=False)
    control = os.path.join(tmp, "pydicom_split.dcm")
    ds.save_as(control)
    return decoded_frames("gdcmconv", control, tmp) is None


def decoders(ts):
    if ts == RLE:
        return ["dcmdrle", "gdcmconv"]
    if ts in JPEG:
        return ["dcmdjpeg", "gdcmconv"]
    if ts in J2K:
        return ["gdcmconv"]  # Debian's DCMTK has no JPEG 2000 decoder
    return ["dcmconv", "gdcmconv"]


def probe(tool, source, out, options):
    r = subprocess.run([tool, source, out] + options, capture_output=True, text=True, timeout=TIMEOUT)
    if r.returncode != 0:
        raise RuntimeError(f"offset_table_probe {' '.join(options)}: {r.stderr.strip() or r.returncode}")
    lines = dict(line.split(" ", 1) if " " in line else (line, "") for line in r.stdout.splitlines())
    return int(lines["frames"]), [int(x) for x in lines.get("table", "").split()]


def even(b):
    return b + b"\0" if len(b) % 2 else b


def fragments(path):
    """The Basic Offset Table and the fragments of a file, by pydicom."""
    px = pydicom.dcmread(path).PixelData
    fp = DicomBytesIO(px)
    fp.is_little_endian = True
    _, table = get_frame_offsets(fp)
    return table, [bytes(f) for f in generate_pixel_data_fragment(fp)]


def decoded_frames(tool, path, tmp):
    got = peer_native(tool, path, tmp)
    if got is None:
        return None
    lay, data = got
    return frame_slices(data, lay, lay["frames"])


def dcmtk_items(path, tmp):
    """Table entries and item lengths as dcmdump +W writes them."""
    folder = tempfile.mkdtemp(dir=tmp)
    r = subprocess.run(["dcmdump", "+W", folder, path], capture_output=True, timeout=TIMEOUT)
    if r.returncode != 0:
        return None
    base = os.path.basename(path)
    items = []
    while os.path.exists(os.path.join(folder, f"{base}.{len(items)}.raw")):
        with open(os.path.join(folder, f"{base}.{len(items)}.raw"), "rb") as f:
            items.append(f.read())
    if not items:
        return None
    table = list(struct.unpack(f"<{len(items[0]) // 4}I", items[0][:len(items[0]) // 4 * 4]))
    return table, [len(i) for i in items[1:]]


def gdcm_frames(path):
    """The frame count gdcminfo reports (the third of its Dimensions, 1 for two)."""
    r = subprocess.run(["gdcminfo", path], capture_output=True, text=True, errors="replace", timeout=TIMEOUT)
    m = re.search(r"^Dimensions: \(([^)]*)\)", r.stdout, re.M)
    if r.returncode != 0 or m is None:
        return None
    sizes = [int(x) for x in m.group(1).split(",")]
    return sizes[2] if len(sizes) > 2 else 1


def dciodvfy_errors(path):
    r = subprocess.run(["dciodvfy", "-new", path], capture_output=True, text=True, timeout=TIMEOUT)
    errors = set()
    for line in (r.stdout + r.stderr).splitlines():
        if line.startswith("Error"):
            # Values and positions differ between files; the message stays.
            errors.add(re.sub(r"<[^>]*>|\d+", "#", line))
    return errors


def check(tool, data, tmp, case, failures):
    name, fixture, options, deleted = case
    source = os.path.join(data, fixture)
    out = os.path.join(tmp, "out.dcm")
    if os.path.exists(out):
        os.remove(out)
    ts = str(pydicom.dcmread(source, stop_before_pixels=True).file_meta.TransferSyntaxUID)
    original = pydicom.dcmread(source, stop_before_pixels=True)
    before = layout_of(original)["frames"]
    kept = [f for f in range(before) if f not in deleted]
    frames, table = probe(tool, source, out, options)
    fail = lambda what: failures.append(f"{name}: {what}")  # noqa: E731
    if frames != len(kept):
        fail(f"{frames} frames left, expected {len(kept)}")
    saved = pydicom.dcmread(out)
    if layout_of(saved)["frames"] != len(kept):
        fail(f"Number of Frames reads {layout_of(saved)['frames']} in pydicom, expected {len(kept)}")

    encapsulated = ts in JPEG or ts in J2K or ts == RLE
    if encapsulated:
        # The fixtures have one fragment a frame: the frames we keep are
        # those fragments, each maybe cut in two by --split.
        _, source_fragments = fragments(source)
        expected = [even(source_fragments[f]) for f in kept]
        split = "--split" in options
        got_table, got_fragments = fragments(out)
        if got_table != table:
            fail(f"pydicom's offset table {got_table} is not ours {table}")
        if len(table) != len(kept):
            fail(f"{len(table)} table entries for {len(kept)} frames")
        starts, at = [], 0
        for n, fragment in enumerate(got_fragments):
            if not split or n % 2 == 0:
                starts.append(at)
            at += 8 + len(fragment)
        if table != starts:
            fail(f"table {table} is not the frames' first fragments {starts}")
        try:
            walked = [even(bytes(f)) for f in generate_pixel_data_frame(saved.PixelData, len(kept))]
        except Exception as e:  # pydicom refusing our table
            walked = [f"pydicom: {e}"]
        if walked != expected:
            fail(f"pydicom's frames through the table differ ({len(walked)} frames, expected {len(expected)})")
        items = dcmtk_items(out, tmp)
        if items is None:
            fail("dcmdump +W failed")
        elif items[0] != table or len(items[1]) != len(got_fragments):
            fail(f"dcmdump reads table {items[0]} and {len(items[1])} fragments")

    if gdcm_frames(out) != len(kept):
        fail(f"gdcminfo reports {gdcm_frames(out)} frames, expected {len(kept)}")

    for peer in decoders(ts):
        reference = decoded_frames(peer, source, tmp)
        if reference is None:
            fail(f"{peer} cannot decode the original")
            continue
        got = decoded_frames(peer, out, tmp)
        if got is None and peer == "gdcmconv" and ts in J2K and "--split" in options:
            if not gdcm_refuses_split_j2k(source, tmp):
                fail("gdcmconv decodes pydicom's JPEG 2000 frames of two fragments but not ours")
        elif got is None:
            fail(f"{peer} cannot decode our file")
        elif got != [reference[f] for f in kept]:
            same = sum(1 for a, b in zip(got, [reference[f] for f in kept]) if a == b)
            fail(f"{peer}: {same} of {len(kept)} frames as expected ({len(got)} decoded)")

    new = dciodvfy_errors(out) - dciodvfy_errors(source)
    for message in sorted(new):
        fail(f"dciodvfy: {message}")
    print(f"ok   {name}: {frames} frames, table {table[:6]}{' ...' if len(table) > 6 else ''}"
          if not any(f.startswith(name + ":") for f in failures) else f"FAIL {name}")


def check_per_fragment_control(tool, data, tmp, failures):
    """A table of fragments over frames of two fragments: pydicom takes its
    entries for frames, so it sees twice the frames."""
    source = os.path.join(data, "debian/libgdcm3.0/00191113.dcm")
    out = os.path.join(tmp, "control.dcm")
    frames, table = probe(tool, source, out, ["--split", "--per-fragment"])
    saved = pydicom.dcmread(out)
    walked = list(generate_pixel_data_frame(saved.PixelData))
    if len(table) != 2 * frames or len(walked) != 2 * frames:
        failures.append(f"control: a table of {len(table)} fragment entries gave pydicom {len(walked)} frames, "
                        f"expected {2 * frames} (the reason for one entry a frame is gone)")
    else:
        print(f"ok   control: one entry a fragment makes pydicom read {len(walked)} frames of {frames}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for case in CASES:
            try:
                check(args.probe, args.data, tmp, case, failures)
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                failures.append(f"{case[0]}: {e}")
                print(f"FAIL {case[0]}")
        check_per_fragment_control(args.probe, args.data, tmp, failures)
    for f in failures:
        print("FAIL", f)
    print(f"{len(CASES)} edited files; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
