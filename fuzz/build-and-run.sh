#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs one of them
# for a bounded number of inputs from its seeds; fails on a crash, a failed
# check or when fewer than MIN inputs reached the target's checks (the count
# the target prints at exit).
#   fuzz/build-and-run.sh <target> [work-dir] [runs] [min] [extra libFuzzer options...]
# Targets: modbus_server, modbus_client, rtu_master, ini_file, send_text,
# receive_model. A long run: runs -1 and, say, -max_total_time=600 -jobs=3.
# What each target is built from is said once, in CMake (fuzz/CMakeLists.txt
# links each against the program's own libraries): the targets are built in
# a clang build dir, work-dir/clang, configured with PELUX_FUZZ.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?target name}
work=${2:-$src/build/fuzz}
shift $(($# < 2 ? $# : 2))
seeds=$src/fuzz/seeds-$target
stat=checked
options=()
# Per target: the stat line it prints, bounded runs, minimum count, libFuzzer
# options.
case $target in
  modbus_server)
    seeds=$src/fuzz/seeds; stat="frames fed"
    runs=34000; min=600000; options=(-len_control=0) ;;  # frames fed vary with what the run finds: 0.96-1.6 million seen
  modbus_client)
    runs=60000; min=2000; options=(-len_control=0) ;;
  rtu_master)
    runs=100000; min=1000; options=(-len_control=0) ;;
  ini_file)
    runs=3000; min=2500 ;;
  send_text)
    runs=10000; min=9000; options=(-len_control=0) ;;
  receive_model)
    runs=20000; min=19000; options=(-len_control=0) ;;
  *) echo "unknown fuzz target: $target"; exit 2 ;;
esac
runs=${1:-$runs}
min=${2:-$min}
shift $(($# < 2 ? $# : 2))

mkdir -p "$work"
bin=$work/clang/fuzz/${target}_fuzz
# One build at a time: the fuzz tests start side by side, and the first one
# builds every target (in parallel) while the others wait for it.
(
  flock 9
  if [ ! -f "$work/clang/build.ninja" ]; then
    cmake -S "$src" -B "$work/clang" -G Ninja -DPELUX_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_COMPILER="${PELUX_FUZZ_CXX:-clang++}" -DCMAKE_CXX_COMPILER_LAUNCHER="${PELUX_FUZZ_LAUNCHER:-}" \
      -DPELUX_BUILD_BENCH=OFF >"$work/clang-configure.log" 2>&1 || {
      cat "$work/clang-configure.log"; rm -f "$work/clang/build.ninja"; exit 1; }
  fi
  cmake --build "$work/clang" --target fuzz_targets >"$work/clang-build.log" 2>&1 || { tail -60 "$work/clang-build.log"; exit 1; }
) 9>"$work/clang.lock"
[ -x "$bin" ] || { echo "no fuzz target $target in $work/clang"; exit 2; }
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
