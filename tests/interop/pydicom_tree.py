#!/usr/bin/python3
"""Lists the element tree pydicom reads from DICOM files.

For each file:
    == PATH
    ts UID                      ("-" without (0002,0010))
    encoding implicit|explicit little|big [deflated]
    note TEXT                   (zero or more: what pydicom warned about)
    DEPTH TAG VR LENGTH         (one line per element, tree pre-order)
or, when pydicom cannot read the file:
    == PATH
    error TEXT

TAG and LENGTH are 8 hex digits (items FFFEE000, undefined length
FFFFFFFF). VR is the one written in the file; in brackets when the file has
none (implicit VR) and it is pydicom's dictionary entry instead:
"(US|SS)" for alternatives, "(-)" for a tag pydicom does not know. Items
and fragments have no VR: "-". Items of encapsulated pixel data are
children of (7FE0,0010), Basic Offset Table first. The meta group comes
first, at depth 0.

"Cannot read" also covers what pydicom lets pass silently: a value or a
header cut short by the end of the file, or a data set that stops before
the end of the stream.

Run with Debian's interpreter (/usr/bin/python3), which has python3-pydicom.
"""

import io
import struct
import sys
import warnings
import zlib

import pydicom
from pydicom import config
from pydicom.datadict import dictionary_VR
from pydicom.dataelem import RawDataElement, _private_vr_for_tag
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import generate_pixel_data_fragment
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import _read_file_meta_info, read_dataset, read_preamble
from pydicom.sequence import Sequence
from pydicom.tag import Tag
from pydicom.uid import DeflatedExplicitVRLittleEndian

UNDEFINED = 0xFFFFFFFF
ITEM = 0xFFFEE000
PIXEL_DATA = 0x7FE00010


class NotRead(Exception):
    """pydicom read less than the file holds."""


class WatchedBytes(io.BytesIO):
    """Notes a header read cut short by the end of the stream.

    pydicom ends a data set quietly when fewer than 8 header bytes remain.
    """

    cut_at = None

    def read(self, size=-1):
        at = self.tell()
        data = super().read(size)
        if size in (4, 8) and 0 < len(data) < size and self.cut_at is None:
            self.cut_at = at
        return data


# Raw elements pydicom converted itself (meta group, character set...),
# by (tag, value offset): their lengths are lost once converted.
converted = {}


def remember_raw(raw, **kwargs):
    converted[(raw.tag, raw.value_tell)] = raw
    return raw


def vr_text(vr):
    return getattr(vr, "value", vr)


def source_bytes(data):
    """The bytes pydicom should parse and whether it needs force=True.

    pydicom only knows "DICM" at offset 128; a stream starting with "DICM"
    is a bare data set after those four bytes, as our reader takes it.
    """
    if data[128:132] == b"DICM":
        return data, False
    if data[:4] == b"DICM":
        return data[4:], True
    return data, True


def dataset_buffer(buf, force, ts):
    """The bytes the data set's offsets refer to (inflated if deflated)."""
    if ts != DeflatedExplicitVRLittleEndian:
        return buf
    fp = io.BytesIO(buf)
    read_preamble(fp, force)
    _read_file_meta_info(fp)
    return zlib.decompress(fp.read(), -zlib.MAX_WBITS)


class Lister:
    def __init__(self, dsbuf, little):
        self.lines = []
        # Per line: the value's bytes as stored (None for containers) and,
        # for an item, the offset of its tag in dsbuf.
        self.values = []
        self.dsbuf = dsbuf
        self.endian = "<" if little else ">"

    def line(self, depth, tag, vr, length, value=None, tell=None):
        self.lines.append(f"{depth} {tag:08X} {vr} {length:08X}")
        self.values.append((value, tell))

    def u32(self, at):
        return struct.unpack(self.endian + "L", self.dsbuf[at:at + 4])[0]

    @staticmethod
    def dictionary_vr(ds, tag):
        try:
            return "(" + dictionary_VR(tag).replace(" or ", "|") + ")"
        except KeyError:
            pass
        if (tag >> 16) & 1:
            vr = vr_text(_private_vr_for_tag(ds, Tag(tag)))  # private creator LO, private dictionary
            return "(-)" if vr == "UN" else f"({vr})"
        return "(-)"

    def level(self, ds, depth, base):
        """Lists one data set; `base` turns its offsets into dsbuf offsets."""
        implicit = bool(getattr(ds, "read_implicit_vr", False))
        snapshot = dict(ds._dict)  # before lookups below convert anything
        for tag in sorted(snapshot):
            elem = snapshot[tag]
            if not isinstance(elem, RawDataElement):
                elem = converted.get((tag, elem.file_tell), elem)
            value = None
            if isinstance(elem, RawDataElement):
                vr = vr_text(elem.VR) if elem.VR is not None else self.dictionary_vr(ds, tag)
                length, value_tell = elem.length, elem.value_tell
                if elem.value is not None and length != UNDEFINED and len(elem.value) < length:
                    raise NotRead(f"value of ({tag >> 16:04X},{tag & 0xFFFF:04X}) has "
                                  f"{len(elem.value)} of {length} bytes")
                if length != UNDEFINED:
                    value = elem.value or b""
            else:
                # An undefined-length sequence, parsed while reading; pydicom
                # may have renamed its VR (UN to SQ): take the file's.
                length, value_tell = UNDEFINED, elem.file_tell
                if implicit:
                    vr = self.dictionary_vr(ds, tag)
                else:
                    at = base + value_tell - 8
                    vr = self.dsbuf[at:at + 2].decode("latin-1")
            self.line(depth, tag, vr, length, value)

            if tag == PIXEL_DATA and length == UNDEFINED and isinstance(elem, RawDataElement):
                self.fragments(elem.value, depth + 1)
                continue
            if vr not in ("SQ", "UN", "(SQ)", "(-)") and isinstance(elem, RawDataElement):
                continue
            try:
                value = ds[tag].value
            except Exception:
                if "SQ" in vr:
                    raise
                continue  # an unknown value pydicom cannot decode stays bytes
            if isinstance(value, Sequence):
                # A defined-length sequence is parsed from a copy of its value.
                inner = base + value_tell if length != UNDEFINED else base
                self.items(value, depth + 1, base, inner)

    def items(self, seq, depth, base, inner):
        for item in seq:
            if item.is_undefined_length_sequence_item:
                length = UNDEFINED
            else:
                length = self.u32(base + item.seq_item_tell + 4)  # pydicom keeps no item length
            self.line(depth, ITEM, "-", length, tell=base + item.seq_item_tell)
            self.level(item, depth + 1, inner)

    def fragments(self, value, depth):
        fp = DicomBytesIO(value)
        fp.is_little_endian = True
        fragments = generate_pixel_data_fragment(fp)
        while True:
            header = fp.read(8)
            fp.seek(-len(header), 1)
            fragment = next(fragments, None)
            if fragment is None:
                break
            (length,) = struct.unpack("<L", header[4:8])
            if len(fragment) < length:
                raise NotRead(f"pixel data fragment has {len(fragment)} of {length} bytes")
            self.line(depth, ITEM, "-", length, fragment)


def read_file(path, encoding=None):
    """The listing's lines and, per element line, Lister.values' entry.

    `encoding` ("implicit little", "explicit little" or "explicit big")
    reads a bare data set in that encoding rather than in pydicom's guess,
    which takes a first group from 0x0400 on for big endian.
    """
    out = [f"== {path}"]
    converted.clear()
    try:
        with open(path, "rb") as f:
            data = f.read()
        buf, force = source_bytes(data)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            fp = WatchedBytes(buf)
            if force and encoding:
                implicit, little = encoding.startswith("implicit"), encoding.endswith("little")
                dataset = read_dataset(fp, implicit, little)
                ds = FileDataset(path, dataset, file_meta=FileMetaDataset(),
                                 is_implicit_VR=implicit, is_little_endian=little)
                ds.set_original_encoding(implicit, little, dataset._character_set)
            else:
                ds = pydicom.dcmread(fp, force=force)
            ts = ds.file_meta.get(0x00020010)
            ts = str(ts.value) if ts is not None else None
            deflated = ts == DeflatedExplicitVRLittleEndian
            if fp.cut_at is not None:
                raise NotRead(f"header at offset {fp.cut_at} cut by the end of the file")
            if not deflated and fp.tell() != len(buf):
                raise NotRead(f"stopped at offset {fp.tell()} of {len(buf)}")
            lister = Lister(dataset_buffer(buf, force, ts), ds.is_little_endian)
            lister.level(ds.file_meta, 0, 0)
            lister.level(ds, 0, 0)
        for w in caught:
            if "End of file reached" in str(w.message):
                raise NotRead(str(w.message))
        if not lister.lines:
            raise NotRead("no element")
    except Exception as e:  # pydicom fails in many types
        out.append(f"error {type(e).__name__}: {e}".replace("\n", " "))
        return out, []
    out.append(f"ts {ts or '-'}")
    # What pydicom read the data set with, after its own guesses.
    first = next((e for e in ds._dict.values() if isinstance(e, RawDataElement)), None)
    implicit = first.is_implicit_VR if first is not None else ds.is_implicit_VR
    little = first.is_little_endian if first is not None else ds.is_little_endian
    encoding = ("implicit" if implicit else "explicit") + (" little" if little else " big")
    out.append(f"encoding {encoding}" + (" deflated" if deflated else ""))
    out += ["note " + str(w.message).replace("\n", " ") for w in caught]
    return out + lister.lines, lister.values


def list_file(path):
    return read_file(path)[0]


def configure():
    """pydicom settings the listing relies on; importers call it too."""
    config.settings.reading_validation_mode = config.WARN
    config.data_element_callback = remember_raw


def main(argv):
    configure()
    for path in argv[1:]:
        print("\n".join(list_file(path)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
