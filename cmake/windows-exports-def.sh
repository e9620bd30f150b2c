#!/usr/bin/env bash
# Writes the .def file of zdicom.dll from the list of flat function names:
# each name as its stdcall symbol (Name@bytes), which the linker exports
# undecorated (--kill-at). A listed name that no object defines is left out
# with a warning; the export check run on the DLL fails on it.
#   windows-exports-def.sh <nm> <names list> <out.def> <objects...>
set -euo pipefail
nm=$1 names=$2 out=$3
shift 3
"$nm" -g --defined-only "$@" | awk -v names="$names" '
  BEGIN {
    while ((getline line < names) > 0) {
      sub(/[ \t\r]+$/, "", line)
      if (line == "" || line ~ /^#/) continue
      order[++n] = line; wanted[line] = 1
    }
  }
  # i686 symbols carry a leading underscore; stdcall adds @<argument bytes>.
  $2 ~ /^[TD]$/ {
    sym = substr($3, 2); base = sym; sub(/@[0-9]+$/, "", base)
    if (base in wanted) found[base] = sym
  }
  END {
    print "EXPORTS"
    for (i = 1; i <= n; ++i) {
      if (order[i] in found) print "  " found[order[i]]
      else missing++
    }
    if (missing) printf "warning: %d listed flat functions are not defined yet\n", missing > "/dev/stderr"
  }' >"$out.tmp"
mv "$out.tmp" "$out"
