#!/usr/bin/python3
"""`zdicom convert --ts` against DCMTK's and GDCM's transcoders, per codec.

    ts_bench.py --zdicom ZDICOM --fixtures DIR --work DIR [--repeat N]

Each row converts one fixture, one process per run, into DIR:
  rle            ours --ts rle              dcmcrle          gdcmconv --rle
  jpeg-sv1       ours --ts jpeg-lossless-sv1 dcmcjpeg +e1    gdcmconv --jpeg
  jpeg-baseline  ours --ts jpeg-baseline    dcmcjpeg +eb +q 97  gdcmconv --jpeg --lossy -q 97
                 (our default quality factor 10 is IJG quality 97; 8-bit files)
  j2k-lossless   ours --ts j2k-lossless     -                gdcmconv --j2k
  raw            ours --ts explicit         dcmdrle/dcmdjpeg gdcmconv --raw
                 (the compressed fixtures; DCMTK has no JPEG 2000)
Encoding inputs are the native fixtures of 8 or 16 bits that all three
tools take (files damaged on purpose left out). Times are the best of N
runs in milliseconds, start-up and file I/O included; ratios are peer time
/ our time (above 1: we are faster), in wall time and in CPU time (user +
system, steadier on a busy machine), summed over the files both converted;
output sizes are summed over the same files.

Run with Debian's interpreter (/usr/bin/python3), which has pydicom.
"""
import argparse
import os
import shutil
import sys

import pydicom

sys.dont_write_bytecode = True  # the extract benchmark stays uncompiled in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "extract"))
from extract_bench import KINDS, best_ms, ms, ratio  # noqa: E402

NATIVE = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}
DCMTK_DECODE = {"RLE": "dcmdrle", "JPEG baseline": "dcmdjpeg", "JPEG extended": "dcmdjpeg",
                "JPEG lossless": "dcmdjpeg"}


def codecs(kind, bits, stored):
    """codec -> (our --ts, DCMTK command, GDCM command) for a fixture; the
    commands take IN OUT."""
    if kind != "native":
        return {"raw": ("explicit", [DCMTK_DECODE[kind]] if kind in DCMTK_DECODE else None,
                        ["gdcmconv", "--raw"])}
    found = {"rle": ("rle", ["dcmcrle"], ["gdcmconv", "--rle"]),
             "jpeg-sv1": ("jpeg-lossless-sv1", ["dcmcjpeg", "+e1"], ["gdcmconv", "--jpeg"]),
             "j2k-lossless": ("j2k-lossless", None, ["gdcmconv", "--j2k"])}
    if bits == 8 and stored == 8:
        found["jpeg-baseline"] = ("jpeg-baseline", ["dcmcjpeg", "+eb", "+q", "97"],
                                  ["gdcmconv", "--jpeg", "--lossy", "-q", "97"])
    return found


def inputs(root):
    found = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if "derived-fuzz" in path:
                continue
            try:
                ds = pydicom.dcmread(path, stop_before_pixels=True)
                ts = str(ds.file_meta.TransferSyntaxUID)
                kind = "native" if ts in NATIVE else KINDS.get(ts)
                bits = int(ds.BitsAllocated)
                stored = int(getattr(ds, "BitsStored", bits))
                frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
                size = int(ds.Rows) * int(ds.Columns) * int(ds.SamplesPerPixel) * bits // 8 * frames
            except Exception:  # not DICOM, no meta group, no image
                continue
            if kind and bits in (8, 16) and str(getattr(ds, "PhotometricInterpretation", "")) != "YBR_FULL_422":
                found.append((os.path.relpath(path, root), path, kind, bits, stored, size))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    for tool in ("dcmcrle", "dcmcjpeg", "dcmdrle", "dcmdjpeg", "gdcmconv"):
        if shutil.which(tool) is None:
            sys.exit(f"ts_bench: {tool} is needed (Debian packages dcmtk, libgdcm-tools)")
    out = {tool: os.path.join(args.work, tool + ".dcm") for tool in ("ours", "dcmtk", "gdcm")}

    def clean():
        for path in out.values():
            if os.path.exists(path):
                os.remove(path)

    def timed(tool, cmd):
        """(wall ms, CPU ms, output bytes), or Nones where the tool refuses."""
        if cmd is None:
            return None, None, None
        wall, cpu = best_ms(cmd, args.repeat, clean)
        size = os.path.getsize(out[tool]) if wall is not None and os.path.exists(out[tool]) else None
        return (wall, cpu, size) if size is not None else (None, None, None)

    print(f"{'file':58} {'codec':13} {'MB in':>6} {'ours ms':>8} {'dcmtk ms':>8} {'gdcm ms':>8} "
          f"{'dcmtk/us':>8} {'gdcm/us':>8} {'ours KB':>8} {'dcmtk KB':>8} {'gdcm KB':>8}")
    totals = {}
    refused = []
    for name, path, kind, bits, stored, size in inputs(args.fixtures):
        for codec, (ts, dcmtk_cmd, gdcm_cmd) in codecs(kind, bits, stored).items():
            ours = timed("ours", [args.zdicom, "convert", "--ts", ts, path, out["ours"]])
            if ours[0] is None:
                refused.append(f"{name} ({codec})")
                continue
            dcmtk = timed("dcmtk", dcmtk_cmd and dcmtk_cmd + [path, out["dcmtk"]])
            gdcm = timed("gdcm", gdcm_cmd + [path, out["gdcm"]])
            kb = lambda v: f"{v / 1e3:8.1f}" if v is not None else f"{'-':>8}"  # noqa: E731
            print(f"{name[-58:]:58} {codec:13} {size / 1e6:6.2f} {ms(ours[0])} {ms(dcmtk[0])} {ms(gdcm[0])} "
                  f"{ratio(dcmtk[0], ours[0]):>8} {ratio(gdcm[0], ours[0]):>8} {kb(ours[2])} {kb(dcmtk[2])} "
                  f"{kb(gdcm[2])}")
            t = totals.setdefault(codec, {"files": 0, "bytes": 0, "dcmtk": [0.0] * 6, "gdcm": [0.0] * 6,
                                          "n_dcmtk": 0, "n_gdcm": 0})
            t["files"] += 1
            t["bytes"] += size
            # Sums over the files each peer converted too: ours wall, CPU, size, then the peer's.
            for peer, got in (("dcmtk", dcmtk), ("gdcm", gdcm)):
                if got[0] is not None:
                    t["n_" + peer] += 1
                    for i, v in enumerate(ours + got):
                        t[peer][i] += v
    print()
    print(f"{'codec (sums)':14} {'files':>5} {'MB in':>6}   {'peer':5} {'files':>5} {'ours ms':>8} {'peer ms':>8} "
          f"{'wall x':>6} {'CPU x':>6} {'ours KB':>8} {'peer KB':>8} {'size x':>6}")
    for codec, t in sorted(totals.items()):
        for peer in ("dcmtk", "gdcm"):
            if not t["n_" + peer]:
                continue
            w, c, s, pw, pc, ps = t[peer]
            print(f"{codec:14} {t['files']:5} {t['bytes'] / 1e6:6.2f}   {peer:5} {t['n_' + peer]:5} {ms(w)} {ms(pw)} "
                  f"{ratio(pw, w)} {ratio(pc, c)} {s / 1e3:8.1f} {ps / 1e3:8.1f} {ratio(ps, s)}")
    if refused:
        print("refused by zdicom convert (not timed): " + ", ".join(refused))
    print(f"best of {args.repeat} runs; whole processes, start-up and file I/O included; "
          "x = peer / ours (above 1: we are faster or smaller)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
