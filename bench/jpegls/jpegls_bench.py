#!/usr/bin/python3
"""JPEG-LS encoding and decoding: `zdicom convert` against DCMTK and GDCM.

    jpegls_bench.py --zdicom ZDICOM --fixtures DIR --work DIR [--repeat N]

Inputs: the native gray and RGB fixtures of 8 or 16 bits, the JPEG-LS
fixtures, and three larger images made here (CT-like 16-bit 1024 x 1024,
12-bit 2048 x 2048, RGB 8-bit 1024 x 1024: smooth fields with noise and
edges). Each row runs one process per tool:
  lossless  ours --ts jpeg-ls              dcmcjpls            gdcmconv --jpegls
  near      ours --ts jpeg-ls-near --near 2  dcmcjpls +en +md 2  gdcmconv --jpegls --lossy -e 2
  decode    ours --ts explicit             dcmdjpls            gdcmconv --raw
            (of the JPEG-LS fixtures and of ours's lossless output of each
            input, so every tool decodes the same stream)
MB/s counts the native samples (decoded bytes) per second of wall time,
best of N runs, process start-up and file I/O included, so small files
mostly time start-up: the generated rows are the fairer comparison.
Sizes are the output files' bytes; "x" columns are peer / ours (above 1:
we are faster, or smaller).

Run with Debian's interpreter (/usr/bin/python3), which has pydicom and numpy.
"""
import argparse
import os
import shutil
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.dont_write_bytecode = True  # the extract benchmark stays uncompiled in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "extract"))
from extract_bench import best_ms, ratio  # noqa: E402

NATIVE = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}
JPEG_LS = {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"}
NEAR = 2


def generated(work):
    """Large native images: smooth fields with noise and edges."""
    rng = np.random.default_rng(7)
    made = []
    for name, rows, cols, spp, bits, stored in (("gen-ct16-1024", 1024, 1024, 1, 16, 16),
                                                  ("gen-12bit-2048", 2048, 2048, 1, 16, 12),
                                                  ("gen-rgb8-1024", 1024, 1024, 3, 8, 8)):
        y, x = np.mgrid[0:rows, 0:cols]
        field = (np.sin(x / 97.0) + np.cos(y / 61.0)) * 0.25 + 0.5
        field += ((x // 128 + y // 128) % 2) * 0.2
        top = (1 << stored) - 1
        planes = []
        for c in range(spp):
            noise = rng.normal(0, top * 0.004, (rows, cols))
            planes.append(np.clip(field * top * (0.6 + 0.1 * c) + noise, 0, top))
        dtype = np.uint8 if bits == 8 else np.uint16
        a = np.stack(planes, axis=-1).astype(dtype) if spp > 1 else planes[0].astype(dtype)
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
        ds.Modality = "OT"
        ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, spp
        ds.PhotometricInterpretation = "RGB" if spp == 3 else "MONOCHROME2"
        if spp == 3:
            ds.PlanarConfiguration = 0
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, stored, stored - 1, 0
        ds.PixelData = a.tobytes()
        ds.is_little_endian, ds.is_implicit_VR = True, False
        path = os.path.join(work, name + ".dcm")
        ds.save_as(path, write_like_original=False)
        made.append((name, path, a.nbytes))
    return made


def fixtures(root):
    """(name, path, native bytes, is JPEG-LS) of the fixtures all three tools take."""
    found = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if "derived-fuzz" in path:
                continue
            try:
                ds = pydicom.dcmread(path, stop_before_pixels=True, force=True)
                ts = str(ds.file_meta.TransferSyntaxUID)
                bits = int(ds.BitsAllocated)
                photometric = str(getattr(ds, "PhotometricInterpretation", "")).strip()
                frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
                size = int(ds.Rows) * int(ds.Columns) * int(ds.SamplesPerPixel) * bits // 8 * frames
            except Exception:  # not DICOM, no meta group, no image
                continue
            if ts in JPEG_LS or (ts in NATIVE and bits in (8, 16) and photometric in ("MONOCHROME1", "MONOCHROME2", "RGB")):
                found.append((os.path.relpath(path, root), path, size, ts in JPEG_LS))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    for tool in ("dcmcjpls", "dcmdjpls", "gdcmconv"):
        if shutil.which(tool) is None:
            sys.exit(f"jpegls_bench: {tool} is needed (Debian packages dcmtk, libgdcm-tools)")
    out = {tool: os.path.join(args.work, tool + ".dcm") for tool in ("ours", "dcmtk", "gdcm")}
    stream = os.path.join(args.work, "stream.dcm")  # ours's lossless output, decoded by all

    def clean():
        for path in out.values():
            if os.path.exists(path):
                os.remove(path)

    def timed(tool, cmd):
        """(wall ms, output bytes) or (None, None) where the tool refuses."""
        wall, _ = best_ms(cmd + [out[tool]], args.repeat, clean)
        if wall is None or not os.path.exists(out[tool]):
            return None, None
        return wall, os.path.getsize(out[tool])

    rows = [(name, path, size, jls) for name, path, size, jls in fixtures(args.fixtures)]
    rows += [(name, path, size, False) for name, path, size in generated(args.work)]
    jobs = {
        "lossless": (lambda p: [args.zdicom, "convert", "--ts", "jpeg-ls", p], lambda p: ["dcmcjpls", p],
                     lambda p: ["gdcmconv", "--jpegls", p]),
        "near": (lambda p: [args.zdicom, "convert", "--ts", "jpeg-ls-near", "--near", str(NEAR), p],
                 lambda p: ["dcmcjpls", "+en", "+md", str(NEAR), p], lambda p: ["gdcmconv", "--jpegls", "--lossy", "-e", str(NEAR), p]),
        "decode": (lambda p: [args.zdicom, "convert", "--ts", "explicit", p], lambda p: ["dcmdjpls", p],
                   lambda p: ["gdcmconv", "--raw", p]),
    }
    print(f"{'file':46} {'job':8} {'MB':>6} {'ours MB/s':>9} {'dcmtk':>7} {'gdcm':>7} {'dcmtk x':>7} {'gdcm x':>7} "
          f"{'ours KB':>8} {'dcmtk KB':>8} {'gdcm KB':>8}")
    totals = {}
    for name, path, size, jls in rows:
        todo = [("decode", path)] if jls else []
        if not jls:
            todo = [("lossless", path), ("near", path)]
            clean()
            if best_ms([args.zdicom, "convert", "--ts", "jpeg-ls", path, stream], 1, lambda: None)[0] is not None:
                todo.append(("decode", stream))
        for job, source in todo:
            mine, theirs, gdcm = (f(source) for f in jobs[job])
            got = {"ours": timed("ours", mine), "dcmtk": timed("dcmtk", theirs), "gdcm": timed("gdcm", gdcm)}
            if got["ours"][0] is None:
                print(f"{name[-46:]:46} {job:8} refused by zdicom convert")
                continue
            speed = {k: (size / 1e3 / v[0] if v[0] else None) for k, v in got.items()}  # MB/s = bytes / 1e6 / (ms / 1e3)
            fmt = lambda v: f"{v:7.1f}" if v is not None else f"{'-':>7}"  # noqa: E731
            kb = lambda v: f"{v / 1e3:8.1f}" if v is not None else f"{'-':>8}"  # noqa: E731
            sizes = {k: (v[1] if job != "decode" else None) for k, v in got.items()}
            print(f"{name[-46:]:46} {job:8} {size / 1e6:6.2f} {speed['ours']:9.1f} {fmt(speed['dcmtk'])} {fmt(speed['gdcm'])} "
                  f"{ratio(got['dcmtk'][0], got['ours'][0]):>7} {ratio(got['gdcm'][0], got['ours'][0]):>7} "
                  f"{kb(sizes['ours'])} {kb(sizes['dcmtk'])} {kb(sizes['gdcm'])}")
            group = (job, name.startswith("gen-"))
            t = totals.setdefault(group, {"files": 0, "MB": 0.0, "ours": 0.0, "dcmtk": 0.0, "gdcm": 0.0, "n": 0,
                                          "KB ours": 0.0, "KB dcmtk": 0.0, "KB gdcm": 0.0})
            if got["dcmtk"][0] is None or got["gdcm"][0] is None:
                continue  # sums over the files all three took
            t["files"] += 1
            t["MB"] += size / 1e6
            for k in ("ours", "dcmtk", "gdcm"):
                t[k] += got[k][0]
                if sizes[k] is not None:
                    t["KB " + k] += sizes[k] / 1e3
    print()
    print(f"{'job (sums)':22} {'files':>5} {'MB':>7} {'ours MB/s':>9} {'dcmtk':>7} {'gdcm':>7} {'dcmtk x':>7} {'gdcm x':>7} "
          f"{'ours KB':>9} {'dcmtk KB':>9} {'gdcm KB':>9}")
    for (job, gen), t in sorted(totals.items()):
        if not t["files"]:
            continue
        mbs = {k: t["MB"] / (t[k] / 1e3) for k in ("ours", "dcmtk", "gdcm")}
        label = f"{job} ({'generated' if gen else 'fixtures'})"
        print(f"{label:22} {t['files']:5} {t['MB']:7.2f} {mbs['ours']:9.1f} {mbs['dcmtk']:7.1f} {mbs['gdcm']:7.1f} "
              f"{ratio(t['dcmtk'], t['ours']):>7} {ratio(t['gdcm'], t['ours']):>7} "
              f"{t['KB ours']:9.1f} {t['KB dcmtk']:9.1f} {t['KB gdcm']:9.1f}")
    print(f"best of {args.repeat} runs; whole processes, start-up and file I/O included; "
          "x = peer time / ours (above 1: we are faster)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
