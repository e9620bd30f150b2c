#!/usr/bin/env python3
"""The shared library exports every flat function of the name list, and no
other Z_Dicom… name.

  check_exports.py LIBRARY api/flat_names.txt

A Linux .so is read with nm; a Windows DLL with objdump -p (its export table),
where each name must also be undecorated (no leading underscore, no @N).
"""
import re
import shutil
import subprocess
import sys
from pathlib import Path


def listed(path):
    return [l.strip() for l in Path(path).read_text().splitlines() if l.strip() and not l.startswith("#")]


def exported(library):
    head = Path(library).read_bytes()[:2]
    if head == b"MZ":
        objdump = shutil.which("i686-w64-mingw32-objdump") or "objdump"
        text = subprocess.run([objdump, "-p", library], check=True, capture_output=True, text=True).stdout
        table = text[text.find("[Ordinal/Name Pointer] Table"):]
        return {m.group(1) for m in re.finditer(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table, re.M)}
    text = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in text.splitlines() if len(line.split()) == 3 and line.split()[1] in "TtWi"}


def main():
    library, names = sys.argv[1], listed(sys.argv[2])
    have = exported(library)
    wanted = set(names)
    problems = []
    if len(wanted) != len(names):
        problems.append("the name list repeats a name")
    missing = sorted(wanted - have)
    extra = sorted(n for n in have - wanted if "Z_Dicom" in n)
    if missing:
        problems.append(f"{len(missing)} listed names not exported: {', '.join(missing[:20])}")
    if extra:
        problems.append(f"{len(extra)} unlisted Z_Dicom names exported: {', '.join(extra[:20])}")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(names)} flat functions exported, none besides")
    return 0


if __name__ == "__main__":
    sys.exit(main())
