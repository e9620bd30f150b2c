"""What the table generators share: paths, TSV input, fact checks and C++ string output."""

import argparse
import csv
import hashlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
INPUT = HERE / "input"


class Failures:
    """Collects every broken fact so one run reports them all."""

    def __init__(self):
        self.items = []

    def check(self, cond, message):
        if not cond:
            self.items.append(message)
        return cond


def read_tsv(path, encoding="utf-8"):
    """Rows of a tab-separated file with a header; lines starting with '#' are comments."""
    with open(path, encoding=encoding, newline="") as f:
        lines = [line for line in f if not line.startswith("#")]
    return list(csv.DictReader(lines, delimiter="\t", quoting=csv.QUOTE_NONE))


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()[:12]


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def argument_parser(description):
    """--data, --out and --check, as every generator takes them."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--data", type=Path, default=REPO / ".." / "shared" / "data",
                        help="the DICOM data folder (default ../shared/data beside the repository)")
    parser.add_argument("--out", type=Path, default=REPO / "dictionary" / "generated")
    parser.add_argument("--check", action="store_true", help="compare with the files instead of writing")
    return parser
