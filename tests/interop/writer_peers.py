#!/usr/bin/python3
"""Saves the fixtures with `zdicom convert` and has the peers check every output.

    writer_peers.py --zdicom ZDICOM --lister TREE_LISTER [--jobs N] [--only TEXT] DATA_DIR

Inputs: every file under DATA_DIR that pydicom reads and our reader loads to
pydicom's tree (compare_trees.judge says "same"), less the deliberately
malformed files that a fuzz_cases.tsv beside them lists.

Outputs of each input:
  uncompressed  --implicit, --explicit and --big-endian, each alone and with
                --group-lengths, --explicit-lengths or --no-meta;
  compressed    no encoding option (the transfer syntax stays), alone and
                with each of those three options.

Checks of each output:
  tool      written: exit status 0, nothing on stderr.
  dcmdump   exit status 0 and no "E:" line (a bare data set is read with -f
            and the encoding asked for).
  pydicom   read whole (pydicom_tree's rules), in the encoding asked for (a
            bare data set is read in that encoding, not in pydicom's guess).
  tree      our tree of the input: same elements at the same depths; value
            lengths as loaded; containers of undefined length, or of defined
            length under --explicit-lengths (encapsulated pixel data always
            undefined); in explicit VR the VR we loaded, or UN for a value too
            long for a 16-bit length; with --group-lengths a group length
            before every group of every level, otherwise only (0002,0000) in
            a file with a preamble; no group 0002 under --no-meta, else
            (0002,0010) naming the encoding written.
  values    the input's values as pydicom reads them: bytes equal once big
            endian units are turned around by the VR written (pixel data
            too); odd values repaired on load: text equal value by value
            without padding, binary followed by one pad byte; directory
            offsets point at the same item.
  dciodvfy  no message that neither the input got nor DCMTK's conversion
            of the input with the same options (dcmconv +ti/+te/+tb, +g or
            -g, +e or -e, -F): what follows from the options and the data
            (group lengths are retired, a bare directory names no IOD,
            implicit VR leaves US-or-SS elements untyped without Pixel
            Representation, dciodvfy reads no deflated input) shows there
            too. Messages without file name and offsets; a crash counts as
            one; a bare data set is read with -input-nometa and its transfer
            syntax. "Unrecognized tag" is left out: it is about dciodvfy's
            dictionary, and explicit VR names such a tag UN.
  identity  a canonical input, saved with the options that describe it and
            no encoding option, comes out byte for byte the same. Canonical:
              - a preamble with "DICM" and (0002,0000), or a bare data set
                with no group 0002 (then --no-meta);
              - (0002,0010) is the UID we write for its encoding (the
                compressed ones are kept as they are);
              - pydicom's tree is ours by no rule but those that change no
                byte (item VRs, implicit VR dictionary, sequence lengths,
                checked below): no odd length, padding, order, UN or pixel
                data VR change;
              - a group length before every group of every level (then
                --group-lengths) or before none but (0002,0000);
              - sequences and items all of undefined length, or all of
                defined length (then --explicit-lengths);
              - no length that dciodvfy finds wrong (group, item, value).

Prints one block per failing input and a summary; exit status 0 when there
were inputs and all of them passed.
"""

import argparse
import multiprocessing
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy

sys.dont_write_bytecode = True  # the sibling modules below stay uncompiled in the source tree
import compare_trees  # noqa: E402
import pydicom_tree  # noqa: E402
from compare_trees import ITEM, PADDING, PIXEL_DATA, UNDEFINED, Expect, walk  # noqa: E402

TIMEOUT = 120
TS_TAG = 0x00020010
DIRECTORY_OFFSETS = {0x00041200, 0x00041202, 0x00041400, 0x00041420, 0x00041504}
TEXT_VRS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"}
LONG_HEADER_VRS = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD", "OL", "OV", "SV", "UC", "UR", "UV"}
UNIT = {"US": 2, "SS": 2, "OW": 2, "AT": 2, "UL": 4, "SL": 4, "FL": 4, "OF": 4, "OL": 4,
        "FD": 8, "OD": 8, "SV": 8, "UV": 8, "OV": 8}

# option, pydicom's name of the encoding, the UID we write for it
ENCODINGS = {
    "implicit": ("--implicit", "implicit little", "1.2.840.10008.1.2"),
    "explicit": ("--explicit", "explicit little", "1.2.840.10008.1.2.1"),
    "big": ("--big-endian", "explicit big", "1.2.840.10008.1.2.2"),
}
EXTRAS = ([], ["--group-lengths"], ["--explicit-lengths"], ["--no-meta"])
DCMDUMP_BARE = {"implicit little": "-ti", "explicit little": "-te", "explicit big": "-tb"}
DCMCONV = {"--implicit": "+ti", "--explicit": "+te", "--big-endian": "+tb", "--no-meta": "-F"}


def run(command):
    try:
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              errors="replace", timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(command, -1, "", f"{command[0]} timed out after {TIMEOUT} s")


def is_group_length(tag):
    return tag & 0xFFFF == 0


def is_container(e):
    """An expected element we hold with children (undefined length)."""
    return e.lengths(UNDEFINED)


def tag_text(tag):
    return f"({tag >> 16:04X},{tag & 0xFFFF:04X})"


def aligned(roots, expected, opaque=lambda e: False):
    """A listing's elements in tree order, without group lengths and padding,
    and without what pydicom parsed inside an element that `expected` holds
    as a value (a UN) or calls `opaque`; and each level's tags, group lengths
    included, with whether it is the top level."""
    kept, levels = [], []

    def visit(nodes, depth):
        levels.append((depth == 0, [n.tag for n in nodes]))
        for n in nodes:
            if is_group_length(n.tag) or n.tag == PADDING:
                continue
            e = expected[len(kept)] if len(kept) < len(expected) else None
            kept.append((depth, n))
            if e is None or (e.depth, e.tag) != (depth, n.tag) or e.tag == PIXEL_DATA or (
                    is_container(e) and not opaque(e)):
                visit(n.children, depth + 1)

    visit(roots, 0)
    return kept, levels


def group_lengths(levels):
    """Per level: the groups written there and those with a group length."""
    for top, tags in levels:
        yield top, {t >> 16 for t in tags if t != ITEM}, {t >> 16 for t in tags if is_group_length(t)}


def fuzz_catalogued(root):
    """Files a fuzz_cases.tsv lists as derived malformed cases of its folder."""
    found = set()
    for folder, _, names in os.walk(root):
        if "fuzz_cases.tsv" in names:
            with open(os.path.join(folder, "fuzz_cases.tsv")) as f:
                for line in f.read().splitlines()[1:]:
                    if line.strip():
                        found.add(os.path.join(folder, line.split("\t")[0]))
    return found


def pydicom_listing(path, encoding=None):
    """pydicom's listing of a file, each node with its value and item offset."""
    lines, values = pydicom_tree.read_file(path, encoding)
    listing = compare_trees.parse("\n".join(lines))[path]
    for (_, node), (value, tell) in zip(walk(listing.roots), values):
        node.value, node.tell = value, tell
    return listing


def little_endian_value(value, vr, little):
    """A value's bytes with every unit of its VR in little endian order."""
    unit = UNIT.get(vr.strip("()").split("|")[0], 1)
    if little or unit == 1:
        return value
    whole = len(value) - len(value) % unit
    return numpy.frombuffer(value[:whole], dtype=f"u{unit}").byteswap().tobytes() + value[whole:]


def text_values(value):
    return [v.strip(b" \0") for v in value.split(b"\\")]


class Input:
    """One fixture: pydicom's listing, the tree we expect and what it says
    about its encoding."""

    def __init__(self, path, mine, dictionary):
        self.path = path
        self.listing = pydicom_listing(path)
        self.expected, self.rules = compare_trees.expected_tree(self.listing, dictionary)
        self.little = "little" in self.listing.fields["encoding"]
        self.ts = self.listing.fields.get("ts", "-")
        self.compressed = compare_trees.compression_kind(self.ts) > 0
        with open(path, "rb") as f:
            head = f.read(132)
        self.part10 = head[128:132] == b"DICM"
        self.dicm_first = head[:4] == b"DICM"
        flags = int(mine.fields["flags"], 16)
        own = "big" if flags & 0x08 else "implicit" if flags & 0x10 else "explicit"
        self.own = "explicit" if self.compressed else own

    def variants(self):
        """(label, options, encoding name, (0002,0010) expected) of each output."""
        if self.compressed:
            return [(" ".join(x) or "(no option)", x, "explicit little", self.ts) for x in EXTRAS]
        out = []
        for option, encoding, uid in ENCODINGS.values():
            out += [(" ".join([option] + x), [option] + x, encoding, uid) for x in EXTRAS]
        return out


class Output:
    """pydicom's reading of one output and its checks against the input."""

    def __init__(self, source, path, options, encoding, uid):
        self.source, self.path, self.options = source, path, options
        self.encoding, self.uid = encoding, uid
        self.bare = "--no-meta" in options
        self.lengths_explicit = "--explicit-lengths" in options
        self.group_lengths = "--group-lengths" in options
        self.problems = []

    def check_dcmdump(self):
        command = ["dcmdump", "+M"]
        if self.bare:
            command += ["-f", DCMDUMP_BARE[self.encoding]]
        result = run(command + [self.path])
        errors = [l for l in (result.stdout + result.stderr).splitlines() if l.startswith("E:")]
        if result.returncode != 0 or errors:
            self.problems.append(f"dcmdump exit {result.returncode}: " + " | ".join(errors[:3]))

    def read(self):
        listing = pydicom_listing(self.path, self.encoding if self.bare else None)
        if "error" in listing.fields:
            self.problems.append(f"pydicom: {listing.fields['error']}")
            return None
        if listing.fields["encoding"] != self.encoding:
            self.problems.append(f"pydicom reads it as {listing.fields['encoding']}, not {self.encoding}")
            return None
        return listing

    def opaque(self, e):
        """A sequence the dictionary does not know, under --explicit-lengths:
        a UN, or in implicit VR an unknown tag, of defined length, which
        pydicom keeps as bytes. The other outputs check its items."""
        unknown = e.vrs == {"UN"} or (e.vrs == {"SQ"} and "un-sequence" in e.rules)
        return self.lengths_explicit and is_container(e) and unknown

    def expected(self):
        """The input's expected tree as this output should hold it."""
        out, inside = [], None
        for e in self.source.expected:
            if inside is not None and e.depth > inside:
                continue
            inside = e.depth if self.opaque(e) else None
            if not (self.bare and e.depth == 0 and e.tag >> 16 == 2):
                out.append(e)
        # The meta group is written right after the prefix, before any lower group.
        meta = [e for e in out if e.depth == 0 and e.tag >> 16 == 2]
        out = meta + [e for e in out if not (e.depth == 0 and e.tag >> 16 == 2)]
        # A meta group gets the transfer syntax of the encoding written; a
        # data set without one stays without one.
        has_meta = any(e.depth == 0 and e.tag >> 16 == 2 for e in out)
        if not self.bare and has_meta and not any(e.depth == 0 and e.tag == TS_TAG for e in out):
            at = next((i for i, e in enumerate(out) if e.depth == 0 and e.tag > TS_TAG), len(out))
            out.insert(at, Expect(0, TS_TAG, {"UI"}, compare_trees.exactly(0), ["new"], None))
        return out

    def check_group_lengths(self, levels):
        """(gggg,0000) in every group of every level under --group-lengths,
        else only (0002,0000) in a file with a preamble."""
        for top, groups, have in group_lengths(levels):
            if self.group_lengths:
                want = groups
            else:
                want = {2} if top and not self.bare and self.source.part10 else set()
            if have != want:
                self.problems.append(f"group lengths in {'the top level' if top else 'an item'} for groups "
                                     f"{sorted(f'{g:04X}' for g in have)}, expected "
                                     f"{sorted(f'{g:04X}' for g in want)}")
                return

    def accepts(self, e, depth, node):
        if (depth, node.tag) != (e.depth, e.tag):
            return False
        if depth == 0 and e.tag == TS_TAG:
            return node.length % 2 == 0
        if is_container(e):
            if self.lengths_explicit and e.tag != PIXEL_DATA:
                length_ok = node.length != UNDEFINED
            else:
                length_ok = node.length == UNDEFINED
        else:
            length_ok = e.lengths(node.length)
        vr_ok = True
        if node.tag != ITEM and not node.vr.startswith("("):
            too_long = node.length != UNDEFINED and node.length > 0xFFFF and not e.vrs & LONG_HEADER_VRS
            # A UN of undefined length is a sequence whose VR was not known.
            as_sequence = node.vr == "SQ" and e.vrs == {"UN"} and is_container(e)
            vr_ok = node.vr in e.vrs or (node.vr == "UN" and too_long) or as_sequence
        return length_ok and vr_ok

    def check_values(self, expected, ours, little):
        in_items = {e.node.tell: i for i, e in enumerate(expected) if e.node is not None and e.node.tell is not None}
        out_items = {n.tell: i for i, (_, n) in enumerate(ours) if n.tell is not None}
        path = []
        for e, (depth, node) in zip(expected, ours):
            del path[depth:]
            path.append(tag_text(e.tag) if e.tag != ITEM else "[item]")
            where = "".join(path)
            if node.value is None or is_container(e):
                continue  # a container: its children hold the values
            out_little = little or (depth == 0 and e.tag >> 16 == 2)
            out = little_endian_value(node.value, node.vr, out_little)
            if depth == 0 and e.tag == TS_TAG:
                if out.rstrip(b"\0 ") != self.uid.encode():
                    self.problems.append(f"{where} is {out!r}, expected {self.uid}")
                continue
            source = e.node
            in_little = self.source.little or (depth == 0 and e.tag >> 16 == 2)
            value = little_endian_value(source.value, source.vr, in_little)
            if e.tag in DIRECTORY_OFFSETS and len(value) == 4 and len(out) == 4:
                (a,), (b,) = struct.unpack("<L", value), struct.unpack("<L", out)
                if (a, b) != (0, 0) and (a == 0 or in_items.get(a) is None or in_items.get(a) != out_items.get(b)):
                    self.problems.append(f"{where} points at offset {b}, not at the item the input's {a} names")
                continue
            if len(value) % 2:
                if next(iter(e.vrs)) in TEXT_VRS:
                    same = text_values(value) == text_values(out) and len(out) == len(value) + 1
                else:
                    same = out[:-1] == value and out[-1:] in (b"\0", b" ")
                rule = " (odd length repaired)"
            else:
                same, rule = out == value, ""
            if not same:
                at = next((i for i, (a, b) in enumerate(zip(value, out)) if a != b), min(len(value), len(out)))
                self.problems.append(
                    f"{where} {source.vr}->{node.vr}{rule}: {len(value)} bytes in, {len(out)} out, first "
                    f"difference at {at}: {value[at:at + 8].hex()} -> {out[at:at + 8].hex()}")
            if len(self.problems) > 12:
                return

    def check(self, input_messages):
        self.check_dcmdump()
        listing = self.read()
        if listing is not None:
            expected = self.expected()
            ours, levels = aligned(listing.roots, expected, self.opaque)
            self.check_group_lengths(levels)
            lines = compare_trees.diff(expected, ours, self.accepts, ("expected (input as loaded)", "output"))
            if lines:
                self.problems += ["tree:"] + ["  " + l for l in lines[:40]]
            else:
                self.check_values(expected, ours, "little" in self.encoding)
        new = dciodvfy_messages(self.path, self.uid if self.bare else None) - input_messages
        if new:
            new -= self.dcmtk_messages()
        self.problems += [f"dciodvfy: {m}" for m in sorted(new)[:8]]

    def dcmtk_messages(self):
        """dciodvfy's messages on DCMTK's conversion of the input with our
        options; none when dcmconv refuses it."""
        command = ["dcmconv"] + [DCMCONV[o] for o in self.options if o in DCMCONV]
        command += ["+g" if self.group_lengths else "-g", "+e" if self.lengths_explicit else "-e"]
        copy = self.path + ".dcmconv.dcm"
        if run(command + [self.source.path, copy]).returncode != 0:
            return set()
        messages = dciodvfy_messages(copy, self.uid if self.bare else None)
        os.remove(copy)
        return messages


def dciodvfy_messages(path, bare_uid=None):
    """dciodvfy's errors and warnings, without file names and offsets, and
    without "Unrecognized tag": that one is about dciodvfy's dictionary, and
    explicit VR outputs name such tags UN (or the VR our rules give).
    `bare_uid` reads a data set without meta group in that transfer syntax."""
    options = ["-input-nometa", "-input-ts", bare_uid] if bare_uid else []
    result = run(["dciodvfy"] + options + [path])
    messages = set()
    for line in (result.stdout + result.stderr).splitlines():
        line = line.replace(path, "FILE").strip()
        if re.search(r"\b(Error|Warning) - ", line):
            if "Unrecognized tag" not in line:
                messages.add(re.sub(r"\b(offset|at) 0x[0-9a-fA-F]+\b", r"\1 #", line))
    if result.returncode < 0 or result.returncode > 1:
        messages.add(f"dciodvfy stopped with status {result.returncode}")
    return messages


def canonical_options(source, input_messages):
    """The options that describe a canonical input, or why it is not one."""
    options = []
    top = source.listing.roots
    meta = [n for n in top if n.tag >> 16 == 2]
    if source.part10:
        if not any(n.tag == 0x00020000 for n in meta):
            return None, "no (0002,0000)"
    elif source.dicm_first or meta:
        return None, "bare with \"DICM\" or meta elements"
    else:
        options.append("--no-meta")
    if not source.compressed:
        ts = next((n for n in meta if n.tag == TS_TAG), None)
        uid = ENCODINGS[source.own][2].encode()
        if source.part10 and (ts is None or ts.value != uid + b"\0" * (len(uid) % 2)):
            return None, f"(0002,0010) is {ts.value if ts else None!r}"
    extra = source.rules - {"item", "group-length", "implicit-vr", "container"}
    if extra:
        return None, "rules " + ", ".join(sorted(extra))
    kept, levels = aligned(top, source.expected)
    if [(d, n.tag) for d, n in kept] != [(e.depth, e.tag) for e in source.expected]:
        return None, "pydicom's tree does not line up with ours"
    with_length, without_length = 0, 0
    for is_top, groups, have in group_lengths(levels):
        if is_top:
            groups, have = groups - {2}, have - {2}
        with_length += len(groups & have)
        without_length += len(groups - have)
    containers = [n.length for e, (_, n) in zip(source.expected, kept) if is_container(e) and e.tag != PIXEL_DATA]
    if with_length and without_length:
        return None, "group lengths before some groups only"
    if any(re.search(r"Bad .*length", m, re.IGNORECASE) for m in input_messages):
        return None, "a length dciodvfy finds wrong"
    if with_length:
        options.append("--group-lengths")
    defined = [n for n in containers if n != UNDEFINED]
    if defined and len(defined) != len(containers):
        return None, "sequences or items of both defined and undefined length"
    if defined:
        options.append("--explicit-lengths")
    return options, None


def check_input(task):
    """All outputs of one input: (name, problems by output, outputs, identity)."""
    index, path, name, mine, dictionary, zdicom, folder = task
    source = Input(path, mine, dictionary)
    input_messages = dciodvfy_messages(path)
    problems, outputs = [], 0
    for n, (label, options, encoding, uid) in enumerate(source.variants()):
        out_path = os.path.join(folder, f"{index}-{n}.dcm")
        result = run([zdicom, "convert"] + options + [path, out_path])
        if result.returncode != 0 or result.stderr:
            problems.append((label, [f"zdicom exit {result.returncode}: {result.stderr.strip()}"]))
            continue
        output = Output(source, out_path, options, encoding, uid)
        output.check(input_messages)
        outputs += 1
        if output.problems:
            problems.append((label, output.problems))
        os.remove(out_path)

    options, why = canonical_options(source, input_messages)
    identity = why
    if options is not None:
        out_path = os.path.join(folder, f"{index}-same.dcm")
        label = "identity " + (" ".join(options) or "(no option)")
        result = run([zdicom, "convert"] + options + [path, out_path])
        if result.returncode != 0:
            problems.append((label, [f"zdicom exit {result.returncode}: {result.stderr.strip()}"]))
        else:
            with open(path, "rb") as a, open(out_path, "rb") as b:
                want, got = a.read(), b.read()
            os.remove(out_path)
            if want != got:
                at = next((i for i, (x, y) in enumerate(zip(want, got)) if x != y), min(len(want), len(got)))
                problems.append((label, [f"{len(want)} bytes in, {len(got)} out, first difference at {at}: "
                                         f"{want[at:at + 12].hex()} -> {got[at:at + 12].hex()}"]))
        identity = "canonical: " + label
    return name, problems, outputs, identity


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zdicom", required=True, help="the zdicom tool")
    parser.add_argument("--lister", required=True, help="the tree_lister program")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--only", action="append", help="inputs whose name holds this text")
    parser.add_argument("--verbose", action="store_true", help="also list passing inputs")
    parser.add_argument("data", help="the fixture folder")
    args = parser.parse_args()
    for tool, package in (("dcmdump", "dcmtk"), ("dcmconv", "dcmtk"), ("dciodvfy", "dicom3tools")):
        if shutil.which(tool) is None:
            sys.exit(f"writer_peers: {tool} (Debian package {package}) is needed")

    malformed = fuzz_catalogued(args.data)
    files = [p for p in sorted(compare_trees.fixtures(args.data)) if p not in malformed]
    if args.only:
        files = [p for p in files if any(o in p for o in args.only)]
    theirs, ours, dictionary = compare_trees.listings(files, args.lister)
    inputs = [p for p in files if compare_trees.judge(p, ours[p], theirs[p], dictionary)[0] == "same"]

    with tempfile.TemporaryDirectory(prefix="zdicom-writer-") as folder:
        tasks = [(i, p, os.path.relpath(p, args.data), ours[p], dictionary, args.zdicom, folder)
                 for i, p in enumerate(inputs)]
        with multiprocessing.Pool(max(1, args.jobs), initializer=pydicom_tree.configure) as pool:
            results = pool.map(check_input, tasks, chunksize=1)

    failed, outputs, canonical = 0, 0, 0
    for name, problems, count, identity in results:
        outputs += count
        canonical += identity.startswith("canonical")
        if problems:
            failed += 1
            print(f"FAIL  {name}")
            for label, lines in problems:
                print(f"      {label}: {lines[0]}")
                for line in lines[1:]:
                    print(f"        {line}")
        elif args.verbose:
            print(f"ok    {name}  ({count} outputs; {identity})")
    print(f"{len(inputs)} inputs ({canonical} canonical), {outputs} outputs checked; left out: {len(malformed)} "
          f"malformed, {len(files) - len(inputs)} unread by pydicom or not loaded whole; {failed} inputs failed")
    return 1 if failed or not inputs else 0


if __name__ == "__main__":
    sys.exit(main())
