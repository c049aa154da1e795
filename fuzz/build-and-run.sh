#!/usr/bin/env bash
# Builds the server's libFuzzer target with clang (ASan + UBSan) and runs it for
# a bounded number of inputs; fails on a crash or when fewer than MIN_FRAMES
# whole frames went through the request path.
#   fuzz/build-and-run.sh [work-dir] [runs] [min-frames]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$src/build/fuzz}
runs=${2:-30000}
min_frames=${3:-1000000}
mkdir -p "$work"
bin=$work/modbus_server_fuzz
sources=("$src/fuzz/modbus_server_fuzz.cpp" "$src/modbus/ModbusServer.cpp" "$src/modbus/TcpServer.cpp"
         "$src/modbus/ModbusLog.cpp" "$src/modbus/ModbusTypes.cpp")
newest=$(ls -t "${sources[@]}" "$src"/modbus/*.h "$0" | head -1)
if [ ! -x "$bin" ] || [ "$newest" -nt "$bin" ]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DASIO_STANDALONE -DASIO_NO_DEPRECATED -I"$src/modbus" "${sources[@]}" -o "$bin.tmp" -lpthread
  mv "$bin.tmp" "$bin"
fi
# Start from the seed frames, keep what the run finds in a corpus of its own.
corpus=$(mktemp -d "$work/corpus.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
log=$work/last-run.log
"$bin" -runs="$runs" -max_len=4096 -len_control=0 -seed=1 -print_final_stats=1 "$corpus" "$src/fuzz/seeds" >"$log" 2>&1 || {
  tail -60 "$log"; echo "fuzzer failed"; exit 1; }
frames=$(sed -n 's/^frames fed: //p' "$log" | tail -1)
grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
echo "frames fed: ${frames:-0}"
[ "${frames:-0}" -ge "$min_frames" ] || { echo "too few frames (want $min_frames)"; exit 1; }
