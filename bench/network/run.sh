#!/usr/bin/env bash
# Loopback store throughput: zdicom store -> zdicom serve against DCMTK
# storescu -> storescp on the same files in the same run, with the raw
# loopback socket throughput of this machine as the ceiling.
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
/usr/bin/python3 bench/network/make_images.py "$work/large" "$work/small"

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

ours() {  # ours FOLDER: seconds for zdicom store -> zdicom serve
  local port out
  port=$(free_port)
  out="$work/ours-out-$(basename "$1")"
  mkdir -p "$out"
  "$tool" serve "$port" --out "$out" >/dev/null &
  pids+=($!)
  wait_port "$port"
  local t0 t1
  t0=$(now)
  "$tool" store 127.0.0.1 "$port" "$1" >/dev/null
  t1=$(now)
  kill "${pids[-1]}"
  seconds "$t0" "$t1"
}

dcmtk() {  # dcmtk FOLDER: seconds for storescu -> storescp
  local port out
  port=$(free_port)
  out="$work/dcmtk-out-$(basename "$1")"
  mkdir -p "$out"
  storescp --output-directory "$out" "$port" >/dev/null 2>&1 &
  pids+=($!)
  wait_port "$port"
  local t0 t1
  t0=$(now)
  storescu --scan-directories 127.0.0.1 "$port" "$1" >/dev/null 2>&1
  t1=$(now)
  kill "${pids[-1]}"
  seconds "$t0" "$t1"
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
printf '%-22s %10s %10s %12s %12s %8s\n' input MiB zdicom_s dcmtk_s zdicom_MiB/s "dcmtk/zdicom"
for set in large small; do
  mib=$(/usr/bin/python3 -c "print(f'{$(bytes_of "$work/$set") / 1048576:.1f}')")
  z=$(ours "$work/$set")
  d=$(dcmtk "$work/$set")
  /usr/bin/python3 -c "print(f'{\"$set\":<22} {$mib:>10} {$z:>10} {$d:>10} {$mib / $z:>12.0f} {$d / $z:>8.2f}')"
done
