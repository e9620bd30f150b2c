#!/usr/bin/python3
"""tree_lister's listing, made through the flat C functions with ctypes.

    ZDICOM_LIBRARY=libzdicom.so flat_lister.py FILE...
    ZDICOM_LIBRARY=libzdicom.so flat_lister.py --dictionary TAG...
    ZDICOM_LIBRARY=libzdicom.so flat_lister.py --save OUT IN

Prints exactly what tree_lister prints (see tree_lister.cc), so that
compare_trees.py can hold it against pydicom's tree. --save loads IN and
saves it to OUT in explicit VR little endian with meta information.
Nothing here touches the classes: only Z_Dicom… functions.
"""
import ctypes
import os
import sys

DS_SAVE_FLAGS = 0x0001 | 0x0004 | 0x0020  # meta information, little endian, explicit VR


class Link(ctypes.Structure):
    pass


Link._fields_ = [("parent", ctypes.POINTER(Link)), ("child", ctypes.POINTER(Link)),
                 ("lastChild", ctypes.POINTER(Link)), ("prev", ctypes.POINTER(Link)),
                 ("next", ctypes.POINTER(Link))]


class Element(ctypes.Structure):
    _fields_ = [("link", Link), ("tag", ctypes.c_uint32), ("vr", ctypes.c_uint16), ("length", ctypes.c_uint32)]


class TagRow(ctypes.Structure):
    _fields_ = [("link", Link), ("code", ctypes.c_uint32), ("mask", ctypes.c_uint32), ("name", ctypes.c_char_p),
                ("vr", ctypes.c_uint16)]


def library():
    lib = ctypes.CDLL(os.environ["ZDICOM_LIBRARY"])
    handle, element = ctypes.c_void_p, ctypes.POINTER(Element)
    signatures = {
        "Z_DicomCreateDS": (handle, [ctypes.c_char_p]),
        "Z_DicomFreeDS": (None, [handle]),
        "Z_DicomLoadDS": (ctypes.c_uint16, [handle, ctypes.c_char_p, ctypes.c_uint16]),
        "Z_DicomSaveDS": (ctypes.c_uint16, [handle, ctypes.c_char_p, ctypes.c_uint16]),
        "Z_DicomGetInfoDS": (None, [handle, ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_uint16)]),
        "Z_DicomGetFirstElement": (element, [handle, element, ctypes.c_bool, ctypes.c_bool]),
        "Z_DicomGetNextElement": (element, [handle, element, ctypes.c_bool, ctypes.c_bool]),
        "Z_DicomGetLevelElement": (ctypes.c_uint32, [handle, element]),
        "Z_DicomFindTag": (ctypes.POINTER(TagRow), [ctypes.c_uint32]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = result, arguments
    return lib


def vr_text(vr):
    a, b = vr >> 8, vr & 0xFF
    if 0x21 <= a <= 0x7E and 0x21 <= b <= 0x7E:
        return chr(a) + chr(b)
    return f"{vr:04X}"


def list_file(lib, path):
    ds = lib.Z_DicomCreateDS(None)
    rc = lib.Z_DicomLoadDS(ds, os.fsencode(path), 0)
    flags = ctypes.c_uint16()
    lib.Z_DicomGetInfoDS(ds, None, ctypes.byref(flags))
    lines = [f"== {path}", f"rc {rc}", f"flags {flags.value:04X}"]
    e = lib.Z_DicomGetFirstElement(ds, None, False, True)
    while e:
        x = e.contents
        lines.append(f"{lib.Z_DicomGetLevelElement(ds, e)} {x.tag:08X} {vr_text(x.vr)} {x.length:08X}")
        e = lib.Z_DicomGetNextElement(ds, e, False, True)
    lib.Z_DicomFreeDS(ds)
    sys.stdout.write("\n".join(lines) + "\n")


def main(argv):
    lib = library()
    if len(argv) >= 2 and argv[1] == "--dictionary":
        for text in argv[2:]:
            row = lib.Z_DicomFindTag(int(text, 16))
            print(f"{int(text, 16):08X} {vr_text(row.contents.vr) if row else 'UN'}")
        return 0
    if len(argv) == 4 and argv[1] == "--save":
        ds = lib.Z_DicomCreateDS(None)
        rc = lib.Z_DicomLoadDS(ds, os.fsencode(argv[3]), 0)
        if rc == 0:
            rc = lib.Z_DicomSaveDS(ds, os.fsencode(argv[2]), DS_SAVE_FLAGS)
        lib.Z_DicomFreeDS(ds)
        print(f"rc {rc}")
        return 0 if rc == 0 else 1
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    for path in argv[1:]:
        list_file(lib, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
