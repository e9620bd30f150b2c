#!/usr/bin/env python3
"""Generates the flat C interface from the class declarations.

Input: api/flat_names.txt (the exported names, in order) and the public
headers, read through clang's JSON syntax tree so that every argument list is
exactly the method's. Output: include/zdicom/flat.h (the C header) and
api/flat_forward.cc (one forwarding function per method). Names whose bodies
are written by hand (creation, destruction, the allocator, the level check,
frame insertion) get their prototypes from HAND_WRITTEN below.

  tools/gen/gen_flat.py --build-include build/include    # after a configure
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
NAMES = REPO / "api" / "flat_names.txt"
HEADER = REPO / "include" / "zdicom" / "flat.h"
FORWARD = REPO / "api" / "flat_forward.cc"

CLASSES = ["ZDicomDS", "ZDicomAssociate", "ZDicomNet", "ZDicomWaveformGroup", "ZDicomWaveformChannel",
           "ZDicomVR", "ZDicomUID", "ZDicomTag", "ZDicomIOD", "ZDicomContextGroup"]

# Prototypes of the functions with bodies of their own (api/flat_objects.cc and friends).
HAND_WRITTEN = {
    "Z_DicomCreateDS": ("void*", "const char* temporaryFolder",
                        "A new data set with temporary files in the folder (null: the system's); null when out of memory."),
    "Z_DicomFreeDS": ("void", "void* handle", "Free functions ignore null."),
    "Z_DicomCreateAssociate": ("void*", "bool request", "Nonzero `request`: the parameters of an A-ASSOCIATE-RQ."),
    "Z_DicomFreeAssociate": ("void", "void* handle", None),
    "Z_DicomCreateNet": ("void*", "const char* temporaryFolder, uint32_t securityMode", None),
    "Z_DicomCreateNetExt": ("void*", "const char* temporaryFolder, uint32_t securityMode, const void* tlsOptions",
                            "Constructs, then Initialize(folder, mode, options); null (and nothing left) when that fails."),
    "Z_DicomFreeNet": ("void", "void* handle", "Runs the most derived destructor."),
    "Z_DicomWaveGrpCreate": ("void*", "void", "An empty multiplex group."),
    "Z_DicomChannelCreate": ("void*", "void", None),
    "Z_DicomWaveGrpFree": ("void", "void* handle", None),
    "Z_DicomChannelFree": ("void", "void* handle", None),
    "Z_DicomSetMemoryAllocation": ("uint16_t", "uint16_t mode",
                                   "Mode 1 or 2 selects the allocation family and returns the previous mode;\n"
                                   "// any other value changes nothing and returns 0."),
    "Z_DicomInsertUncompressedFrame": (
        "int32_t", "void* handle, DICOMELEMENT* element, const void* buffer, uint32_t size, uint32_t index",
        "Raw native frame bytes as frame `index` of `element` (the first pixel data for\n"
        "// null): `size` is one frame, or rows of 4-byte-aligned lines whose padding is\n"
        "// dropped. 1 on success, 0 otherwise."),
    "Z_DicomProcessMessages": ("int32_t", "int32_t timeoutMs",
                               "The library's message loop for this thread (ZDicomNet::ProcessMessages)."),
    "Z_DicomPostQuit": ("void", "void", None),
    "Z_DicomGetEventFD": ("int32_t", "void", None),
}

DICTIONARY_TABLES = {"VR": "ZDicomVR", "UID": "ZDicomUID", "Tag": "ZDicomTag", "IOD": "ZDicomIOD"}
WAVE_GROUP_RENAMES = {"SetOriginality": "SetWaveformOriginality", "GetOriginality": "GetWaveformOriginality",
                      "SetPaddingValue": "SetWaveformPaddingValue", "GetPaddingValue": "GetWaveformPaddingValue"}
CHANNEL_AS_IS = {"GetWaveformGroup", "GetIndex", "SetFilterLowFrequency", "GetFilterLowFrequency",
                 "SetFilterHighFrequency", "GetFilterHighFrequency", "SetNotchFilterFrequency",
                 "GetNotchFilterFrequency", "SetNotchFilterBandwidth", "GetNotchFilterBandwidth",
                 "GetAnnotationCount", "GetAnnotation", "AddAnnotation", "DeleteAnnotation"}
CONTEXT_GROUP_RENAMES = {
    "LoadContextGroup": ("Load", None), "ExistsCodedConcept": ("Exists", None),
    "GetPrevCodedConcept": ("GetPrev", "DICOMCODEDCONCEPT *"), "GetNextCodedConcept": ("GetNext", "DICOMCODEDCONCEPT *"),
    "GetPrevContextGroup": ("GetPrev", "DICOMCONTEXTGROUP *"), "GetNextContextGroup": ("GetNext", "DICOMCONTEXTGROUP *"),
    "GetCodedConceptGroup": ("GetContextGroup", None), "SetCodedConceptCodeMeaning": ("SetCodeMeaning", None),
}
# Methods with public overloads: the one a flat function performs, by its parameter types.
# The others take library-only arguments (streams, frame numbers, byte offsets).
OVERLOADS = {
    ("ZDicomDS", "LoadDS"): ["const char *", "uint16_t"],
    ("ZDicomDS", "SaveDS"): ["const char *", "uint16_t"],
    ("ZDicomDS", "GetBinaryValue"): ["DICOMELEMENT *", "void *", "uint32_t"],
    ("ZDicomDS", "GetOverlayBitmap"): ["uint32_t", "struct_ZARN_Bitmap *", "uint32_t", "uint32_t"],
    ("ZDicomDS", "SetOverlayBitmap"): ["uint32_t", "const struct_ZARN_Bitmap *", "uint32_t"],
}


def read_names():
    """(name, section) in file order; sections are the list's '## ' headings."""
    names, section = [], None
    for line in NAMES.read_text().splitlines():
        if line.startswith("## "):
            section = line[3:].strip()
        elif line and not line.startswith("#"):
            names.append((line.strip(), section))
    return names


def syntax_tree(build_include):
    with tempfile.TemporaryDirectory() as tmp:
        source = Path(tmp) / "all.cc"
        source.write_text("#include <zdicom/zdicom.h>\n")
        out = subprocess.run(["clang++", "-std=c++20", "-fsyntax-only", "-Xclang", "-ast-dump=json",
                              "-Xclang", "-ast-dump-filter=ZDicom", "-I", str(REPO / "include"),
                              "-I", str(build_include), str(source)],
                             check=True, capture_output=True, text=True).stdout
    decoder, pos, objects = json.JSONDecoder(), 0, []
    while (start := out.find("{", pos)) >= 0:
        obj, pos = decoder.raw_decode(out, start)
        objects.append(obj)
    return objects


def collect_methods(objects):
    """class -> method name -> [overloads]; public members only."""
    methods = {c: {} for c in CLASSES}
    for obj in objects:
        name = obj.get("name")
        if obj.get("kind") != "CXXRecordDecl" or name not in methods or not obj.get("completeDefinition"):
            continue
        access = "public" if obj.get("tagUsed") == "struct" else "private"
        for m in obj.get("inner", []):
            if m.get("kind") == "AccessSpecDecl":
                access = m["access"]
            if m.get("kind") != "CXXMethodDecl" or access != "public":
                continue
            qual = m["type"]["qualType"]
            params = [(p.get("name"), p["type"]["qualType"]) for p in m.get("inner", [])
                      if p.get("kind") == "ParmVarDecl"]
            result = qual[:qual.index("(")].strip()
            methods[name].setdefault(m["name"], []).append({
                "result": result, "params": params, "static": m.get("storageClass") == "static",
                "const": qual.endswith(" const")})
    return methods


def target_of(flat, section):
    """(class, method, type of the first argument or None) that a flat name performs."""
    op = flat[len("Z_Dicom"):]
    if section == "data set":
        return "ZDicomDS", op, None
    if section == "association":
        return "ZDicomAssociate", {"ResetAssociate": "Reset", "DefaultAssociate": "Default"}.get(op, op), None
    if section == "network":
        return "ZDicomNet", op, None
    if section == "dictionary tables":
        for suffix, cls in DICTIONARY_TABLES.items():
            if op.endswith(suffix):
                return cls, op[:-len(suffix)], None
    if section == "context groups":
        if op in CONTEXT_GROUP_RENAMES:
            method, first = CONTEXT_GROUP_RENAMES[op]
            return "ZDicomContextGroup", method, first
        if op.endswith("ContextGroup"):
            return "ZDicomContextGroup", op[:-len("ContextGroup")], None
        return "ZDicomContextGroup", op, None
    if section == "waveform groups":
        op = op[len("WaveGrp"):]
        return "ZDicomWaveformGroup", WAVE_GROUP_RENAMES.get(op, op), None
    if section == "waveform channels":
        op = op[len("Channel"):]
        if op in CHANNEL_AS_IS:
            return "ZDicomWaveformChannel", op, None
        return "ZDicomWaveformChannel", op[:3] + "Channel" + op[3:], None
    raise SystemExit(f"{flat}: no family for section {section!r}")


def declare(type_name, name):
    """A declaration of `name` with a type as clang spells it (function pointers aside)."""
    t = type_name.replace(" *", "*").replace(" &", "&")
    return f"{t} {name}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-include", required=True, help="the build tree's include folder (version.h)")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail when the committed files differ from what the classes give")
    args = parser.parse_args()
    methods = collect_methods(syntax_tree(args.build_include))
    prototypes, forwards, problems = [], [], []
    for flat, section in read_names():
        if flat in HAND_WRITTEN:
            result, params, comment = HAND_WRITTEN[flat]
            text = f"ZDICOM_FLAT {result} ZAPI {flat}({params});"
            prototypes.append((section, f"// {comment}\n{text}" if comment else text))
            continue
        cls, method, first = target_of(flat, section)
        overloads = methods[cls].get(method, [])
        if first is not None:
            overloads = [o for o in overloads if o["params"] and o["params"][0][1] == first]
        if (cls, method) in OVERLOADS:
            overloads = [o for o in overloads if [t for _, t in o["params"]] == OVERLOADS[(cls, method)]]
        if len(overloads) != 1:
            problems.append(f"{flat}: {cls}::{method} has {len(overloads)} public overloads")
            continue
        o = overloads[0]
        names = [p[0] or f"arg{i}" for i, p in enumerate(o["params"])]
        params = [declare(t, n) for (_, t), n in zip(o["params"], names)]
        if not o["static"]:
            params.insert(0, "void* handle")
        result = o["result"].replace(" *", "*")
        plist = ", ".join(params) or "void"
        prototypes.append((section, f"ZDICOM_FLAT {result} ZAPI {flat}({plist});"))
        target = f"{cls}::{method}" if o["static"] else \
            f"static_cast<{'const ' if o['const'] else ''}{cls}*>(handle)->{method}"
        ret = "" if result == "void" else "return "
        forwards.append(f"{result} ZAPI {flat}({plist}) {{ {ret}{target}({', '.join(names)}); }}")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    outputs = {HEADER: header_text(prototypes), FORWARD: FORWARD_TOP + "\n".join(forwards) + "\n\n}  // extern \"C\"\n"}
    if args.check:
        stale = [str(path.relative_to(REPO)) for path, text in outputs.items() if path.read_text() != text]
        if stale:
            print(f"out of date with the class declarations: {', '.join(stale)} (run {Path(__file__).name})")
            return 1
        print(f"{len(prototypes)} prototypes, {len(forwards)} forwarding functions: up to date")
        return 0
    for path, text in outputs.items():
        path.write_text(text)
    print(f"{len(prototypes)} prototypes, {len(forwards)} forwarding functions")
    return 0


def header_text(prototypes):
    lines = [HEADER_TOP]
    section = None
    for sec, proto in prototypes:
        if sec != section:
            lines.append(f"\n// --- {sec}")
            section = sec
        lines.append(proto)
    lines.append(HEADER_BOTTOM)
    return "\n".join(lines)


HEADER_TOP = """// zdicom/flat.h: the flat C interface. Generated by tools/gen/gen_flat.py; do not edit.
//
// Every function either creates or destroys one object, or performs one
// method of one object with the method's own arguments and result; the
// handle (first argument) is the address a Create function returned. Plain
// C99 can use this header on its own:
//
//   void* ds = Z_DicomCreateDS(NULL);
//   if (Z_DicomLoadDS(ds, "image.dcm", 0) == DICOM_SUCCESS) { ... }
//   Z_DicomFreeDS(ds);
//
// Functions of the network family report through the callback table of
// Z_DicomSetCallback / Z_DicomSetCallbackExt; callers without a message loop
// of their own drive the library's with Z_DicomProcessMessages.
#ifndef ZDICOM_FLAT_H
#define ZDICOM_FLAT_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include <zdicom/associate.h>
#include <zdicom/context_group.h>
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/iod.h>
#include <zdicom/kernel.h>
#include <zdicom/net.h>
#include <zdicom/overlay.h>
#include <zdicom/signature.h>
#include <zdicom/types.h>
#include <zdicom/waveform.h>

#define ZDICOM_FLAT ZDICOM_EXTERN_C ZDICOM_EXPORT
"""

HEADER_BOTTOM = """
#undef ZDICOM_FLAT

#endif
"""

FORWARD_TOP = """// The flat functions that perform one method each. Generated by
// tools/gen/gen_flat.py from the class declarations; do not edit.
#include <zdicom/zdicom.h>

extern "C" {

"""

if __name__ == "__main__":
    sys.exit(main())
