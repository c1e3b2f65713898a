#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: unit, black-box, Windows under
# Wine 8 and Wine 10, the release archives, the page in Chromium, load and faults, and the sanitizer build. Prints one closing line "N passed, N failed" over all layers.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test || exit 1

passed=0
failed=0
count() {  # count <name> <passed> <failed>
  echo "== $1: $2 passed, $3 failed"
  passed=$((passed + $2))
  failed=$((failed + $3))
}

# Folders are floors: no include may point at, and no header may bring in, a folder above or
# beside the file's own (scripts/check_floors.sh says how); and the product's files are laid out
# as .clang-format says (scripts/check_format.sh).
if scripts/check_floors.sh && scripts/check_format.sh; then count floors 1 0; else count floors 0 1; fi

# Linux build and unit tests.
cmake --preset linux -DTLL_BUILD_TESTS=ON >/dev/null || exit 1
cmake --build --preset linux || exit 1
out=$(ctest --preset linux -j2 --output-on-failure 2>&1)
# A failed test's own lines first (what it expected and what it got), then the summary.
echo "$out" | grep -E -A12 '^[^ ]+:[0-9]+: Failure' | head -n 60
echo "$out" | tail -n 15
p=$(echo "$out" | sed -n 's/.* \([0-9]\+\) tests failed out of \([0-9]\+\).*/\2 \1/p')
if [[ -n $p ]]; then
  read -r total bad <<<"$p"
  count unit $((total - bad)) "$bad"
else
  count unit 0 1
fi

# Node test runner layers; its summary lines are "# pass N" and "# fail N".
node_layer() {  # node_layer <name> <files...>
  local name=$1
  shift
  local log
  log=$(node --test --test-concurrency=1 "$@" 2>&1)
  echo "$log" | grep -E '^not ok|^# (tests|pass|fail)|failureType|error:|expected|actual' | head -n 60
  local np nf
  np=$(echo "$log" | sed -n 's/^# pass \([0-9]\+\)$/\1/p' | tail -n1)
  nf=$(echo "$log" | sed -n 's/^# fail \([0-9]\+\)$/\1/p' | tail -n1)
  count "$name" "${np:-0}" "${nf:-1}"
}
node_layer blackbox tests/blackbox/*.test.mjs
node_layer page tests/page/*.test.mjs
# The metrics as Prometheus reads them: promtool and a real Prometheus server on loopback.
node_layer prometheus tests/prometheus/*.test.mjs
# Load and faults, short form (LOAD_SECONDS=60 for the long one).
node_layer load tests/load/*.test.mjs

# The unit and black-box suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if cmake --preset sanitize >/dev/null && cmake --build --preset sanitize; then
  out=$(ctest --preset sanitize -j2 --output-on-failure 2>&1)
  echo "$out" | grep -E -A12 '^[^ ]+:[0-9]+: Failure|ERROR: AddressSanitizer|runtime error:' | head -n 60
  echo "$out" | tail -n 5
  p=$(echo "$out" | sed -n 's/.* \([0-9]\+\) tests failed out of \([0-9]\+\).*/\2 \1/p')
  if [[ -n $p ]]; then
    read -r total bad <<<"$p"
    count unit-sanitized $((total - bad)) "$bad"
  else
    count unit-sanitized 0 1
  fi
  TLL_BIN=$PWD/build/sanitize/trading-live-lookup node_layer blackbox-sanitized tests/blackbox/*.test.mjs
else
  count sanitized-build 0 1
fi

# Windows cross build and the .exe under Wine.
if cmake --preset windows >/dev/null && cmake --build --preset windows; then
  node_layer windows tests/windows/*.test.mjs
  # The release archives of scripts/package.sh (64- and 32-bit), the .exe from one under Wine,
  # and the systemd unit that runs it under Wine on Linux.
  node_layer package tests/package/*.test.mjs
  # The native discovery route under Wine 10, in the Debian 13 root of scripts/wine10-root.sh;
  # the 32-bit test terminal is built where that root can run it.
  if grep -qx 'wine32 yes' /var/cache/trading-live-lookup/wine10-root/.tll-wine10-root 2>/dev/null; then
    cmake --preset windows-i686 >/dev/null && cmake --build --preset windows-i686 >/dev/null
  fi
  node_layer wine10 tests/wine10/*.test.mjs
else
  count windows 0 1
fi

# Every fuzz target once over its seed corpus and the inputs of earlier findings.
if scripts/fuzz.sh --replay >/tmp/tll-fuzz-replay.log 2>&1; then
  count fuzz-replay "$(grep -c 'inputs replayed' /tmp/tll-fuzz-replay.log)" 0
else
  tail -n 20 /tmp/tll-fuzz-replay.log
  count fuzz-replay 0 1
fi

# The benchmark in its tiny configuration, to keep it working (its figures are not checked).
if bench/run.sh --tiny >/tmp/tll-bench-tiny.log 2>&1; then
  count bench-tiny 1 0
else
  tail -n 20 /tmp/tll-bench-tiny.log
  count bench-tiny 0 1
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
