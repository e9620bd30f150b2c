#!/usr/bin/env bash
# Loopback store throughput: zdicom store -> zdicom serve against DCMTK
# storescu -> storescp on the same files in the same run, with the raw
# loopback socket throughput of this machine as the ceiling, and the peak
# resident set of each sending process. Each set runs RUNS times (default
# 3); the best time counts, as page cache writeback makes single runs noisy.
#
# Targets for the 100 MiB instance: zdicom at least twice as fast as DCMTK,
# at least 1 GB/s, and a sender under 32 MiB resident whatever the size.
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=build-bench/tools/zdicom/zdicom
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target zdicom_tool >/dev/null
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
/usr/bin/python3 bench/network/make_images.py "$work/large" "$work/small" "$work/huge"
runs=${RUNS:-3}

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
seconds() { /usr/bin/python3 -c "print(f'{$2 - $1:.3f}')"; }
bytes_of() { du -sb "$1" | cut -f1; }

wait_port() {  # wait_port PORT: until something listens there (10 s at most)
  for _ in $(seq 100); do
    if /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null; then return; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

# timed OUT-PREFIX COMMAND...: runs the sender, keeping its wall seconds and
# peak resident KiB in OUT-PREFIX.s and OUT-PREFIX.kib.
timed() {
  local prefix=$1
  shift
  /usr/bin/time -f "%e %M" -o "$prefix.time" "$@" >/dev/null 2>&1
  cut -d' ' -f1 "$prefix.time" >"$prefix.s"
  cut -d' ' -f2 "$prefix.time" >"$prefix.kib"
}

# best SET KIND: the best of $runs runs of one pair on one set of files;
# prints "seconds KiB". Every run stores into a fresh, synced folder.
best() {
  local set=$1 kind=$2 port out i bs="" bk=""
  for i in $(seq "$runs"); do
    port=$(free_port)
    out="$work/out-$kind-$set-$i"
    mkdir -p "$out"
    if [ "$kind" = zdicom ]; then
      "$tool" serve "$port" --out "$out" >/dev/null &
    else
      storescp --output-directory "$out" "$port" >/dev/null 2>&1 &
    fi
    pids+=($!)
    wait_port "$port"
    sync
    if [ "$kind" = zdicom ]; then
      timed "$work/run" "$tool" store 127.0.0.1 "$port" "$work/$set"
    else
      timed "$work/run" storescu --scan-directories 127.0.0.1 "$port" "$work/$set"
    fi
    kill "${pids[-1]}"
    wait "${pids[-1]}" 2>/dev/null || true
    rm -rf "$out"
    local s k
    s=$(cat "$work/run.s")
    k=$(cat "$work/run.kib")
    if [ -z "$bs" ] || /usr/bin/python3 -c "import sys; sys.exit(0 if $s < $bs else 1)"; then bs=$s; fi
    if [ -z "$bk" ] || [ "$k" -gt "$bk" ]; then bk=$k; fi
  done
  echo "$bs $bk"
}

ceiling=$(/usr/bin/python3 - <<'PY'
import socket, threading, time
size, chunk = 1 << 30, b"\0" * (1 << 20)
server = socket.socket(); server.bind(("127.0.0.1", 0)); server.listen(1)
def sink():
    conn, _ = server.accept()
    while conn.recv(1 << 20):
        pass
t = threading.Thread(target=sink); t.start()
client = socket.create_connection(server.getsockname())
start = time.perf_counter()
for _ in range(size // len(chunk)):
    client.sendall(chunk)
client.close(); t.join()
print(f"{size / (1 << 20) / (time.perf_counter() - start):.0f}")
PY
)

echo "loopback ceiling: ${ceiling} MiB/s"
printf '%-8s %8s %9s %9s %12s %13s %11s %12s\n' input MiB zdicom_s dcmtk_s zdicom_MiB/s dcmtk/zdicom zdicom_RSS storescu_RSS
for set in huge large small; do
  bytes=$(bytes_of "$work/$set")
  read -r zs zk <<<"$(best "$set" zdicom)"
  read -r ds dk <<<"$(best "$set" dcmtk)"
  /usr/bin/python3 - "$set" "$bytes" "$zs" "$ds" "$zk" "$dk" <<'PY'
import sys
name, size, zs, ds, zk, dk = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:])
mib = size / 1048576
print(f"{name:<8} {mib:>8.1f} {zs:>9.3f} {ds:>9.3f} {mib / zs:>12.0f} {ds / zs:>13.2f} {zk / 1024:>8.1f}MiB {dk / 1024:>9.1f}MiB")
if name == "huge":
    checks = [("at least 2x DCMTK", ds / zs >= 2), ("at least 1 GB/s", size / zs >= 1e9),
              ("sender under 32 MiB", zk < 32 * 1024)]
    print("targets: " + ", ".join(f"{text}: {'met' if ok else 'MISSED'}" for text, ok in checks))
PY
done
