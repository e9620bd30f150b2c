# Sourced by the benchmark scripts: the Release build they share.
#   zd_bench_build TARGET...   configure build-bench and build the targets
#   zd_bench_work              a scratch folder in $work, removed on exit
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"

zd_bench_build() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

zd_bench_work() {
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
}
