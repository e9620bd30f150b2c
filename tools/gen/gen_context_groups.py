#!/usr/bin/env python3
"""Generates dictionary/generated/context_group_table.cc, the static context group table.

The group list (identifiers, names, flags, inclusions, concept counts) is input/context_groups.tsv;
the concepts come from today's groups of the same identifier (cid/cids_current.json), with
SNOMED CT codes mapped back to their SNOMED RT identifiers through the standard's mapping table
(PS3.16 Annex O, as pydicom ships it in pydicom/sr/_snomed_dict.py).

Prints, per group and in total, the table's concept count beside the count reached and the
designator counts beside the table's. Refuses to write when a fact of the group list fails.
--check compares with the committed file instead of writing.
"""

import importlib.util
import json
import sys
from collections import Counter
from pathlib import Path

from gen_common import INPUT, Failures, argument_parser, c_string, digest, read_tsv

TARGET_DESIGNATORS = {"SNM3": 1191, "DCM": 627, "SRT": 582, "SCPECG": 121, "UCUM": 53,
                      "BARI": 39, "LN": 15, "BI": 7}
TARGET_GROUPS = 197
TARGET_CONCEPTS = 2635
TARGET_NOT_EXTENSIBLE = 18
TARGET_VERSIONS = {"20020904": 115, "20030108": 50, "20040322": 12, "20040921": 12, "20040112": 3,
                   "20040326": 1, "20030619": 1, "20030000": 1, "00000000": 2}
# The groups of the mammography and chest CAD and later supplements wrote SNOMED codes with the
# designator "SRT"; the older groups (first edition of the mapping resource) with "SNM3".
SRT_FROM_CID = 6000
# Coding schemes the 2004 groups used (SNOMED CT as "SCT" is mapped back to them); concepts of
# other schemes (MDC, NCIt, UMLS, RadLex ...) entered the groups later.
SCHEMES_2004 = {"SCT", "DCM", "SCPECG", "UCUM", "BARI", "LN", "BI", "SRT", "SNM3"}
# Groups whose identifier today names another group: their members are now under a new number.
RENUMBERED = {"CID 4030": "CID 4032", "CID 4031": "CID 4033"}  # MR (proton) spectroscopy metabolites
# ECG leads: today's MDC lead codes (ISO/IEEE 11073 block 2) carry the SCP-ECG lead numbers, so
# "2:1" (Lead I) is the SCP-ECG code "5.6.3-9-1" the group used.
MDC_LEAD_PREFIX, SCPECG_LEAD_PREFIX = "2:", "5.6.3-9-"
OLDER_SNOMED = {}  # filled in main() by older_snomed_codes
SNOMED_MAPPING_PATHS = [Path("/usr/lib/python3/dist-packages/pydicom/sr/_snomed_dict.py")]


def load_snomed_mapping(explicit):
    """SNOMED CT concept id -> SNOMED RT identifier, from pydicom's copy of the standard's table."""
    candidates = [explicit] if explicit else []
    spec = importlib.util.find_spec("pydicom")
    if spec and spec.origin:
        candidates.append(Path(spec.origin).parent / "sr" / "_snomed_dict.py")
    candidates += SNOMED_MAPPING_PATHS
    for path in candidates:
        if path and Path(path).is_file():
            scope = {}
            exec(Path(path).read_text(encoding="utf-8"), scope)  # a plain dict literal
            return scope["mapping"]["SCT"], Path(path)
    sys.exit("the SNOMED mapping table (pydicom/sr/_snomed_dict.py) was not found: install python3-pydicom "
             "or give --snomed")


def older_snomed_codes(snomed_path):
    """(cid, meaning in lower case) -> SNOMED CT code, from the pydicom concept table installed beside
    the mapping table: an older edition, written before some concepts were re-coded (the morphology
    "Fibroadenoma" 65877006 became the disorder 254845004, which has no SNOMED RT identifier)."""
    path = Path(snomed_path).parent / "_concepts_dict.py"
    if not path.is_file():
        return {}, None
    scope = {}
    exec(path.read_text(encoding="utf-8"), scope)  # plain dict literals
    older = {}
    for entries in scope["concepts"].get("SCT", {}).values():
        for code, (meaning, cids) in entries.items():
            for cid in cids:
                older.setdefault((cid, meaning.lower()), code)
    return older, path


def flattened(current, identifier, seen=None):
    """Today's concepts of a group with those of its included groups (pydicom lists them flattened)."""
    seen = seen if seen is not None else set()
    if identifier in seen or identifier not in current:
        return set()
    seen.add(identifier)
    group = current[identifier]
    codes = {(c["scheme"], c["code"]) for c in group["concepts"]}
    for inc in group["includes"]:
        codes |= flattened(current, inc, seen)
    return codes


def version_of(group):
    """The group's version date when it has not changed since 2004, else unknown (all zero)."""
    if group is None or not group.get("version") or group["version"] > "20041231":
        return "00000000"
    return group["version"]


def convert(ident, concepts, excluded, sct_to_rt):
    """(designator, value, meaning) rows of today's concepts as the 2004 group wrote them, with the
    numbers of SNOMED CT codes lacking an RT identifier and of concepts of later schemes left out."""
    rows, seen, missing_rt, later = [], set(), 0, 0
    for c in concepts:
        key = (c["scheme"], c["code"])
        if key in excluded or key in seen:
            continue
        seen.add(key)
        designator, value = c["scheme"], c["code"]
        if ident == "CID 3001" and designator == "MDC" and value.startswith(MDC_LEAD_PREFIX):
            designator, value = "SCPECG", SCPECG_LEAD_PREFIX + value[len(MDC_LEAD_PREFIX):]
        if designator not in SCHEMES_2004:
            later += 1
            continue
        if designator == "SCT":
            rt = sct_to_rt.get(value)
            if rt is None:
                rt = sct_to_rt.get(OLDER_SNOMED.get((int(ident.split()[1]), c["meaning"].lower()), ""))
            if rt is None:
                # A concept with no SNOMED RT identifier came after SNOMED RT: not a 2004 member.
                missing_rt += 1
                continue
            designator = "SRT" if int(ident.split()[1]) >= SRT_FROM_CID else "SNM3"
            value = rt
        rows.append((designator, value, c["meaning"]))
    return rows, missing_rt, later


def build(rows, current, sct_to_rt):
    groups = []
    for row in rows:
        ident = row["identifier"]
        includes = [i for i in row["includes"].split(",") if i]
        today = current.get(RENUMBERED.get(ident, ident))
        concepts, missing_rt, later = [], 0, 0
        # A group the table lists without own concepts only gathers its included groups' (today's
        # group may have gained own members since).
        if today is not None and int(row["concepts"]) > 0:
            # Today's concepts either list a group's own members only (those of today's included
            # groups taken out) or flattened with groups split off it since: take the reading
            # nearer the table's count. Members of the groups the table itself includes are
            # always theirs.
            theirs = set()
            for inc in includes:
                theirs |= flattened(current, RENUMBERED.get(inc, inc))
            today_included = set()
            for inc in today["includes"]:
                today_included |= flattened(current, inc)
            readings = [convert(ident, today["concepts"], theirs | today_included, sct_to_rt),
                        convert(ident, today["concepts"], theirs, sct_to_rt)]
            concepts, missing_rt, later = min(readings, key=lambda r: (abs(len(r[0]) - int(row["concepts"])), -len(r[0])))
        groups.append({"identifier": ident, "name": row["name"], "target": int(row["concepts"]),
                       "extensible": row["extensible"] == "1", "version": version_of(today),
                       "includes": includes, "concepts": concepts, "today": today is not None,
                       "missing_rt": missing_rt, "later": later})
    return groups


def check(groups):
    f = Failures()
    f.check(len(groups) == TARGET_GROUPS, f"{len(groups)} groups, not {TARGET_GROUPS}")
    f.check(sum(g["target"] for g in groups) == TARGET_CONCEPTS, "the group list's concept counts changed")
    f.check(sum(not g["extensible"] for g in groups) == TARGET_NOT_EXTENSIBLE, "non-extensible count changed")
    idents = [g["identifier"] for g in groups]
    f.check(len(set(idents)) == len(idents), "duplicate identifiers")
    for g in groups:
        f.check(len(g["includes"]) <= 7, f"{g['identifier']} includes more than 7 groups")
        for inc in g["includes"]:
            f.check(inc in idents, f"{g['identifier']} includes {inc}, not in the table")
        for d, v, m in g["concepts"]:
            f.check(d and v and m and m == m.strip(), f"{g['identifier']}: empty or untrimmed concept {d} {v}")
    f.check(groups[0]["identifier"] == "CID 2" and groups[-1]["identifier"] == "CID 12141", "first/last group")
    return f.items


def render(groups, sources):
    out = []
    out.append("// The static context group table, in table order.")
    out.append("// Generated by tools/gen/gen_context_groups.py; do not edit. Regenerate from the repository root:")
    out.append("//   python3 tools/gen/gen_context_groups.py --data ../shared/data --out dictionary/generated")
    out.append("// Sources (sha256 prefix):")
    for label, path in sources:
        out.append(f"//   {label} ({digest(path)})")
    out.append("")
    out.append('#include "dictionary/generated/context_group_table.h"')
    out.append("")
    out.append("namespace zd::dict {")
    out.append("")
    out.append("// clang-format off")
    out.append("const ConceptRow kContextConceptRows[] = {")
    first = 0
    for g in groups:
        g["first"] = first
        for d, v, m in g["concepts"]:
            out.append(f"    {{{c_string(d)}, {c_string(v)}, {c_string(m)}}},")
        first += len(g["concepts"])
    out.append("};")
    out.append("const size_t kContextConceptCount = sizeof(kContextConceptRows) / sizeof(kContextConceptRows[0]);")
    out.append("")
    out.append("const ContextGroupRow kContextGroupRows[] = {")
    for g in groups:
        v = g["version"]
        incs = ", ".join(c_string(i) for i in g["includes"]) or "nullptr"
        out.append(f"    {{{c_string(g['identifier'])}, {c_string(g['name'])}, {str(g['extensible']).lower()}, "
                   f"{int(v[:4])}, {int(v[4:6])}, {int(v[6:])}, {g['first']}, {len(g['concepts'])}, {{{incs}}}}},")
    out.append("};")
    out.append("const size_t kContextGroupCount = sizeof(kContextGroupRows) / sizeof(kContextGroupRows[0]);")
    out.append("// clang-format on")
    out.append("")
    out.append("}  // namespace zd::dict")
    out.append("")
    return "\n".join(out)


def report(groups):
    print("group           table reached  (not in today's data / SNOMED CT codes without an RT identifier)")
    for g in groups:
        n = len(g["concepts"])
        note = "" if g["today"] else "  no such group today"
        if g["missing_rt"]:
            note += f"  {g['missing_rt']} SCT codes without an RT identifier left out"
        if g["later"]:
            note += f"  {g['later']} of later schemes left out"
        mark = "" if n == g["target"] else ("  more" if n > g["target"] else "  fewer")
        print(f"{g['identifier']:<12} {g['target']:>8} {n:>7}{mark}{note}")
    reached = sum(len(g["concepts"]) for g in groups)
    print(f"groups: {len(groups)} (table {TARGET_GROUPS}); concepts: {reached} (table {TARGET_CONCEPTS}); "
          f"groups at their count: {sum(len(g['concepts']) == g['target'] for g in groups)}")
    designators = Counter(d for g in groups for d, _, _ in g["concepts"])
    print("designator  table reached")
    for d in list(TARGET_DESIGNATORS) + sorted(set(designators) - set(TARGET_DESIGNATORS)):
        print(f"{d:<10} {TARGET_DESIGNATORS.get(d, 0):>6} {designators.get(d, 0):>7}")
    versions = Counter(g["version"] for g in groups)
    print("version   table reached")
    for v in sorted(set(versions) | set(TARGET_VERSIONS)):
        print(f"{v}  {TARGET_VERSIONS.get(v, 0):>5} {versions.get(v, 0):>7}")


def main():
    parser = argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--snomed", type=Path, help="pydicom's sr/_snomed_dict.py")
    args = parser.parse_args()
    group_list = INPUT / "context_groups.tsv"
    current_path = args.data / "cid" / "cids_current.json"
    current = {g["id"]: g for g in json.loads(current_path.read_text(encoding="utf-8"))["groups"]}
    sct_to_rt, snomed_path = load_snomed_mapping(args.snomed)
    older, older_path = older_snomed_codes(snomed_path)
    OLDER_SNOMED.update(older)
    groups = build(read_tsv(group_list), current, sct_to_rt)
    report(groups)
    failures = check(groups)
    if failures:
        for f in failures:
            print(f"FAILED: {f}", file=sys.stderr)
        return 1
    text = render(groups, [("tools/gen/input/context_groups.tsv", group_list),
                           ("cid/cids_current.json: concepts, versions (pydicom 2024c, bvdh FHIR value sets)",
                            current_path),
                           ("pydicom sr/_snomed_dict.py: SNOMED CT to RT (PS3.16 Annex O)", snomed_path)]
                  + ([("pydicom sr/_concepts_dict.py: codes before re-coding", older_path)] if older_path else []))
    target = args.out / "context_group_table.cc"
    if args.check:
        if not target.is_file() or target.read_text(encoding="utf-8") != text:
            print("stale: context_group_table.cc", file=sys.stderr)
            return 1
        print("checked")
        return 0
    target.write_text(text, encoding="utf-8")
    print("wrote context_group_table.cc")
    return 0


if __name__ == "__main__":
    sys.exit(main())
