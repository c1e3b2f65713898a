#!/bin/sh
# Builds and runs the journal-reading benchmark: processAccountIdentity over 120 synthetic
# journal files (1 to 8 MiB, half UTF-16LE) against `rg -j1 --count-matches` over the same
# files. The fixture (about 540 MiB) goes into a temporary folder that is removed afterwards.
#
#   bench/identity_bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR is a configured Linux build folder (default build/linux); the script builds the
# libraries it needs there and compiles the benchmark itself. Needs g++ and ripgrep (Debian
# package `ripgrep`).
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/linux}
rounds=${2:-7}

command -v rg >/dev/null || { echo "ripgrep (rg) is not installed" >&2; exit 1; }
[ -f "$build/build.ninja" ] || cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C "$build" -j2 tll_identity

work=$(mktemp -d "${TMPDIR:-/tmp}/tll-identity-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

g++ -std=c++20 -O2 -DNDEBUG -I"$repo" "$repo/bench/identity_bench.cpp" \
  "$build/libtll_identity.a" "$build/libtll_discovery.a" "$build/libtll_records.a" \
  "$build/libtll_util.a" -pthread -o "$work/identity_bench"

"$work/identity_bench" generate "$work/fixture"
"$work/identity_bench" run "$work/fixture" "$rounds"
