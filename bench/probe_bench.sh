#!/bin/sh
# Builds and runs the round trip's benchmark (bench/probe_bench.cpp): one round of three
# handshakes to each of 1, 10 and 50 loopback listeners, the servers at the same time and then
# one after the other; median wall and CPU time per round. As root with vde2, the same at 50
# servers behind a link that adds 40 ms (bench/probe_link_bench.mjs).
#
#   bench/probe_bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR is a configured Linux build folder (default build/linux); the script builds the
# library it needs there and compiles the benchmark itself.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/linux}
rounds=${2:-20}

[ -f "$build/build.ninja" ] || cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C "$build" -j2 tll_watch

work=$(mktemp -d "${TMPDIR:-/tmp}/tll-probe-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

g++ -std=c++20 -O2 -DNDEBUG -I"$repo" "$repo/bench/probe_bench.cpp" \
  "$build/libtll_watch.a" "$build/libtll_lookup.a" "$build/libtll_identity.a" \
  "$build/libtll_discovery.a" "$build/libtll_records.a" "$build/libtll_util.a" -pthread \
  -o "$work/probe_bench"

for n in 1 10 50; do
  "$work/probe_bench" "$n" "$rounds" | if [ "$n" = 1 ]; then cat; else tail -n +2; fi
done

# The same behind a link that adds 40 ms to each round trip, where namespaces can be made.
if [ "$(id -u)" = 0 ] && command -v vde_switch >/dev/null; then
  node "$repo/bench/probe_link_bench.mjs" "$work/probe_bench" 50 3 || true
fi
