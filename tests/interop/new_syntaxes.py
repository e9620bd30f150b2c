#!/usr/bin/python3
"""Files in transfer syntaxes newer than our table, made from real fixtures.

    new_syntaxes.py --zdicom ZDICOM DATA_DIR

Each case is a fixture whose (0002,0010) is rewritten to a syntax our table
does not know (JPEG XL, Deflated Image Frame Compression, a private
one), or a fixture that already names one. Checks of each:
  dump      `zdicom dump` lists it, naming its syntax and its pixel data.
  convert   `zdicom convert` writes it under the same syntax, in explicit VR
            little endian; pydicom reads the output with the input's values
            and the pixel data bytes unchanged, dcmdump without an error.
  refuse    `zdicom convert --implicit` refuses it: exit 1, one line naming
            the syntax, no output.
  store     `zdicom store` to `zdicom serve`: stored under the same syntax,
            values and pixel data bytes as sent; a private syntax is
            refused by serve, which cannot know its encoding.
A deflated explicit VR little endian file (a syntax the table knows) still
loads, converts and changes encoding.
"""
import argparse
import os
import struct
import subprocess
import sys
import warnings

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from network_peers import elements, run, run_tests, split_meta, start_serve  # noqa: E402

JPEG_XL_LOSSLESS = "1.2.840.10008.1.2.4.110"
JPEG_XL = "1.2.840.10008.1.2.4.112"
JPEG_XL_RECOMPRESSION = "1.2.840.10008.1.2.4.111"
FRAME_DEFLATE = "1.2.840.10008.1.2.8.1"
PRIVATE = "1.2.3.4.5.6.7"

CASES = [  # fixture, the syntax it is given (None: it names one already)
    ("nema-wg04/compsamples_j2k/IMAGES/J2KI/CT1_J2KI", JPEG_XL_LOSSLESS),
    ("pydicom-data/US1_J2KI.dcm", JPEG_XL),
    ("pydicom/test_files/SC_rgb_jpeg_dcmtk.dcm", JPEG_XL_RECOMPRESSION),
    ("fo-dicom/D_CLUNIE_CT1_RLE_FRAGS.dcm", FRAME_DEFLATE),
    ("pydicom/test_files/MR_small_implicit.dcm", PRIVATE),  # implicit VR: read by the fallback
    ("peer-generated/derived-fuzz/unknown_transfer_syntax.dcm", None),
]
DEFLATED = "pydicom/test_files/image_dfl.dcm"


def with_syntax(src, dst, uid):
    """src with (0002,0010) rewritten to uid, the meta group length made good."""
    raw = open(src, "rb").read()
    meta, rest = split_meta(raw)
    value = uid.encode() + b"\0" * (len(uid) % 2)
    body = b"".join(struct.pack("<HH2sH", 2, 0x10, b"UI", len(value)) + value if e == 0x10 else b
                    for e, b in meta)
    with open(dst, "wb") as f:
        f.write(raw[:132] + struct.pack("<HH2sHI", 2, 0, b"UL", 4, len(body)) + body + rest)
    return dst


def implicit_data_set(path):
    """Whether the first element after the meta group has no VR letters."""
    _, rest = split_meta(open(path, "rb").read())
    return not rest[4:6].isalpha()


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "found implicit VR" of the private case
        return pydicom.dcmread(path)


def assert_same(sent, written, uid):
    a, b = read(sent), read(written)
    assert str(b.file_meta.TransferSyntaxUID) == uid, (written, b.file_meta.TransferSyntaxUID)
    assert not b.is_implicit_VR and b.is_little_endian, written
    ea, eb = elements(a), elements(b)
    if implicit_data_set(sent):  # the input names no VRs: its values are what must stay
        ea, eb = ([(x[0], x[-1]) for x in e] for e in (ea, eb))
    if ea != eb:
        diff = [(x, y) for x, y in zip(ea, eb) if x != y][:3]
        raise AssertionError(f"{written}: elements differ from {sent}: {diff or (len(ea), len(eb))}")
    assert a.PixelData == b.PixelData, f"{written}: pixel data bytes differ from {sent}"
    # The VR written stays; without one it is OB, never native words.
    expected = "OB" if implicit_data_set(sent) else a["PixelData"].VR
    assert b["PixelData"].VR == expected, (written, b["PixelData"].VR)


def check_file(a, work, path, uid):
    name = os.path.basename(path)
    r = run([a.zdicom, "dump", path])
    assert f"[{uid}]" in r.stdout and "(7FE0,0010)" in r.stdout, r.stdout[-2000:]
    out = os.path.join(work, "converted", name)
    run([a.zdicom, "convert", path, out])
    assert_same(path, out, uid)
    r = run(["dcmdump", out], expect=None)
    assert r.returncode == 0 and "E:" not in r.stdout + r.stderr, (out, r.stderr[-2000:])
    refused = os.path.join(work, "refused.dcm")
    r = run([a.zdicom, "convert", "--implicit", path, refused], expect=1)
    assert uid in r.stderr and r.stderr.count("\n") == 1, r.stderr
    assert not os.path.exists(refused)


def test_new_syntaxes(a, work, procs):
    os.mkdir(os.path.join(work, "converted"))
    files = []
    for fixture, uid in CASES:
        src = os.path.join(a.data, fixture)
        if uid is None:
            uid = str(pydicom.dcmread(src, stop_before_pixels=True).file_meta.TransferSyntaxUID)
            path = src
        else:
            path = with_syntax(src, os.path.join(work, os.path.basename(fixture) + ".dcm"), uid)
        try:
            check_file(a, work, path, uid)
        except AssertionError as e:
            raise AssertionError(f"{fixture} as {uid}: {e}") from e
        files.append((path, uid))

    out = os.path.join(work, "served")
    os.mkdir(out)
    serve, port = start_serve(a.zdicom, procs, out)
    # serve takes the standard's syntaxes; a private one could be encoded any way.
    standard = [(p, u) for p, u in files if u.startswith("1.2.840.10008.1.2.")]
    r = run([a.zdicom, "store", "127.0.0.1", str(port), *[p for p, _ in files]], expect=1)
    assert f"sent {len(standard)}, failed {len(files) - len(standard)}" in r.stdout, r.stdout + r.stderr
    assert r.stderr.count("accepted no context") == len(files) - len(standard), r.stderr
    procs.stop(serve)
    stored = {str(read(os.path.join(out, n)).SOPInstanceUID): os.path.join(out, n) for n in os.listdir(out)}
    for path, uid in standard:
        assert_same(path, stored[str(read(path).SOPInstanceUID)], uid)


def test_deflated_still_native(a, work, procs):
    src = os.path.join(a.data, DEFLATED)
    out = os.path.join(work, "inflated.dcm")
    run([a.zdicom, "convert", "--implicit", src, out])
    b = pydicom.dcmread(out)
    assert b.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2" and b.is_implicit_VR, out
    assert b.PixelData == pydicom.dcmread(src).PixelData, out


TESTS = [test_new_syntaxes, test_deflated_still_native]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    a = parser.parse_args()
    return run_tests(TESTS, "zdicom-syntax-", lambda test, work, procs: test(a, work, procs))


if __name__ == "__main__":
    sys.exit(main())
