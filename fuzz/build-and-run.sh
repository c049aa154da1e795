#!/usr/bin/env bash
# Builds one libFuzzer target with clang (ASan + UBSan) and runs it for a
# bounded number of inputs from its seeds; fails on a crash, a failed check or
# when fewer than MIN inputs reached the target's checks (the count the target
# prints at exit).
#   fuzz/build-and-run.sh <target> [work-dir] [runs] [min] [extra libFuzzer options...]
# Targets: modbus_server, modbus_client, rtu_master, ini_file, send_text,
# receive_model. A long run: runs -1 and, say, -max_total_time=600 -jobs=3.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?target name}
work=${2:-$src/build/fuzz}
shift $(($# < 2 ? $# : 2))
m=$src/modbus
t=$src/terminal
c=$t/core   # the widget-free logic: it builds on QtCore alone
modbus_flags=(-DASIO_STANDALONE -DASIO_NO_DEPRECATED -I"$m")
read -r -a qt_flags <<<"-fPIC -I$t $(pkg-config --cflags Qt6Core 2>/dev/null || echo -I/usr/include/qt6)"
qt_libs=(-lQt6Core)
seeds=$src/fuzz/seeds-$target
stat=checked
options=()
# Per target: sources, flags, the stat line it prints, bounded runs, minimum
# count, libFuzzer options.
case $target in
  modbus_server)
    sources=("$m/ModbusServer.cpp" "$m/TcpServer.cpp" "$m/NetContext.cpp" "$m/ModbusLog.cpp" "$m/ModbusTypes.cpp")
    flags=("${modbus_flags[@]}"); libs=(); seeds=$src/fuzz/seeds; stat="frames fed"
    runs=34000; min=600000; options=(-len_control=0) ;;  # frames fed vary with what the run finds: 0.96-1.6 million seen
  modbus_client)
    sources=("$m/ModbusClient.cpp" "$m/TcpClient.cpp" "$m/ModbusTypes.cpp")
    flags=("${modbus_flags[@]}"); libs=(); runs=60000; min=2000; options=(-len_control=0) ;;
  rtu_master)
    sources=("$c/RtuMaster.cpp" "$c/RtuFrames.cpp" "$c/IniFile.cpp" "$c/AtomicFile.cpp")
    flags=("${qt_flags[@]}"); libs=("${qt_libs[@]}"); runs=100000; min=1000; options=(-len_control=0) ;;
  ini_file)
    sources=("$c/IniFile.cpp" "$c/AtomicFile.cpp" "$c/Settings.cpp" "$c/CustomButtons.cpp")
    flags=("${qt_flags[@]}"); libs=("${qt_libs[@]}"); runs=3000; min=2500 ;;
  send_text)
    sources=("$c/SendTextFile.cpp" "$c/EscapeEncoder.cpp" "$c/Cp437.cpp" "$c/AtomicFile.cpp")
    flags=("${qt_flags[@]}"); libs=("${qt_libs[@]}"); runs=10000; min=9000; options=(-len_control=0) ;;
  receive_model)
    sources=("$c/ReceiveModel.cpp" "$c/Cp437.cpp")
    flags=("${qt_flags[@]}"); libs=("${qt_libs[@]}"); runs=20000; min=19000; options=(-len_control=0) ;;
  *) echo "unknown fuzz target: $target"; exit 2 ;;
esac
runs=${1:-$runs}
min=${2:-$min}
shift $(($# < 2 ? $# : 2))

mkdir -p "$work"
bin=$work/${target}_fuzz
main=$src/fuzz/${target}_fuzz.cpp
dir=$(dirname "${sources[0]}")
newest=$(ls -t "$main" "${sources[@]}" "$dir"/*.h "$src"/fuzz/*.h "$0" | head -1)
if [ ! -x "$bin" ] || [ "$newest" -nt "$bin" ]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${flags[@]}" -I"$src/fuzz" "$main" "${sources[@]}" -o "$bin.tmp" "${libs[@]}" -lpthread
  mv "$bin.tmp" "$bin"
fi
# A small quarantine keeps each run near 100 MB instead of several hundred,
# with several targets running side by side.
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# Start from the seeds, keep what the run finds in a corpus of its own.
corpus=$(mktemp -d "$work/corpus-$target.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
log=$work/$target-last-run.log
"$bin" -runs="$runs" -max_len=4096 -seed=1 -print_final_stats=1 -artifact_prefix="$work/$target-" \
  "${options[@]}" "$@" "$corpus" "$seeds" >"$log" 2>&1 || {
  tail -60 "$log"; echo "fuzzer failed"; exit 1; }
count=$(sed -n "s/^$stat: //p" "$log" | tail -1)
grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|^#[0-9]+.*DONE' "$log" || true
echo "$stat: ${count:-0}"
[ "${count:-0}" -ge "$min" ] || { echo "too few (want $min)"; exit 1; }
