#!/usr/bin/env bash
# check_install.sh BUILD_DIR CONSUMER_SOURCE CMAKE
set -euo pipefail
build=$1 consumer=$2 cmake=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/staged" >/dev/null
# The installed tree is relocatable: moved after installing, on no search path.
mv "$work/staged" "$work/prefix"

# The installed tool starts with no help from the environment.
tool="$work/prefix/bin/zdicom"
if [ -x "$tool" ]; then
  env -u LD_LIBRARY_PATH "$tool" --version >"$work/version.txt"
  grep -q zdicom "$work/version.txt"
  case "$(readelf -d "$tool")" in
    *'$ORIGIN'*) ;;
    *) echo "installed tool has no relative run path"; exit 1 ;;
  esac
fi

# find_package(zdicom) from an outside CMake project.
"$cmake" -S "$consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib/x86_64-linux-gnu" "$work/cmake-build/consumer"

# pkg-config with a plain compiler call.
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib/x86_64-linux-gnu/pkgconfig"
c++ -std=c++20 "$consumer/main.cc" $(pkg-config --cflags --libs zdicom) -o "$work/pkg-consumer"
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib/x86_64-linux-gnu" "$work/pkg-consumer"
# The C view of the public headers compiles too.
cc -std=c99 -Wall -Wextra -Werror -c -x c "$consumer/c_view.c" $(pkg-config --cflags zdicom) -o "$work/c_view.o"
echo "install consumer: ok"
