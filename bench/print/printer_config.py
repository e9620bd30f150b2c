#!/usr/bin/python3
"""Writes the print benchmark's printer configuration.

    printer_config.py OUT.cfg DATABASE PORT

Debian's sample dcmpstat.cfg with its database in DATABASE, the IHEFULL
printer (dcmprscp's side) on 127.0.0.1:PORT, and BENCHSCU, the same printer
seen from dcmprscu's side (a remote printer entry). The print peer tests
use it too (write_config).
"""
import re
import sys


def write_config(out_path, database, port):
    lines, section, printer = [], None, []
    with open("/etc/dcmtk/dcmpstat.cfg") as f:
        for line in f:
            m = re.match(r"\s*\[([^\[\]]+)\]\s*$", line)
            if m:
                section = m.group(1)
            key = line.split("=")[0].strip()
            if section == "DATABASE" and key == "Directory":
                line = f"Directory = {database}\n"
            elif section == "IHEFULL" and key == "Port":
                line = f"Port = {port}\n"
            elif section == "IHEFULL" and key == "Hostname":
                line = "Hostname = 127.0.0.1\n"
            if section == "IHEFULL" and "=" in line and not line.lstrip().startswith("#"):
                printer.append("Type = PRINTER\n" if key == "Type" else line)
            lines.append(line)
    # The remote entry goes into the communication section, after IHEFULL's.
    at = next(i for i, l in enumerate(lines) if re.match(r"\s*\[IHERESTRICTED\]", l))
    lines[at:at] = ["[BENCHSCU]\n", *printer, "\n"]
    with open(out_path, "w") as f:
        f.writelines(lines)


def main():
    write_config(sys.argv[1], sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
