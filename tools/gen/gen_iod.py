#!/usr/bin/env python3
"""Generate the library's default IOD table (classes, modules, attributes) as a C++ source.

Run from anywhere; paths default to the repository layout:

    python3 tools/gen/gen_iod.py --data ../shared/data --out dictionary/generated

Inputs: the PS3.3-2008 IOD, module and attribute tables and the 2004 tag dictionary of the
data folder (see its READMEs), and in tools/gen/input/ the class list with SOP Class UIDs
(iod_classes.tsv), the module codes with the 2008 tables they come from (iod_modules_map.tsv),
the modules of classes the 2008 edition no longer has (iod_extra_modules.tsv) and the
query/retrieve keys (query_keys.tsv). Writes iod_table.cc: one flat array in tree pre-order.
Prints a summary and refuses to write when a known fact of the table does not hold. --check
compares instead of writing (exit 1 if the committed file is stale).
"""

import re
import sys
import unicodedata
from collections import Counter

from gen_common import INPUT, Failures, argument_parser, c_string, digest, read_tsv


REGEN_COMMAND = "python3 tools/gen/gen_iod.py --data ../shared/data --out dictionary/generated"

TYPE_CLASS, TYPE_MODULE, TYPE_ELEMENT = 0, 1, 2
MODULE_USAGE = {"M": 0, "C": 1, "U": 2, "": 0}  # Annex B tables have no usage: all present
# Annex B (normalized) attribute tables have no type column: kept as optional (type 3).
ELEMENT_USAGE = {"1": 3, "1C": 4, "2": 5, "2C": 6, "3": 7, "": 7}
KEY_USAGE = {"U": 0, "R": 1, "O": 2}
CLASS_USAGE = 2
# Type 1 -> 1C and type 2 -> 2C, for attributes that exist only under a condition.
CONDITIONAL_USAGE = {3: 4, 5: 6}
CONDITION_WORD = re.compile(r"\bif\b", re.IGNORECASE)

CLASS_COUNT = 112
MODULE_CODE_COUNT = 252
UNUSED_MODULE_CODE = 139
QUERY_CLASSES = range(72, 81)
QUERY_KEY_COUNT = 184
DIRECTORY_CLASS = 71
DIRECTORY_MODULES = [148, 149]
# The directory record's keys: an unresolved include in the Directory Information table,
# written as the key modules nested in Directory Record Sequence.
RECORD_KEYS_INCLUDE = "Record Selection Keys"

# The table's stated tree shape; the data reach other figures (README.md).
TARGET = {"nodes": 43514, "modules": 1392, "level": [112, 1392 + 184, 13312, 14696 + 31, 12735, 919, 133]}

ASCII_FOR = {"\u2013": "-", "\u2014": "-", "\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"',
             "\u00b5": "u", "\u00b0": " deg", "\u00d7": "x", "\u2264": "<=", "\u2265": ">=", "\u00b1": "+/-"}


def to_ascii(text):
    text = "".join(ASCII_FOR.get(c, c) for c in " ".join(text.split()))
    return unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode("ascii")


def tag_code(text):
    """'60xx,0010' -> 0x60000010 (repeating nibbles as 0, as the tag table writes them)."""
    return int(text.upper().replace("X", "0").replace(",", ""), 16)


class Node:
    def __init__(self, type_, code, usage, name, description):
        self.type, self.code, self.usage = type_, code, usage
        self.name, self.description = name, description
        self.children = []

    def add(self, node):
        """Appends node, or merges it into a sibling of the same type and code (as the table
        loader reuses such a sibling); returns the node that holds the children."""
        for c in self.children:
            if c.type == node.type and c.code == node.code:
                for child in node.children:
                    c.add(child)
                return c
        self.children.append(node)
        return node


class Builder:
    def __init__(self, data, failures, notes):
        self.failures, self.notes = failures, notes
        self.tags = {r["tag"].upper(): to_ascii(r["name"]) for r in read_tsv(data / "tags/tags_2004.tsv")}
        # Single tags the tag table drops from the 2004 rows are no attributes either.
        for c in read_tsv(INPUT / "tag_changes.tsv"):
            if c["action"] == "drop" and not any(ch in c["tag"] for ch in "?x"):
                self.tags.pop(c["tag"].upper(), None)
        self.containers = {}
        for r in read_tsv(data / "iod/module_attributes.tsv"):
            self.containers.setdefault(r["container_table"], []).append(r)
        for i, r in enumerate(read_tsv(INPUT / "iod_macro_rows.tsv")):
            self.containers.setdefault(r["table"], []).append(
                {"row": str(i + 1), "depth": r["depth"], "item": "attribute", "tag": r["tag"], "name": "",
                 "type": r["type"], "description": r["description"], "include_target": ""})
        for rows in self.containers.values():
            rows.sort(key=lambda r: int(r["row"]))
        self.include_fixes = {r["text"]: r["table"] for r in read_tsv(INPUT / "iod_include_fixes.tsv")}
        self.module_rows = {}
        for r in read_tsv(data / "iod/iod_modules.tsv"):
            self.module_rows.setdefault(r["iod_table"], []).append(r)
        for rows in self.module_rows.values():
            rows.sort(key=lambda r: int(r["order"]))
        self.modules = []  # (code, name, [tables]) in code order
        self.table_to_module = {}
        for r in read_tsv(INPUT / "iod_modules_map.tsv"):
            tables = [t for t in r["tables"].split(",") if t]
            self.modules.append((int(r["code"]), r["name"], tables))
            for t in tables:
                self.table_to_module.setdefault(t, int(r["code"]))
                if t not in self.containers:
                    notes.append(f"module {r['code']}: the data have no attribute table {t}")
        self.module_name = {c: n for c, n, _ in self.modules}
        self.module_tables = {c: t for c, _, t in self.modules}
        self.dropped_tags = Counter()
        self.unused_tables = Counter()
        self.recursions = Counter()

    def element(self, row, conditional):
        tag = row["tag"].upper()
        usage = ELEMENT_USAGE[row["type"].strip()]
        if conditional:
            usage = CONDITIONAL_USAGE.get(usage, usage)
        return Node(TYPE_ELEMENT, tag_code(tag), usage,
                    self.tags.get(tag) or to_ascii(row["name"]), to_ascii(row["description"]))

    def expand(self, table, parent, seen, conditional=False):
        """Adds the rows of an attribute table under parent; macros are expanded at the
        include's depth, sequence contents go below their sequence. The attributes of a macro
        included only under a condition ("... if Value Type is NUM") are required only then:
        their type 1 and 2 become 1C and 2C."""
        if table in seen:
            self.recursions[table] += 1  # content items nest without end: expanded once
            return
        if table not in self.containers:
            self.unused_tables[table] += 1
            return
        stack = [parent]  # stack[d]: the node rows of depth d go under, None if dropped
        for row in self.containers[table]:
            depth = int(row["depth"])
            if depth >= len(stack) or stack[depth] is None:
                continue  # inside a sequence that did not exist in 2004
            del stack[depth + 1:]
            under = stack[depth]
            if row["item"] == "attribute":
                tag = row["tag"].upper()
                if tag not in self.tags:
                    self.dropped_tags[tag] += 1
                    stack.append(None)
                    continue
                stack.append(under.add(self.element(row, conditional)))
            elif row["include_target"].startswith("macro:") or row["name"].strip() in self.include_fixes:
                target = self.include_fixes.get(row["name"].strip()) or row["include_target"][6:]
                when = conditional or CONDITION_WORD.search(row["name"]) is not None
                self.expand(target, under, seen | {table}, when)
                stack.append(None)
            elif row["name"].strip() == RECORD_KEYS_INCLUDE:
                for code in range(150, 169):
                    self.add_module(under, code, 0, "", seen | {table})
                for code in (199, 217, 218, 243):
                    self.add_module(under, code, 0, "", seen | {table})
                stack.append(None)
            else:
                self.unused_tables[row["name"][:60]] += 1
                stack.append(None)

    def add_module(self, parent, code, usage, condition, seen=frozenset()):
        node = parent.add(Node(TYPE_MODULE, code, usage, self.module_name[code], condition))
        for t in self.module_tables[code]:
            self.expand(t, node, seen)
        return node

    def build_classes(self):
        roots = []
        extra = {}
        for r in read_tsv(INPUT / "iod_extra_modules.tsv"):
            extra.setdefault(int(r["class"]), []).append(r)
        keys = {}
        for r in read_tsv(INPUT / "query_keys.tsv"):
            keys.setdefault(int(r["class"]), []).append(r)
        for r in read_tsv(INPUT / "iod_classes.tsv"):
            code = int(r["code"])
            cls = Node(TYPE_CLASS, code, CLASS_USAGE, r["name"], r["uids"])
            roots.append(cls)
            source = r["iod_table"]
            if source == "query":
                for k in keys.get(code, []):
                    tag = k["tag"].upper()
                    self.failures.check(tag in self.tags, f"query key {tag} of class {code} not in the 2004 dictionary")
                    cls.add(Node(TYPE_ELEMENT, tag_code(tag), KEY_USAGE[k["key"]],
                                 self.tags.get(tag, k["name"]), ""))
            elif source:
                self.failures.check(source in self.module_rows, f"class {code}: no IOD table {source}")
                for m in self.module_rows.get(source, []):
                    mcode = self.table_to_module.get(m["module_table"])
                    if mcode is None:
                        self.notes.append(f"class {code}: 2008 module {m['module_name']!r} ({m['module_table']}) has no code, dropped")
                        continue
                    usage = m["usage"].strip()
                    cond = to_ascii(m["condition"]) if usage == "C" else ""
                    if code == 49 and mcode == 121:
                        mcode = 122  # the color image box's presentation module
                    self.add_module(cls, mcode, MODULE_USAGE[usage], cond)
            else:
                for m in extra.get(code, []):
                    self.add_module(cls, int(m["module"]), MODULE_USAGE[m["usage"]], to_ascii(m["condition"]))
        return roots


def flatten(roots):
    rows = []

    def walk(node, level):
        rows.append((level, node))
        for c in node.children:
            walk(c, level + 1)

    for r in roots:
        walk(r, 0)
    return rows


def check_facts(builder, roots, rows, uid_types, failures):
    codes = [r.code for r in roots]
    failures.check(len(roots) == CLASS_COUNT, f"{len(roots)} classes, not {CLASS_COUNT}")
    failures.check(sorted(codes) == list(range(CLASS_COUNT)), "class codes are not 0..111 once each")
    module_codes = [c for c, _, _ in builder.modules]
    failures.check(len(module_codes) == MODULE_CODE_COUNT, f"{len(module_codes)} module codes")
    failures.check(sorted(set(module_codes)) == [c for c in range(MODULE_CODE_COUNT + 1) if c != UNUSED_MODULE_CODE],
                   "module codes are not 0..252 without 139")
    query_keys = 0
    for cls in roots:
        for uid in filter(None, cls.description.split("\\")):
            failures.check(uid in uid_types, f"class {cls.code}: {uid} is not in the UID table")
        query = cls.code in QUERY_CLASSES
        failures.check(query == (cls.description == ""), f"class {cls.code}: UID presence")
        if query:
            failures.check(cls.children and all(c.type == TYPE_ELEMENT and not c.children for c in cls.children),
                           f"query class {cls.code} must hold elements only")
            query_keys += len(cls.children)
        else:
            failures.check(all(c.type == TYPE_MODULE for c in cls.children), f"class {cls.code}: non-module child")
    failures.check(query_keys == QUERY_KEY_COUNT, f"{query_keys} query keys, not {QUERY_KEY_COUNT}")
    by_code = {r.code: r for r in roots}
    failures.check([c.code for c in by_code[DIRECTORY_CLASS].children] == DIRECTORY_MODULES,
                   "the directory class must hold exactly File-set Identification and Directory Information")
    sop = next((c for c in by_code[0].children if c.type == TYPE_MODULE and c.code == 14), None)
    if failures.check(sop is not None, "SOP Common missing under class 0"):
        usage = {c.code: c.usage for c in sop.children}
        failures.check(usage.get(0x00080016) == 3 and usage.get(0x00080018) == 3, "SOP Class/Instance UID not type 1")
        failures.check(usage.get(0x00080005) == 4, "Specific Character Set not type 1C")
    for level, node in rows:
        failures.check(level > 0 or node.type == TYPE_CLASS, "a non-class at level 0")
        failures.check(level < 256, "level overflows uint8_t")
    # Each code has one name: the module's own, wherever it occurs.
    for level, node in rows:
        if node.type == TYPE_MODULE:
            failures.check(node.name == builder.module_name[node.code], f"module {node.code} name")


def write_table(rows, sources):
    """One string pool and rows holding offsets into it: no pointer per row to relocate at load,
    and the loader can tell a pooled string from a copy by its address."""
    out = ["// The default IOD table: classes, their modules and the modules' attributes, one flat array",
           "// in tree pre-order (level 0 is a class; a row's children follow it at level + 1); names",
           "// and descriptions are offsets into one pool of NUL-terminated strings, each stored once.",
           "// Generated by tools/gen/gen_iod.py; do not edit. Regenerate from the repository root:",
           f"//   {REGEN_COMMAND}",
           "// Sources (inputs under tools/gen/input, data files relative to the data folder; sha256 prefix):"]
    out += [f"//   {s}" for s in sources]
    out += ["", '#include "dictionary/generated/default_tables.h"', "", "#include <iterator>", "",
            "namespace zd::dict {", "", "namespace {",
            "constexpr char kClass = 0;", "constexpr char kModule = 1;", "constexpr char kElement = 2;",
            "}  // namespace", ""]
    offsets, pool = {}, []
    size = 0
    for _, n in rows:
        for text in (n.name, n.description):
            if text not in offsets:
                offsets[text] = size
                pool.append(text)
                size += len(text.encode("ascii")) + 1
    out += ["// clang-format off", "const char kIodStrings[] ="]
    out += [f"    {c_string(text)} \"\\0\"" for text in pool]
    out[-1] += ";"
    out += [f"const size_t kIodStringsSize = {size};", "",
            "// code (class, module or tag), name, description, usage, level, type",
            "const IodRow kDefaultIodRows[] = {"]
    kinds = ["kClass", "kModule", "kElement"]
    for level, n in rows:
        code = f"0x{n.code:08X}" if n.type == TYPE_ELEMENT else str(n.code)
        out.append(f"    {{{code}, {offsets[n.name]}, {offsets[n.description]}, {n.usage}, {level}, {kinds[n.type]}}},")
    out += ["};", "// clang-format on", "const size_t kDefaultIodCount = std::size(kDefaultIodRows);", "",
            "}  // namespace zd::dict", ""]
    return "\n".join(out)


def main():
    parser = argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--verbose", action="store_true", help="print every dropped module and tag")
    args = parser.parse_args()
    data = args.data

    failures, notes = Failures(), []
    builder = Builder(data, failures, notes)
    roots = builder.build_classes()
    rows = flatten(roots)
    uid_types = {r["uid"]: r["type"] for r in read_tsv(INPUT / "uid_order.tsv")}
    check_facts(builder, roots, rows, uid_types, failures)

    def src(rel, what):
        return f"{rel} ({digest(data / rel)}): {what}"

    def inp(name):
        return f"tools/gen/input/{name} ({digest(INPUT / name)})"

    text = write_table(rows, [
        inp("iod_classes.tsv"), inp("iod_modules_map.tsv"), inp("iod_extra_modules.tsv"), inp("query_keys.tsv"),
        inp("iod_include_fixes.tsv"), inp("iod_macro_rows.tsv"), inp("tag_changes.tsv"),
        src("iod/iods.tsv", "PS3.3-2008 IODs (GDCM Part3.xml f448a683)"),
        src("iod/iod_modules.tsv", "PS3.3-2008 IOD module tables"),
        src("iod/module_attributes.tsv", "PS3.3-2008 module and macro attribute tables"),
        src("tags/tags_2004.tsv", "the 2004 tag dictionary: attribute membership and names")])

    levels = Counter((level, n.type) for level, n in rows)
    max_level = max(level for level, _ in rows)
    module_count = sum(1 for level, n in rows if level == 1 and n.type == TYPE_MODULE)
    print(f"IOD rows: {len(rows)} (default table {TARGET['nodes']}); module occurrences under classes: "
          f"{module_count} (default table {TARGET['modules']})")
    for level in range(max_level + 1):
        parts = [f"{('class', 'module', 'element')[t]} {levels[(level, t)]}" for t in range(3) if levels[(level, t)]]
        target = TARGET["level"][level] if level < len(TARGET["level"]) else 0
        print(f"  level {level}: {', '.join(parts)} (default table {target} nodes)")
    print(f"attributes dropped as not in the 2004 dictionary: {sum(builder.dropped_tags.values())} rows, "
          f"{len(builder.dropped_tags)} tags")
    print(f"includes without a table (not expanded): {sum(builder.unused_tables.values())}; "
          f"recursive includes cut: {sum(builder.recursions.values())}")
    if args.verbose:
        for n in notes:
            print(f"note: {n}")
        for tag, n in sorted(builder.dropped_tags.items()):
            print(f"dropped {tag} x{n}")
        for name, n in sorted(builder.unused_tables.items()):
            print(f"unexpanded include {name!r} x{n}")
    else:
        print(f"2008 modules without a code, dropped: {len(notes)} occurrences (--verbose lists them)")
    if failures.items:
        for f in failures.items:
            print(f"FAILED: {f}", file=sys.stderr)
        return 1

    path = args.out / "iod_table.cc"
    if args.check:
        if not path.exists() or path.read_text() != text:
            print("stale: iod_table.cc", file=sys.stderr)
            return 1
        print("checked")
    else:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        print("wrote iod_table.cc")
    return 0


if __name__ == "__main__":
    sys.exit(main())
