#!/usr/bin/env python3
"""Generate the library's default VR, UID and tag tables as C++ sources.

Run from anywhere; paths default to the repository layout:

    python3 tools/gen/gen_dictionary.py --data ../shared/data --out dictionary/generated

Inputs: the DICOM data folder (tag dictionaries and UID registries, see its READMEs) and
the files in tools/gen/input/ (the VR table, the UID order, the private rows and every
change made to the 2004 tag dictionary, each with its reason). Writes vr_table.cc,
uid_table.cc and tag_table.cc; default_tables.h is hand-written. Prints a summary and
refuses to write when a known fact of the default tables does not hold. --check compares
instead of writing (exit 1 if the committed files are stale).
"""

import re
import sys
from collections import Counter

from gen_common import INPUT, Failures, argument_parser, c_string, digest, read_tsv


REGEN_COMMAND = "python3 tools/gen/gen_dictionary.py --data ../shared/data --out dictionary/generated"

MASK_SINGLE = 0xFFFFFFFF
MASK_GROUP = 0xFF00FFFF  # 50xx, 60xx, 7Fxx
MASK_ELEMENT = 0xFFFFFF0F  # 0028,04x0 ...
MASK_BLOCK = 0xFFFFFF00  # 0020,31xx
VM_UNBOUNDED = 0xFFFFFFFF

UID_TYPE_NAMES = ["kOther", "kTransferNative", "kTransferCompressed", "kClass", "kMetaClass",
                  "kInstance", "kApplication"]
UID_TYPE_COUNTS = [10, 4, 24, 107, 9, 5, 1]

# Row counts of the default tag table, and the counts these data reach instead: eight
# single-tag rows of the 2004 edition have no evidence against them (README.md).
TAG_TARGET = {"total": 2178, MASK_SINGLE: 2092, MASK_GROUP: 71, MASK_ELEMENT: 14, MASK_BLOCK: 1}
TAG_REACHED = {"total": 2186, MASK_SINGLE: 2100, MASK_GROUP: 71, MASK_ELEMENT: 14, MASK_BLOCK: 1}

# Typographic characters of the sources, written in the DICOM default repertoire.
ASCII_FOR = {"\u2013": "-", "\u00b5": "u"}


def vr_code(letters):
    return (ord(letters[0]) << 8) | ord(letters[1])


def parse_tag(text):
    """'60xx,0010' -> (code 0x60000010, mask 0xFF00FFFF, canonical text)."""
    m = re.fullmatch(r"([0-9A-Fa-fx]{4}),([0-9A-Fa-fx]{4})", text.strip())
    if not m:
        raise ValueError(f"bad tag {text!r}")
    digits = (m.group(1) + m.group(2)).upper().replace("X", "x")
    code = int(digits.replace("x", "0"), 16)
    mask = int("".join("0" if c == "x" else "F" for c in digits), 16)
    return code, mask, f"{digits[:4]},{digits[4:]}"


def tag_matches(pattern, tag_text):
    return len(pattern) == len(tag_text) and all(p in ("?", t) for p, t in zip(pattern, tag_text))


def parse_vm(text):
    """'1' -> (1, 1, 1); '1-3' -> (1, 3, 1); '2-n' -> (2, n, 1); '3-3n' -> (3, n, 3)."""
    text = text.strip()
    if m := re.fullmatch(r"(\d+)", text):
        v = int(m.group(1))
        return v, v, 1
    if m := re.fullmatch(r"(\d+)-(\d+)", text):
        return int(m.group(1)), int(m.group(2)), 1
    if m := re.fullmatch(r"(\d+)-n", text):
        return int(m.group(1)), VM_UNBOUNDED, 1
    if (m := re.fullmatch(r"(\d+)-(\d+)n", text)) and m.group(1) == m.group(2):
        v = int(m.group(1))
        return v, VM_UNBOUNDED, v
    raise ValueError(f"bad VM {text!r}")


def to_ascii(text, where, failures):
    out = "".join(ASCII_FOR.get(c, c) for c in " ".join(text.split()))
    failures.check(all(32 <= ord(c) < 127 for c in out), f"{where}: non-ASCII name {out!r}")
    failures.check(out != "", f"{where}: empty name")
    return out


def c_u32(value):
    return f"0x{value:08X}" if value >= 0xFFFF0000 else str(value)


# --- VR table ---------------------------------------------------------------------------


def build_vr_rows(failures):
    rows = []
    for r in read_tsv(INPUT / "vr_table.tsv"):
        rows.append({
            "vr": r["vr"], "code": vr_code(r["vr"]), "name": r["name"],
            "length": int(r["length"], 0), "restrict": int(r["restrict"], 0),
            "unit": int(r["unit_size"]),
        })
    by = {r["vr"]: r for r in rows}
    failures.check(len(rows) == 27, f"VR rows: {len(rows)}, expected 27")
    failures.check(len(by) == len(rows), "duplicate VR")
    failures.check(rows[-1]["vr"] == "OF" and rows[-2]["vr"] == "UT", "OF must stand last, after UT")
    failures.check(by.get("OB", {}).get("code") == 0x4F42, "VR_OB must be 0x4F42")
    failures.check(all(by[v]["restrict"] == 0x0200 for v in ("AS", "DA")), "AS and DA are fixed-length strings")
    return rows


# --- UID table --------------------------------------------------------------------------


def build_uid_rows(data, failures, notes):
    registry = {r["uid"]: r for r in read_tsv(data / "uids" / "uids_registry_2007.tsv")}
    current = {r["uid"]: r for r in read_tsv(data / "uids" / "uids_current.tsv")}
    rows = []
    for r in read_tsv(INPUT / "uid_order.tsv"):
        uid, kind, own = r["uid"], int(r["type"]), r["name"]
        if own:
            name, source = own, "own"
        elif uid in registry and registry[uid]["name"]:
            name, source = registry[uid]["name"], "registry-2007"
        elif uid in current and current[uid]["name"]:
            name, source = current[uid]["name"], "registry-current"
            notes.append(f"UID {uid}: no name in the 2007 registry; current registry: {name!r}")
        else:
            failures.check(False, f"UID {uid}: no name in any registry and none given")
            name, source = "", "none"
        rows.append({"uid": uid, "type": kind, "name": to_ascii(name, f"UID {uid}", failures),
                     "source": source})

    failures.check(len(rows) == 160, f"UID rows: {len(rows)}, expected 160")
    failures.check(len({r["uid"] for r in rows}) == len(rows), "duplicate UID")
    counts = Counter(r["type"] for r in rows)
    failures.check([counts[t] for t in range(7)] == UID_TYPE_COUNTS,
                   f"UID type counts {[counts[t] for t in range(7)]}, expected {UID_TYPE_COUNTS}")
    failures.check(rows[0]["uid"] == "1.2.840.10008.1.1" and rows[0]["name"] == "Verification Class",
                   "the UID table starts with the Verification class")
    for r in rows:
        failures.check(re.fullmatch(r"[0-9]+(\.[0-9]+)*", r["uid"]) is not None, f"bad UID {r['uid']!r}")
        failures.check(len(r["uid"]) <= 64, f"UID {r['uid']} longer than 64")
    return rows


# --- Tag table --------------------------------------------------------------------------


def gdcm1_retired(data):
    """Tags GDCM 1.x marks '(RET)': retired in PS3.6-2004. The table names them '... (Retired)'."""
    retired = set()
    path = data / "tags" / "raw" / "gdcm1_DICOMV3.dic.txt"
    with open(path, encoding="iso-8859-1") as f:
        for line in f:
            parts = line.split(None, 4)
            if len(parts) == 5 and "(RET)" in parts[4]:
                retired.add(parse_tag(f"{parts[0]},{parts[1]}")[2])
    return retired


def make_tag_row(tag_text, vr, vm, name, origin):
    code, mask, canon = parse_tag(tag_text)
    return {"tag": canon, "code": code, "mask": mask, "vr": vr, "vm": vm, "name": name,
            "origin": origin, "moved": False}


def build_tag_rows(data, vr_codes, failures, notes):
    edition = read_tsv(data / "tags" / "tags_2004.tsv")
    current = {parse_tag(r["tag"])[2]: r for r in read_tsv(data / "tags" / "tags_current.tsv")}
    retired = gdcm1_retired(data)
    choices = {r["source_vr"]: r["vr"] for r in read_tsv(INPUT / "vr_choices.tsv")}
    changes = read_tsv(INPUT / "tag_changes.tsv")

    rows = []
    for r in edition:
        row = make_tag_row(r["tag"], r["vr"], r["vm"], r["name"], "2004")
        failures.check(row["mask"] == int(r["mask"], 16), f"{row['tag']}: mask column disagrees")
        rows.append(row)
    failures.check(len(rows) == 2181, f"tags_2004.tsv: {len(rows)} rows, expected 2181")

    def find(tag_text):
        tag_text = parse_tag(tag_text)[2]
        found = [r for r in rows if r["tag"] == tag_text]
        failures.check(len(found) == 1, f"{tag_text}: {len(found)} rows, expected one")
        return found[0] if found else None

    dropped = Counter()
    for c in changes:
        action, tag, value = c["action"], c["tag"], c["value"]
        if action == "drop":
            keep = [r for r in rows if not tag_matches(tag, r["tag"])]
            failures.check(len(keep) < len(rows), f"drop {tag}: no such row")
            dropped[tag] = len(rows) - len(keep)
            rows = keep
        elif action in ("replace", "borrow"):
            src = current.get(parse_tag(tag)[2])
            if not failures.check(src is not None, f"{action} {tag}: not in the current dictionary"):
                continue
            if action == "replace":
                row = find(tag)
                if row:
                    row.update(vr=src["vr"], vm=src["vm"], name=src["name"], origin="current")
            else:
                failures.check(not any(r["tag"] == parse_tag(tag)[2] for r in rows),
                               f"borrow {tag}: already present")
                rows.append(make_tag_row(tag, src["vr"], src["vm"], src["name"], "current"))
        elif action == "name":
            row = find(tag)
            if row:
                row["name"] = value
        elif action != "move":
            failures.check(False, f"unknown action {action!r}")

    # Ascending by tag; a single tag stands before the repeating row of the same code, so
    # that 0028,0400 finds "Transform Label" and not the 0028,04x0 row.
    rows.sort(key=lambda r: (r["code"], r["mask"] != MASK_SINGLE))

    for c in (c for c in changes if c["action"] == "move"):
        row, anchor = find(c["tag"]), find(c["value"])
        if row and anchor:
            rows[:] = [r for r in rows if r is not row]
            rows.insert(next(i for i, r in enumerate(rows) if r is anchor) + 1, row)
            row["moved"] = True

    for r in rows:
        base = r["name"]
        if r["tag"] in retired:
            base += " (Retired)"
        r["name"] = to_ascii(base, r["tag"], failures)
        vr = r["vr"] if r["vr"] in vr_codes else choices.get(r["vr"])
        failures.check(vr in vr_codes, f"{r['tag']}: VR {r['vr']!r} has no choice")
        # Every VR a choice row allows, for checks that accept any of them.
        r["allowed"] = [v for v in r["vr"].replace("/", " ").split() if v in vr_codes] if vr != r["vr"] else []
        r["vr"] = vr
        r["minVM"], r["maxVM"], r["divideVM"] = parse_vm(r["vm"])

    standard_count = len(rows)
    for r in read_tsv(INPUT / "private_tags.tsv"):
        row = make_tag_row(r["tag"], r["vr"], r["vm"], r["name"], "private")
        row["name"] = to_ascii(row["name"], row["tag"], failures)
        row["minVM"], row["maxVM"], row["divideVM"] = parse_vm(r["vm"])
        failures.check(row["vr"] in vr_codes, f"private {row['tag']}: VR {row['vr']!r}")
        rows.append(row)

    for tag, n in dropped.items():
        notes.append(f"dropped {n} row(s) matching {tag}")
    check_tag_facts(rows, standard_count, vr_codes, failures)
    return rows, standard_count


def first_match(rows, tag):
    return next((r for r in rows if tag & r["mask"] == r["code"]), None)


def check_tag_facts(rows, standard_count, vr_codes, failures):
    standard, private = rows[:standard_count], rows[standard_count:]
    by_tag = {}
    for r in standard:
        failures.check(r["tag"] not in by_tag, f"{r['tag']}: duplicate row")
        by_tag[r["tag"]] = r

    counts = Counter(r["mask"] for r in rows)
    counts["total"] = len(rows)
    for key, target in TAG_TARGET.items():
        label = "rows" if key == "total" else f"mask 0x{key:08X}"
        failures.check(counts[key] in (target, TAG_REACHED[key]),
                       f"tag {label}: {counts[key]}, expected {target} (or {TAG_REACHED[key]} from these data)")
    failures.check(set(counts) - {"total"} <= {MASK_SINGLE, MASK_GROUP, MASK_ELEMENT, MASK_BLOCK},
                   f"unexpected masks {sorted(set(counts) - {'total'} - set(TAG_TARGET))}")
    failures.check(len(private) == 48, f"private rows: {len(private)}, expected 48")

    for r in rows:
        if r["mask"] == MASK_GROUP:
            failures.check(r["code"] >> 16 in (0x5000, 0x6000, 0x7F00), f"{r['tag']}: repeating group")
    element_rows = sorted(r["tag"] for r in rows if r["mask"] == MASK_ELEMENT)
    expected = sorted([f"0028,04x{i}" for i in range(4)] + [f"0028,08x{i}" for i in "02348"]
                      + [f"1000,00x{i}" for i in range(1, 6)])
    failures.check(element_rows == expected, f"0xFFFFFF0F rows {element_rows}")
    block = [r for r in rows if r["mask"] == MASK_BLOCK]
    failures.check(len(block) == 1 and block[0]["tag"] == "0020,31xx"
                   and block[0]["name"] == "Source Image IDs (Retired)", "0020,31xx Source Image IDs (Retired)")

    first, last = standard[0], standard[-1]
    failures.check(first["tag"] == "0000,0001" and first["name"] == "Command Length to End", f"first row {first['tag']}")
    failures.check(last["tag"] == "FFFE,E0DD", f"last standard row {last['tag']}")

    # Ascending apart from the rows placed after an anchor.
    in_order = [r for r in standard if not r["moved"]]
    for a, b in zip(in_order, in_order[1:]):
        failures.check((a["code"], a["mask"] != MASK_SINGLE) <= (b["code"], b["mask"] != MASK_SINGLE),
                       f"{a['tag']} before {b['tag']}")
    tags = [r["tag"] for r in standard]

    def follows(tag, anchor):
        ok = tag in tags and anchor in tags and tags.index(tag) == tags.index(anchor) + 1
        failures.check(ok, f"{tag} must stand directly after {anchor}")

    for tag, anchor in [("0018,9022", "0018,9029"), ("0040,8302", "0040,A007"),
                        ("0040,A297", "0040,A301"), ("50xx,0103", "50xx,1001")]:
        follows(tag, anchor)
    # The table's anchor 003A,1000 is in no source: 003A,0300 stands where that row would.
    follows("003A,0300", "003A,0302")
    if "7FE0,0040" in tags:
        i = tags.index("7FE0,0040")
        block = tags[i + 1:i + 6]
        failures.check(all(t.startswith("7Fxx,") for t in block) and tags[i + 6] == "FFFA,FFFA",
                       f"five 7Fxx rows between 7FE0,0040 and FFFA,FFFA, found {tags[i + 1:i + 7]}")

    vrs = {r["vr"] for r in standard}
    failures.check(vrs == vr_codes - {"UN"}, f"VRs in use: missing {sorted(vr_codes - {'UN'} - vrs)}, "
                   f"unexpected {sorted(vrs - (vr_codes - {'UN'}))}")
    for tag, vr in [("FFFE,E000", "OB"), ("FFFE,E00D", "OB"), ("FFFE,E0DD", "OB"), ("FFFC,FFFC", "OB"),
                    ("FFFA,FFFA", "SQ")]:
        failures.check(by_tag.get(tag, {}).get("vr") == vr, f"{tag} must carry {vr}")

    for key, tag, name in [(0x60020010, "60xx,0010", "Overlay Rows"),
                           (0x00280410, "0028,04x0", "Rows For Nth Order Coefficients"),
                           (0x7FE00010, "7FE0,0010", "Pixel Data"),
                           (0x00280400, "0028,0400", "Transform Label")]:
        hit = first_match(rows, key)
        failures.check(hit is not None and hit["tag"] == tag and hit["name"] == name,
                       f"lookup 0x{key:08X} gives {hit and hit['tag']} {hit and hit['name']!r}")


# --- Output -----------------------------------------------------------------------------


def header(what, sources):
    lines = [f"// {what}",
             "// Generated by tools/gen/gen_dictionary.py; do not edit. Regenerate from the repository root:",
             f"//   {REGEN_COMMAND}",
             "// Sources (inputs under tools/gen/input, data files relative to the data folder; sha256 prefix):"]
    lines += [f"//   {s}" for s in sources]
    lines += ["", '#include "dictionary/generated/default_tables.h"', "", "#include <iterator>", "",
              "namespace zd::dict {", ""]
    return lines


def write_vr_table(rows, sources):
    out = header("The default VR table: list and search order.", sources)
    out.append("// code, name, length, restrict (class << 8 | length rule), unitSize")
    out += ["// clang-format off", "const VrRow kDefaultVrRows[] = {"]
    for r in rows:
        out.append(f"    {{0x{r['code']:04X}, {c_string(r['name'])}, {c_u32(r['length'])}, "
                   f"0x{r['restrict']:04X}, {r['unit']}}},  // {r['vr']}")
    out += ["};", "// clang-format on", "const size_t kDefaultVrCount = std::size(kDefaultVrRows);", "", "}  // namespace zd::dict", ""]
    return "\n".join(out)


def write_uid_table(rows, sources):
    out = header("The default UID table, in table order (not sorted by UID).", sources)
    out.append("namespace {")
    for i, name in enumerate(UID_TYPE_NAMES):
        out.append(f"constexpr int32_t {name} = {i};")
    out += ["}  // namespace", "", "// clang-format off", "const UidRow kDefaultUidRows[] = {"]
    for r in rows:
        out.append(f"    {{{c_string(r['uid'])}, {c_string(r['name'])}, {UID_TYPE_NAMES[r['type']]}}},")
    out += ["};", "// clang-format on", "const size_t kDefaultUidCount = std::size(kDefaultUidRows);", "", "}  // namespace zd::dict", ""]
    return "\n".join(out)


def write_tag_table(rows, standard_count, vr_rows, sources):
    out = header("The default tag dictionary: standard rows in ascending tag order (the exceptions are"
                 "\n// marked), then vendor private rows. Lookups take the first row whose masked tag matches.",
                 sources)
    used = {r["vr"] for r in rows}
    out.append("namespace {")
    for v in vr_rows:
        if v["vr"] in used:
            out.append(f"constexpr uint16_t k{v['vr']} = 0x{v['code']:04X};")
    out.append("constexpr uint32_t kUnbounded = 0xFFFFFFFF;  // VM \"n\"")
    out += ["}  // namespace", "", "// code, mask, name, vr, minVM, maxVM, divideVM",
            "// clang-format off", "const TagRow kDefaultTagRows[] = {"]
    for i, r in enumerate(rows):
        if i == standard_count:
            out.append("    // Vendor private rows: the name starts with the private creator.")
        note = r["tag"]
        if r["moved"]:
            note += " (out of order)"
        if r["origin"] == "current":
            note += " (current dictionary)"
        max_vm = "kUnbounded" if r["maxVM"] == VM_UNBOUNDED else str(r["maxVM"])
        out.append(f"    {{0x{r['code']:08X}, 0x{r['mask']:08X}, {c_string(r['name'])}, k{r['vr']}, "
                   f"{r['minVM']}, {max_vm}, {r['divideVM']}}},  // {note}")
    out += ["};", "// clang-format on", "const size_t kDefaultTagCount = std::size(kDefaultTagRows);", "", "}  // namespace zd::dict", ""]
    return "\n".join(out)


def write_alternative_table(rows, vr_rows, sources):
    out = header("The tags whose VR the data decide (US or SS, OB or OW, ...): every VR such an element"
                 "\n// may have. The tag rows hold the one VR implicit-VR data is read with.", sources)
    out += ["namespace {"]
    choice_rows = [r for r in rows if r.get("allowed")]
    used = sorted({v for r in choice_rows for v in r["allowed"]})
    codes = {v["vr"]: v["code"] for v in vr_rows}
    out += [f"constexpr uint16_t k{v} = 0x{codes[v]:04X};" for v in used]
    out += ["}  // namespace", "", "// code, mask, allowed VRs (0 ends the list)", "// clang-format off",
            "const VrChoiceRow kVrChoiceRows[] = {"]
    for r in choice_rows:
        vrs = ", ".join([f"k{v}" for v in r["allowed"]] + ["0"] * (3 - len(r["allowed"])))
        out.append(f"    {{0x{r['code']:08X}, 0x{r['mask']:08X}, {{{vrs}}}}},  // {r['tag']}")
    out += ["};", "// clang-format on", "const size_t kVrChoiceCount = std::size(kVrChoiceRows);", "",
            "}  // namespace zd::dict", ""]
    return "\n".join(out)


def main():
    parser = argument_parser(__doc__.splitlines()[0])
    args = parser.parse_args()
    data = args.data

    failures, notes = Failures(), []
    vr_rows = build_vr_rows(failures)
    vr_codes = {r["vr"] for r in vr_rows}
    uid_rows = build_uid_rows(data, failures, notes)
    tag_rows, standard_count = build_tag_rows(data, vr_codes, failures, notes)

    def src(rel):
        return f"{rel} ({digest(data / rel)})"

    def inp(name):
        return f"tools/gen/input/{name} ({digest(INPUT / name)})"

    files = {
        "vr_table.cc": write_vr_table(vr_rows, [inp("vr_table.tsv")]),
        "uid_table.cc": write_uid_table(uid_rows, [
            inp("uid_order.tsv"),
            src("uids/uids_registry_2007.tsv") + ": names, PS3.6-2007 registry (GDCM UIDs.xml 06c3687c)",
            src("uids/uids_current.tsv") + ": names missing from 2007 (pydicom 3651ee1e, 2025)"]),
        "tag_table.cc": write_tag_table(tag_rows, standard_count, vr_rows, [
            src("tags/tags_2004.tsv") + ": DICOM 2004 (DCMTK dicom.dic 0ae5d92c + GDCM 1.x DICOMV3.dic 249385f6)",
            src("tags/raw/gdcm1_DICOMV3.dic.txt") + ": the (RET) marks of PS3.6-2004",
            src("tags/tags_current.tsv") + ": rows borrowed or replaced (pydicom 80cec11b, DICOM 2024d)",
            inp("tag_changes.tsv"), inp("vr_choices.tsv"), inp("private_tags.tsv")]),
        "vr_choice_table.cc": write_alternative_table(tag_rows, vr_rows, [
            src("tags/tags_2004.tsv") + ": the rows that give a choice of VRs"]),
    }

    masks = Counter(r["mask"] for r in tag_rows)
    uid_types = Counter(r["type"] for r in uid_rows)
    print(f"VR rows: {len(vr_rows)}")
    print(f"UID rows: {len(uid_rows)}; by type: "
          + ", ".join(f"{UID_TYPE_NAMES[t]} {uid_types[t]}" for t in range(7)))
    print("UID names: " + ", ".join(f"{k} {v}" for k, v in sorted(Counter(r['source'] for r in uid_rows).items())))
    print(f"Tag rows: {len(tag_rows)} ({standard_count} standard + {len(tag_rows) - standard_count} private); "
          f"default table {TAG_TARGET['total']}")
    for mask in (MASK_SINGLE, MASK_GROUP, MASK_ELEMENT, MASK_BLOCK):
        print(f"  mask 0x{mask:08X}: {masks[mask]} (default table {TAG_TARGET[mask]})")
    print("  VRs: " + " ".join(f"{v} {n}" for v, n in sorted(Counter(r['vr'] for r in tag_rows).items())))
    for n in notes:
        print(f"note: {n}")
    if failures.items:
        for f in failures.items:
            print(f"FAILED: {f}", file=sys.stderr)
        return 1

    stale = []
    for name, text in files.items():
        path = args.out / name
        if args.check:
            if not path.exists() or path.read_text() != text:
                stale.append(name)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
    if stale:
        print("stale: " + ", ".join(stale), file=sys.stderr)
        return 1
    print("checked" if args.check else f"wrote {', '.join(files)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
