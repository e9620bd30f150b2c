#!/usr/bin/env bash
# Rebuilds zdicom.dll's import library from the exports the linker wrote out
# (--output-def), so that stdcall callers, which refer to Name@bytes, bind to
# the undecorated names the DLL exports (dlltool --kill-at).
#   windows-import-lib.sh <dlltool> <exports.def> <dll name> <import library>
set -euo pipefail
dlltool=$1 def=$2 dll=$3 lib=$4
sed -E 's/^([[:space:]]*)[^[:space:]=]+ = ([^[:space:]]+@[0-9]+)/\1\2/' "$def" >"$def.import"
"$dlltool" --kill-at --input-def "$def.import" --dllname "$dll" --output-lib "$lib.tmp"
mv "$lib.tmp" "$lib"
