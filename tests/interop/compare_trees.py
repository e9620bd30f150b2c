#!/usr/bin/python3
"""Compares the element tree our reader builds with the one pydicom reads.

    compare_trees.py --lister TREE_LISTER [--verbose] DATA_DIR

Every file under DATA_DIR (but the notes beside the fixtures: .md, .tsv,
.txt, .pem) is listed by pydicom (pydicom_tree.py) and by our reader
(tree_lister). A file pydicom cannot read is skipped. A file pydicom reads
must load with us and give the tree pydicom's listing turns into under the
rules below, which say where our reader differs from pydicom on purpose:

  group-length   (gggg,0000) elements are consumed, not stored.
  padding        (FFFC,FFFC) trailing padding is not stored.
  order          each level is in ascending tag order (items in file
                 order); the meta group is part of the top level.
  pixel-vr       (7FE0,0010) keeps an OB or OW written in the file; without
                 one it is OB when the transfer syntax is a compressed one,
                 else OW.
  item           an item takes its parent's VR (a pixel data fragment the
                 pixel data's), OB in a sequence; any item but a fragment
                 is a container.
  un-vr          an element that would be UN (in the file, or by the rules
                 here) takes our dictionary's VR when it knows the tag.
  un-sequence    a UN in explicit VR that is undefined length, or whose tag
                 our dictionary knows as SQ, holds an implicit VR sequence
                 and is stored as SQ with its items; an unknown element of
                 undefined length that holds items is stored as SQ too.
  container      sequences and undefined-length elements have undefined
                 length; any other element is a value and has no children
                 (pydicom parses some UN values as sequences).
  creator-vr     where our dictionary decides a VR, a private creator,
                 (gggg,0010) to (gggg,00FF) of an odd group, is LO.
  implicit-vr    without a VR in the file, the VR is our dictionary's (UN
                 when it does not know the tag), except for the audio,
                 curve and waveform data tags and the pixel values stored
                 as US or SS, whose VR follows another element's value.
  odd-length     an odd length is repaired on load (files with the "DICM"
                 prefix): the stored length is even and at most one more;
                 a bare data set with an odd length does not load.
  encoding       the transfer syntax UID decides the encoding (an unknown
                 UID means implicit VR little endian; a deflated data set is
                 inflated and read as explicit VR little endian); when
                 pydicom had to read the data set otherwise, the file does
                 not load, unless what was read holds pixel data and more
                 than 10 elements.

Exit status 0 when every comparable file matches and at least one was
compared.
"""

import argparse
import difflib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, with python3-pydicom
NOTES = (".md", ".tsv", ".txt", ".pem")
TIMEOUT = 300

ITEM = 0xFFFEE000
PIXEL_DATA = 0x7FE00010
PADDING = 0xFFFCFFFC
UNDEFINED = 0xFFFFFFFF


def compression_kind(uid):
    """The compression kind our transfer syntax table gives a UID (0: none)."""
    base = "1.2.840.10008.1.2"
    if uid == base + ".5":
        return 1
    prefix = base + ".4."
    if not uid or not uid.startswith(prefix) or not uid[len(prefix):].isdigit():
        return 0
    n = int(uid[len(prefix):])
    if n in (57, 58, 65, 66, 70):
        return 2
    if 50 <= n <= 64:
        return 3
    return {80: 4, 81: 5, 90: 6, 91: 7, 100: 8}.get(n, 0)


def table_encoding(uid):
    """The encoding our transfer syntax table gives a UID, as pydicom names it."""
    base = "1.2.840.10008.1.2"
    if uid in (base, "1.2.840.10008.1.20"):
        return "implicit little"
    if uid == base + ".2":
        return "explicit big"
    # Every other syntax, known or newer than the table, is explicit VR
    # little endian; the reader falls back to implicit only when that fails.
    return "explicit little"


# US or SS by Pixel Representation (LUT descriptors are always read as US).
PIXEL_VALUE_TAGS = {0x00280071, 0x00280104, 0x00280105, 0x00280106, 0x00280107, 0x00280108, 0x00280109,
                    0x00280110, 0x00280111, 0x00280120, 0x00280121, 0x00409211, 0x00409216, 0x00603004,
                    0x00603006, 0x00189810, 0x00221452}


def value_dependent_vrs(tag):
    """The VRs a tag can take when its VR follows another element's value
    (audio sample data, curve data, waveform data, pixel values by Pixel
    Representation); None for other tags."""
    group, element = tag >> 16, tag & 0xFFFF
    if tag in PIXEL_VALUE_TAGS:
        return {"US", "SS"}
    if group & 0xFF00 == 0x5000 and element == 0x200C:
        return {"OW", "OB"}
    if group & 0xFF00 == 0x5000 and element == 0x3000:
        return {"US", "SS", "FL", "FD", "SL"}
    if group == 0x5400 and element in (0x1010, 0x100A, 0x0110, 0x0112):
        return {"OW", "OB"}
    return None


class Node:
    def __init__(self, tag, vr, length):
        self.tag, self.vr, self.length = tag, vr, length
        self.children = []


class Listing:
    def __init__(self, path):
        self.path = path
        self.fields = {}
        self.roots = []


def parse(text):
    """Listings by path, each with its header fields and its tree."""
    listings = {}
    current, stack = None, []
    for line in text.splitlines():
        if line.startswith("== "):
            current = Listing(line[3:])
            listings[current.path] = current
            stack = []
        elif line[:1].isdigit():
            depth, tag, vr, length = line.split()
            node = Node(int(tag, 16), vr, int(length, 16))
            depth = int(depth)
            del stack[depth:]
            (stack[-1].children if stack else current.roots).append(node)
            stack.append(node)
        elif current is not None and line:
            key, _, value = line.partition(" ")
            current.fields.setdefault(key, value)
    return listings


def walk(nodes, depth=0):
    for node in nodes:
        yield depth, node
        yield from walk(node.children, depth + 1)


class Expect:
    """One line of the tree we expect, with the VRs and lengths allowed, and
    the node of pydicom's listing it comes from."""

    def __init__(self, depth, tag, vrs, lengths, rules, node):
        self.depth, self.tag, self.vrs, self.lengths, self.rules = depth, tag, vrs, lengths, rules
        self.node = node

    def accepts(self, depth, node):
        return (depth, node.tag) == (self.depth, self.tag) and node.vr in self.vrs and self.lengths(node.length)

    def text(self):
        vrs = "|".join(sorted(self.vrs))
        return f"{self.depth} {self.tag:08X} {vrs} {self.lengths.text}  [{', '.join(self.rules)}]"


def exactly(length):
    check = lambda n: n == length  # noqa: E731
    check.text = f"{length:08X}"
    return check


def repaired(length):
    check = lambda n: n % 2 == 0 and n <= length + 1  # noqa: E731
    check.text = f"<={length + 1:08X},even"
    return check


def expected_tree(listing, dictionary):
    """pydicom's tree turned into ours by the rules; also the rules used."""
    used = set()
    pixel_vr = "OB" if compression_kind(listing.fields.get("ts")) > 0 else "OW"
    explicit = listing.fields.get("encoding", "").startswith("explicit")
    out = []

    def known(vr, tag, rules):
        if vr == "UN" and dictionary.get(tag, "UN") != "UN":
            rules.append("un-vr")
            return dictionary[tag]
        return vr

    def level(nodes, depth, parent, parent_vr):
        kept = []
        for n in nodes:
            if n.tag == PADDING:
                used.add("padding")
            elif n.tag != ITEM and n.tag & 0xFFFF == 0:
                used.add("group-length")
            else:
                kept.append(n)
        if any(a.tag > b.tag for a, b in zip(kept, kept[1:]) if ITEM not in (a.tag, b.tag)):
            used.add("order")
        kept.sort(key=lambda n: 0 if n.tag == ITEM else n.tag)  # stable: items keep their order
        for node in kept:
            rules = []
            if node.tag == ITEM:
                rules.append("item")
                if parent.tag == PIXEL_DATA:
                    vr, container = parent_vr, False
                else:
                    vr, container = "OB" if parent_vr == "SQ" else known(parent_vr, ITEM, rules), True
                vrs = {vr}
            elif node.tag == PIXEL_DATA:
                kept = node.vr if node.vr in ("OB", "OW") else pixel_vr
                vrs, container = {kept}, node.length == UNDEFINED
                if node.vr != kept:
                    rules.append("pixel-vr")
            elif node.vr.startswith("("):
                vrs = value_dependent_vrs(node.tag) or {dictionary[node.tag]}
                container = vrs == {"SQ"} or node.length == UNDEFINED
                if node.vr.strip("()").split("|") != sorted(vrs):
                    rules.append("implicit-vr")
                if container and vrs == {"UN"}:
                    vrs = {"SQ"}
                    rules.append("un-sequence")
            elif node.vr == "UN" and explicit and (node.length == UNDEFINED or dictionary.get(node.tag) == "SQ"):
                vrs, container = {"SQ"}, True
                rules.append("un-sequence")
            else:
                container = node.vr == "SQ" or node.length == UNDEFINED
                vrs = {known(node.vr, node.tag, rules)}
            if container:
                lengths = exactly(UNDEFINED)
                if node.length != UNDEFINED:
                    rules.append("container")
            elif node.length % 2:
                lengths = repaired(node.length)
                rules.append("odd-length")
            else:
                lengths = exactly(node.length)
            if not container and node.children and node.tag != PIXEL_DATA:
                rules.append("container")
            used.update(rules)
            out.append(Expect(depth, node.tag, vrs, lengths, rules, node))
            if container or node.tag == PIXEL_DATA:
                level(node.children, depth + 1, node, next(iter(vrs)) if len(vrs) == 1 else "??")

    level(listing.roots, 0, Node(0, "", 0), "")
    return out, used


def is_bare(path):
    with open(path, "rb") as f:
        return f.read(132)[128:132] != b"DICM"


def diff(expected, ours, accepts=None, labels=("expected (pydicom + rules)", "ours")):
    """Expected lines (ours where they match) against ours, unified.
    `accepts(e, depth, node)` judges a line; Expect.accepts by default."""
    accepts = accepts or (lambda e, d, n: e.accepts(d, n))
    ours_text = [f"{d} {n.tag:08X} {n.vr} {n.length:08X}" for d, n in ours]
    matcher = difflib.SequenceMatcher(
        a=[(e.depth, e.tag) for e in expected], b=[(d, n.tag) for d, n in ours], autojunk=False)
    rendered, ok = [], True
    for tag, a0, a1, b0, b1 in matcher.get_opcodes():
        if tag == "equal":
            for e, (i, (d, n)) in zip(expected[a0:a1], enumerate(ours[b0:b1], b0)):
                if accepts(e, d, n):
                    rendered.append(ours_text[i])
                else:
                    rendered.append(e.text())
                    ok = False
        else:
            rendered += [e.text() for e in expected[a0:a1]]
            ok = False
    if ok:
        return []
    return list(difflib.unified_diff(rendered, ours_text, *labels, lineterm="", n=2))


def judge(path, mine, them, dictionary):
    """How our listing of a file (`mine`) compares with pydicom's (`them`):
    (verdict, lines). Verdicts:
      skipped   pydicom cannot read the file; lines: its error
      unloaded  by the encoding or odd-length rule the file does not load
                whole, and it did not; lines: what happened
      same      our tree is pydicom's under the rules; lines: the rules used
      failed    lines: what differs
    """
    if "error" in them.fields:
        return "skipped", [them.fields["error"]]
    rc = int(mine.fields["rc"])
    ts = them.fields.get("ts", "-")
    if ts != "-" and table_encoding(ts) != them.fields["encoding"].replace(" deflated", ""):
        # Read in the encoding the UID names, the data set cannot load but
        # by the pixel data rule.
        tree = list(walk(mine.roots))
        if rc == 0 and not (len(tree) > 10 and any(n.tag == PIXEL_DATA for _, n in tree)):
            return "failed", [f"{ts} names {table_encoding(ts)}, the data set is "
                              f"{them.fields['encoding']}: loaded (rc 0) without pixel data "
                              "and more than 10 elements [encoding]"]
        return "unloaded", [f"rc {rc}; rules: encoding"]
    expected, used = expected_tree(them, dictionary)
    if is_bare(path) and any(e.rules.count("odd-length") for e in expected):
        if rc == 0:
            return "failed", ["bare data set with an odd length loaded (rc 0) [odd-length]"]
        return "unloaded", [f"rc {rc}; rules: odd-length"]
    if rc != 0:
        return "failed", [f"pydicom reads it ({them.fields.get('ts')}), LoadDS returned {rc}"]
    lines = diff(expected, list(walk(mine.roots)))
    if lines:
        return "failed", lines
    return "same", [f"{len(expected)} elements; rules: {', '.join(sorted(used)) or 'none'}"]


def listings(files, lister):
    """pydicom's listings, ours, and our dictionary's VR for every tag whose
    VR it decides in them."""
    theirs = parse(run([PYTHON, os.path.join(HERE, "pydicom_tree.py")] + files))
    ours = parse(run([lister] + files))
    asked = {ITEM} | {n.tag for l in theirs.values() for _, n in walk(l.roots)
                      if n.vr.startswith("(") or n.vr == "UN"}
    text = run([lister, "--dictionary"] + [f"{t:08X}" for t in sorted(asked)])
    dictionary = {int(t, 16): vr for t, vr in (line.split() for line in text.splitlines())}
    for tag in dictionary:
        if (tag >> 16) & 1 and 0x0010 <= tag & 0xFFFF <= 0x00FF:
            dictionary[tag] = "LO"  # the creator-vr rule
    return theirs, ours, dictionary


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            errors="replace", timeout=TIMEOUT)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def fixtures(root):
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith(NOTES):
                yield os.path.join(folder, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--lister", required=True, help="the tree_lister program")
    parser.add_argument("--verbose", action="store_true", help="also list matching and skipped files")
    parser.add_argument("data", help="the fixture folder")
    args = parser.parse_args()

    files = sorted(fixtures(args.data))
    theirs, ours, dictionary = listings(files, args.lister)

    compared, skipped, failed = 0, [], []
    for path in files:
        name = os.path.relpath(path, args.data)
        verdict, lines = judge(path, ours[path], theirs[path], dictionary)
        if verdict == "skipped":
            skipped.append(f"{name}: {lines[0]}")
            continue
        compared += 1
        if verdict == "failed":
            failed.append((name, lines))
        elif args.verbose:
            print(f"ok    {name}  ({lines[0]})")

    if args.verbose:
        for s in skipped:
            print(f"skip  {s}")
    for name, lines in failed:
        print(f"FAIL  {name}")
        for line in lines[:80]:
            print("      " + line)
        if len(lines) > 80:
            print(f"      ... {len(lines) - 80} more lines")
    print(f"{compared} compared, {len(skipped)} skipped (pydicom cannot read them), {len(failed)} failed")
    if compared == 0:
        print("nothing compared: no fixture pydicom reads")
    return 1 if failed or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
