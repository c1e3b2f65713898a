#!/bin/sh
# Builds and runs the watcher's benchmark (bench/watch_bench.cpp) at 1, 20 and 50 terminals:
# synthetic machines from bench/gen_machine.cpp with 1 MiB of journals per terminal and the login
# in the newest journal (as on a machine that runs), each pass the watcher's whole pass.
#
#   bench/watch_bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR is a configured Linux build folder (default build/linux); the script builds the
# libraries and the fake tool it needs there and compiles the benchmark itself.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/linux}
rounds=${2:-20}

[ -f "$build/build.ninja" ] || cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C "$build" -j2 tll_watch fake-tool

work=$(mktemp -d "${TMPDIR:-/tmp}/tll-watch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

g++ -std=c++20 -O2 -Wall -Wextra -pthread "$repo/bench/gen_machine.cpp" -o "$work/gen_machine"
g++ -std=c++20 -O2 -DNDEBUG -I"$repo" "$repo/bench/watch_bench.cpp" \
  "$build/libtll_watch.a" "$build/libtll_lookup.a" "$build/libtll_identity.a" \
  "$build/libtll_discovery.a" "$build/libtll_records.a" "$build/libtll_util.a" -pthread \
  -o "$work/watch_bench"

"$work/gen_machine" pool "$work/pool" $((1 << 20)) 8 >/dev/null
printf 'what\tN\tcpu_ms/pass\ttools_cpu_ms/pass\twall_ms/pass\trss_before_mib\trss_after_mib\tpeak_mib\tevents\n'
for n in 1 20 50; do
  "$work/gen_machine" machine "$work/m$n" "$work/pool" "$n" "$build/fake-tool" >/dev/null
  "$work/gen_machine" layout "$work/m$n" newest >/dev/null
  "$work/watch_bench" "$work/m$n" "$rounds"
done
