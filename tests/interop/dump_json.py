#!/usr/bin/python3
"""`zdicom dump --json` read back by pydicom, against pydicom's own reading.

    dump_json.py --zdicom ZDICOM [--all] [--verbose] DATA_DIR

Inputs: the fixtures below (under DATA_DIR; --all: every file pydicom reads
and zdicom loads) and files made here with pydicom: person names with their
three component groups in UTF-8, Latin-1 and default-repertoire text, every
binary VR in both byte orders, IS and DS values that are no JSON numbers as
written ("+1", ".5", "1.", "007"), empty values among several.

For each input, `zdicom dump --json` must exit 0 and print one line that is
valid JSON (RFC 8259, UTF-8); pydicom's Dataset.from_json of it must equal
pydicom.dcmread of the file, element by element, where "equal" is:
  - the same tags at every level, leaving out what the model leaves out:
    the file meta group (not in the data set pydicom reads either) and group
    lengths (gggg,0000), which PS3.18 F.2.2 excludes; and (FFFC,FFFC) data
    set trailing padding, which our reader does not keep;
  - the same VR; where pydicom's reading is ambiguous ("US or SS") ours is
    one of its choices; in implicit VR, where pydicom resolves "US or SS" by
    Pixel Representation and our reader takes the dictionary's US, the
    16-bit values are compared; where one side's private dictionary knows an
    implicit VR element and the other gives UN, the bytes are compared;
  - the same values after pydicom's own conversions: text and person names
    as strings, value by value (allowed difference: pydicom keeps trailing
    spaces of every value but the last, which the model drops), numbers of
    every kind (IS, DS, US ... FD, SV, UV) by numeric equality (NaN equals
    NaN), AT as tags, sequences item by item;
  - bulk data (OB, OD, OF, OL, OV, OW, UN) byte for byte (allowed
    difference: an odd-length value has the pad byte our reader adds on
    load), after turning
    pydicom's bytes of a big endian file to little endian by the VR's unit
    (allowed difference: pydicom keeps a big endian file's order, the model
    carries little-endian bytes); encapsulated pixel data as pydicom holds
    it, its items with their headers.
The same again with --bulk-uri --bulk-min 0, every BulkDataURI resolved by
reading the file at its offset and length. Several files in one call give
one line each, in order. Last, the private creator check of the reader: an
implicit VR file whose private elements carry tags that vendor rows of
other creators list, converted by `zdicom convert --big-endian`, is read by
pydicom with the values it was written with.

Exit status 0 when everything matched.
"""

import argparse
import base64
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import warnings

import pydicom
from pydicom import config
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

FIXTURES = [
    "pydicom/test_files/CT_small.dcm",  # text VRs, private elements, FL, FD, SL, multi-valued DS
    "pydicom/test_files/MR_small.dcm",
    "pydicom/test_files/MR_small_bigendian.dcm",  # big endian: numbers, OW pixel data
    "pydicom/test_files/MR_small_implicit.dcm",  # implicit VR
    "pydicom/test_files/ExplVR_BigEnd.dcm",
    "pydicom/test_files/rtplan.dcm",  # nested sequences, DS arrays, PN
    "pydicom/test_files/rtstruct.dcm",
    "pydicom/test_files/rtdose_1frame.dcm",
    "pydicom/test_files/priv_SQ.dcm",  # private sequences
    "pydicom/test_files/nested_priv_SQ.dcm",
    "pydicom/test_files/waveform_ecg.dcm",  # OB/OW waveform data, AT
    "pydicom/test_files/test-SR.dcm",
    "pydicom/test_files/JPEG2000.dcm",  # encapsulated pixel data
    "pydicom/test_files/SC_rgb_rle.dcm",
    "pydicom/test_files/examples_overlay.dcm",  # overlay data
    "pydicom/test_files/image_dfl.dcm",  # deflated
    "pydicom-data/emri_small_big_endian.dcm",
    "pydicom-data/parametric_map_float.dcm",  # OF float pixel data, FD, FL
    "pydicom-data/explicit_VR-UN.dcm",  # UN
]

AMBIGUOUS = {"US or SS": {"US", "SS"}, "OB or OW": {"OB", "OW"}, "US or OW": {"US", "OW"},
             "US or SS or OW": {"US", "SS", "OW"}}
BULK = {"OB", "OD", "OF", "OL", "OV", "OW", "UN"}
UNIT = {"OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}
NUMERIC_BULK = {"US": "<H", "SS": "<h", "UL": "<I", "SL": "<i", "FL": "<f", "FD": "<d", "SV": "<q", "UV": "<Q"}
STRIP_LEADING = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "TM", "UI"}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=300, **kwargs)


class Mismatch(Exception):
    pass


class NotLoaded(Mismatch):
    """zdicom cannot read the file."""


# --- the comparison


def turned_little(data, vr, little):
    """pydicom's bytes of a bulk value in little endian order."""
    unit = UNIT.get(vr, 1)
    if little or unit == 1:
        return bytes(data)
    whole = len(data) - len(data) % unit
    return b"".join(data[i:i + unit][::-1] for i in range(0, whole, unit)) + bytes(data[whole:])


def as_list(value):
    if value is None:
        return []
    if isinstance(value, (list, tuple)) or type(value).__name__ == "MultiValue":
        return list(value)
    return [value]


def is_empty(value):
    return value is None or value == "" or value == b"" or (isinstance(value, (list, tuple)) and len(value) == 0) or (
        type(value).__name__ == "MultiValue" and len(value) == 0)


def text_of(v, vr):
    text = "" if v is None else str(v)
    text = text.rstrip(" \0")
    return text.lstrip(" ") if vr in STRIP_LEADING else text


def same_number(a, b):
    if a is None or b is None or a == "" or b == "":
        return (a is None or a == "") and (b is None or b == "")
    fa, fb = float(a), float(b)
    return fa == fb or (math.isnan(fa) and math.isnan(fb))


def vr_text(vr):
    return str(getattr(vr, "value", vr))  # pydicom's VR enum or a plain string


def little_bytes(vr, value):
    """An element's value in little endian bytes, as pydicom would write it."""
    if vr in NUMERIC_BULK:
        return b"".join(struct.pack(NUMERIC_BULK[vr], v) for v in as_list(value))
    if vr in BULK:
        return bytes(value)
    data = "\\".join(str(v) for v in as_list(value)).encode("latin-1")
    return data + (b" " if len(data) % 2 else b"")


def compare(theirs, ours, path, little, raw):
    """Raises Mismatch at the first difference; `raw` is pydicom's unconverted data set."""
    def keys(ds):
        # No meta group, no group lengths; (FFFC,FFFC) trailing padding is not kept by our reader.
        return {t for t in ds.keys() if t.element != 0 and t.group != 0x0002 and t != 0xFFFCFFFC}

    a, b = keys(theirs), keys(ours)
    if a != b:
        raise Mismatch(f"{path}: tags only pydicom has {sorted(f'{t:08X}' for t in a - b)}, "
                       f"only ours {sorted(f'{t:08X}' for t in b - a)}")
    for tag in sorted(a):
        where = f"{path}/{tag:08X}"
        mine = ours[tag]
        raw_element = raw.get_item(tag) if raw is not None else None
        element = theirs[tag]
        vr, my_vr = vr_text(element.VR), vr_text(mine.VR)
        implicit = raw_element is not None and getattr(raw_element, "VR", "x") is None
        if vr in AMBIGUOUS and my_vr in AMBIGUOUS[vr]:
            vr = my_vr
        if vr != my_vr and implicit and {vr, my_vr} == {"US", "SS"}:
            # An implicit "US or SS": pydicom decides by Pixel Representation,
            # our reader takes the dictionary's US; the same 16-bit values.
            if [v & 0xFFFF for v in as_list(element.value)] != [v & 0xFFFF for v in as_list(mine.value)]:
                raise Mismatch(f"{where}: {my_vr} {mine.value!r}, pydicom {vr} {element.value!r}")
            continue
        if vr != my_vr:
            if implicit and "UN" in (vr, my_vr):
                # Implicit VR: one private dictionary knows the element, the
                # other does not; the bytes are the same.
                if bytes(raw_element.value or b"") != (little_bytes(my_vr, mine.value) if mine.value else b""):
                    raise Mismatch(f"{where}: our {my_vr} bytes differ from pydicom's {vr} bytes")
                continue
            raise Mismatch(f"{where}: VR {my_vr}, pydicom {vr}")
        if vr == "SQ":
            if len(element.value) != len(mine.value):
                raise Mismatch(f"{where}: {len(mine.value)} items, pydicom {len(element.value)}")
            raw_items = raw_element.value if raw_element is not None and hasattr(raw_element, "VR") and isinstance(
                raw_element.value, Sequence) else [None] * len(element.value)
            for i, (x, y) in enumerate(zip(element.value, mine.value)):
                compare(x, y, f"{where}[{i}]", little, raw_items[i] if i < len(raw_items) else None)
            continue
        them, us = element.value, mine.value
        if is_empty(them) and is_empty(us):
            continue
        if vr in BULK:
            them = turned_little(them, vr, little)
            if len(them) % 2 and len(us) == len(them) + 1:
                us = us[:-1]  # an odd length, repaired on load with a pad byte
            if them != bytes(us):
                raise Mismatch(f"{where}: {vr} bytes differ ({len(us)} ours, {len(them)} pydicom's)")
            continue
        x, y = as_list(them), as_list(us)
        if len(x) != len(y):
            raise Mismatch(f"{where}: {len(y)} values {y!r:.200}, pydicom {len(x)} {x!r:.200}")
        for i, (p, q) in enumerate(zip(x, y)):
            if vr in ("IS", "DS", "US", "SS", "UL", "SL", "FL", "FD", "SV", "UV", "AT"):
                ok = same_number(p, q)
            else:
                ok = text_of(p, vr) == text_of(q, vr)
            if not ok:
                raise Mismatch(f"{where}: value {i} {q!r:.100}, pydicom {p!r:.100}")


# --- running zdicom


def bulk_reader(uri_tag, vr, uri):
    parsed = urllib.parse.urlparse(uri)
    if parsed.scheme != "file":
        raise Mismatch(f"bulk data URI {uri}: not a file URI")
    query = urllib.parse.parse_qs(parsed.query)
    offset, length = int(query["offset"][0]), int(query["length"][0])
    with open(urllib.parse.unquote(parsed.path), "rb") as f:
        f.seek(offset)
        data = f.read(length)
    if len(data) != length:
        raise Mismatch(f"bulk data URI {uri}: past the end of the file")
    if vr in NUMERIC_BULK:
        size = struct.calcsize(NUMERIC_BULK[vr])
        values = [struct.unpack(NUMERIC_BULK[vr], data[i:i + size])[0] for i in range(0, len(data), size)]
        return values[0] if len(values) == 1 else values
    return data


def not_json(name):
    raise Mismatch(f"{name} is no JSON (RFC 8259 has no NaN or Infinity)")


def dump_json(zdicom, paths, options=()):
    result = run([zdicom, "dump", "--json", *options, *paths])
    if result.returncode != 0:
        raise NotLoaded(f"{paths}: exit {result.returncode}: {result.stderr.decode(errors='replace').strip()}")
    text = result.stdout.decode("utf-8")  # raises on invalid UTF-8
    lines = text.split("\n")
    if lines[-1] != "" or len(lines) - 1 != len(paths):
        raise Mismatch(f"{paths}: {len(lines) - 1} lines for {len(paths)} files")
    return [json.loads(line, parse_constant=not_json) for line in lines[:-1]]


def check_file(zdicom, path, label, options=()):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = pydicom.dcmread(path, force=True)
        raw = pydicom.dcmread(path, force=True)
        model = dump_json(zdicom, [path], options)[0]
        ours = Dataset.from_json(model, bulk_data_uri_handler=bulk_reader)
        compare(theirs, ours, label, theirs.is_little_endian, raw)
    return model


# --- inputs made here


def save(ds, path, syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.5"
    meta.TransferSyntaxUID = syntax
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.preamble = b"\0" * 128
    ds.save_as(path, write_like_original=False)


def made_inputs(folder):
    """Files pydicom writes, with what the fixtures lack."""
    made = []

    ds = Dataset()  # person names in three groups, UTF-8 text
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.PatientName = "Yamada^Tarou=山田^太郎=やまだ^たろう"
    ds.ReferringPhysicianName = ["Doe^John", "", "=Smith", "Müller^Jürgen"]
    ds.StudyDescription = "Größe \"quoted\" back\\slash"  # LO: the backslash splits values
    ds.PatientComments = "line one\r\nline two\ttab \\ kept"  # LT: one value, backslash kept
    ds.OperatorsName = ""
    ds.add_new(0x00091010, "UC", ["ünïcode", "two"])
    ds.add_new(0x00090010, "LO", "ZDICOM TEST")
    ds.add_new(0x00091011, "UR", "http://example.org/a b")
    ds.add_new(0x00091012, "UT", "x" * 3000)
    ds.ImageType = ["ORIGINAL", "", "AXIAL"]
    ds.add_new(0x00200032, "DS", ["+1", ".5", "1."])
    ds.add_new(0x00200037, "DS", ["007", "-0.0", "1E+02", "-1.5e-3", "  2.5", "0"])
    ds.add_new(0x00201041, "DS", "12345678901234.5")
    ds.add_new(0x00200013, "IS", ["+12", "007", "-3"])
    item = Dataset()
    item.SpecificCharacterSet = "ISO_IR 100"
    item.PatientName = "Müller^Hans"
    ds.OtherPatientIDsSequence = Sequence([item, Dataset()])
    path = os.path.join(folder, "pn_utf8.dcm")
    save(ds, path, ExplicitVRLittleEndian)
    made.append(path)

    ds = Dataset()  # Latin-1 text under ISO_IR 100
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.PatientName = "Müller^François=^="
    ds.InstitutionName = "Hôpital Saint-Éloi"
    path = os.path.join(folder, "latin1.dcm")
    save(ds, path, ExplicitVRLittleEndian)
    made.append(path)

    for syntax, name in ((ExplicitVRLittleEndian, "binary_little.dcm"), (ExplicitVRBigEndian, "binary_big.dcm"),
                         (ImplicitVRLittleEndian, "binary_implicit.dcm")):
        ds = Dataset()  # every binary VR, multi-valued, with edge values
        ds.add_new(0x00090010, "LO", "ZDICOM TEST")
        if syntax != ImplicitVRLittleEndian:  # private VRs need explicit VR
            ds.add_new(0x00091001, "FL", [0.1, -2.5, float("inf"), 3.4028234663852886e38, float("nan")])
            ds.add_new(0x00091002, "FD", [1e300, -0.0, 5e-324, 0.1])
            ds.add_new(0x00091003, "SL", [-2147483648, 2147483647])
            ds.add_new(0x00091004, "SS", [-32768, 32767])
            ds.add_new(0x00091005, "UL", [0, 4294967295])
            ds.add_new(0x00091006, "US", [0, 65535])
            ds.add_new(0x00091007, "SV", [-(2 ** 63), 2 ** 63 - 1])
            ds.add_new(0x00091008, "UV", [0, 2 ** 64 - 1])
            ds.add_new(0x00091009, "AT", [0x00100010, 0xFFFEE000])
            ds.add_new(0x0009100A, "OD", struct.pack("<3d", 1.5, -2.25, 1e-10))
            ds.add_new(0x0009100B, "OF", struct.pack("<3f", 1.5, -2.25, 7.0))
            ds.add_new(0x0009100C, "OL", struct.pack("<3I", 1, 0x01020304, 0xFFFFFFFF))
            ds.add_new(0x0009100D, "OV", struct.pack("<2Q", 1, 0x0102030405060708))
            ds.add_new(0x0009100E, "OW", struct.pack("<3H", 1, 0x0102, 0xFFFF))
            ds.add_new(0x0009100F, "OB", b"\x00\x01\xfe\xff")
            ds.add_new(0x00091010, "UN", b"\x01\x02\x03\x04")
        ds.RescaleSlope = "1.5"
        ds.Rows = 2
        ds.Columns = 3
        ds.BitsAllocated = 16
        ds.BitsStored = 16
        ds.HighBit = 15
        ds.PixelRepresentation = 1
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.SmallestImagePixelValue = -5  # US or SS by Pixel Representation
        ds.FrameIncrementPointer = 0x00181063
        ds.PixelData = struct.pack("<6h", -5, 0, 1, 2, 3, 32767)
        path = os.path.join(folder, name)
        save(ds, path, syntax)
        made.append(path)
    return made


def private_creator_file(folder):
    """The implicit VR file of the reader's private creator rule, by hand:
    (0041,1015) is "PAPYRUS - Number of images" (US) and (0041,1031)
    "PAPYRUS - Referenced File Name" (LO) in our dictionary's vendor rows."""
    def element(tag, value):
        return struct.pack("<HHI", tag >> 16, tag & 0xFFFF, len(value)) + value

    body = b"".join([
        element(0x00080016, b"1.2.840.10008.5.1.4.1.1.7\0"),
        element(0x00080018, b"1.2.3.4.6\0"),
        element(0x00410010, b"ACME 1.0"),
        element(0x00410011, b"PAPYRUS "),
        element(0x00411015, b"AB"),  # text under another creator
        element(0x00411031, struct.pack("<H", 0x0102)),  # a number under another creator
        element(0x00411115, struct.pack("<H", 7)),  # PAPYRUS' US
    ])
    meta_elements = [(0x00020001, b"OB", b"\0\1"), (0x00020002, b"UI", b"1.2.840.10008.5.1.4.1.1.7\0"),
                     (0x00020003, b"UI", b"1.2.3.4.6\0"), (0x00020010, b"UI", b"1.2.840.10008.1.2\0")]
    meta = b""
    for tag, vr, value in meta_elements:
        if vr == b"OB":
            meta += struct.pack("<HH2s2xI", tag >> 16, tag & 0xFFFF, vr, len(value)) + value
        else:
            meta += struct.pack("<HH2sH", tag >> 16, tag & 0xFFFF, vr, len(value)) + value
    meta = struct.pack("<HH2sHI", 2, 0, b"UL", 4, len(meta)) + meta
    path = os.path.join(folder, "private_implicit.dcm")
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta + body)
    return path


def check_private_creators(zdicom, folder):
    source = private_creator_file(folder)
    converted = os.path.join(folder, "private_big.dcm")
    result = run([zdicom, "convert", "--big-endian", source, converted])
    if result.returncode != 0:
        raise Mismatch(f"convert --big-endian: {result.stderr.decode(errors='replace').strip()}")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds = pydicom.dcmread(converted)
    if ds.file_meta.TransferSyntaxUID != ExplicitVRBigEndian:
        raise Mismatch(f"{converted}: transfer syntax {ds.file_meta.TransferSyntaxUID}")
    expected = {0x00410010: ("LO", "ACME 1.0"), 0x00410011: ("LO", "PAPYRUS"), 0x00411015: ("UN", b"AB"),
                0x00411031: ("UN", struct.pack("<H", 0x0102)), 0x00411115: ("US", 7)}
    for tag, (vr, value) in expected.items():
        element = ds[tag]
        if element.VR != vr or element.value != value:
            raise Mismatch(f"{converted}/{tag:08X}: {element.VR} {element.value!r}, wanted {vr} {value!r}")
    # The original as pydicom reads it: the same values where pydicom knows the VR.
    check_file(zdicom, source, "private_implicit.dcm")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--all", action="store_true", help="every file pydicom reads and zdicom loads")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("data")
    args = parser.parse_args()
    config.settings.reading_validation_mode = config.IGNORE
    config.settings.writing_validation_mode = config.IGNORE

    failures = []
    compared = 0
    with tempfile.TemporaryDirectory() as folder:
        inputs = [(os.path.join(args.data, f), f) for f in FIXTURES]
        if args.all:
            inputs = []
            for root, _, names in os.walk(args.data):
                for name in sorted(names):
                    if not name.endswith((".md", ".tsv", ".txt", ".pem")):
                        path = os.path.join(root, name)
                        inputs.append((path, os.path.relpath(path, args.data)))
        inputs += [(p, os.path.basename(p)) for p in made_inputs(folder)]
        for path, label in inputs:
            for options in ((), ("--bulk-uri", "--bulk-min", "0")):
                try:
                    check_file(args.zdicom, path, label + (" --bulk-uri" if options else ""), options)
                    compared += 1
                    if args.verbose:
                        print(f"ok {label} {' '.join(options)}")
                except NotLoaded as e:
                    if args.all:
                        print(f"skip {label}: {e}"[:200])
                        break
                    failures.append(str(e))
                except Mismatch as e:
                    failures.append(str(e))
                except Exception as e:  # pydicom cannot read it, or from_json refused it
                    if args.all and not options:
                        print(f"skip {label}: {type(e).__name__}: {e}"[:200])
                        break
                    failures.append(f"{label} {' '.join(options)}: {type(e).__name__}: {e}")

        # Several files: one line each, in order.
        try:
            paths = [p for p, _ in inputs[:3]]
            models = dump_json(args.zdicom, paths)
            for path, model in zip(paths, models):
                if model != dump_json(args.zdicom, [path])[0]:
                    raise Mismatch(f"{path}: its line among several differs from its own dump")
        except Mismatch as e:
            failures.append(str(e))

        try:
            check_private_creators(args.zdicom, folder)
        except Mismatch as e:
            failures.append(str(e))

    for f in failures:
        print("FAIL", f)
    print(f"{compared} dumps compared, {len(failures)} failures")
    return 0 if compared and not failures else 1


if __name__ == "__main__":
    sys.exit(main())
