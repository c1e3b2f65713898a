#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz and runs them one after another on one core.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]  fuzz every target that long (default 60), each on a
#                                              copy of its seed corpus and regression inputs in a
#                                              temp folder; nothing generated lands in the tree
#        scripts/fuzz.sh --replay              run every target once over its seed corpus and its
#                                              regression inputs (seconds; fit for CI)
# Environment: TARGETS="json journal" limits the run to those targets; KEEP=1 keeps the temp
# folders of runs without findings too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=fuzz
seconds=60
case "${1:-}" in
  --replay) mode=replay ;;
  "") ;;
  *[!0-9]* | 0) echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET | --replay]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

scripts/install-deps.sh fuzz

build=$root/build/fuzz
if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTLL_FUZZ=ON -DTLL_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" -j "${JOBS:-2}" fuzz_targets

# The longest input per target: a request body may reach 1 MiB, every other text is given 64 KiB.
max_len() {
  case $1 in
    lookup_body) echo 1052672 ;;
    *) echo 65536 ;;
  esac
}

targets=${TARGETS:-$(cd tests/fuzz && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=()

for t in $targets; do
  bin=$build/tests/fuzz/${t}_fuzz
  inputs=()
  for dir in tests/fuzz/corpus/$t tests/fuzz/regressions/$t; do
    [[ -d $dir ]] && while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$dir" -type f -print0)
  done

  if [[ $mode == replay ]]; then
    # Files given by name are run once each; libFuzzer writes nothing.
    if ((${#inputs[@]} == 0)); then
      echo "== $t: no inputs"
      continue
    fi
    if log=$("$bin" -rss_limit_mb=2048 -timeout=30 "${inputs[@]}" 2>&1); then
      echo "== $t: ${#inputs[@]} inputs replayed"
    else
      echo "$log" | tail -n 40
      echo "== $t: FAILED"
      failed+=("$t")
    fi
    continue
  fi

  work=$(mktemp -d "${TMPDIR:-/tmp}/tll-fuzz-$t.XXXXXX")
  mkdir -p "$work/corpus"
  ((${#inputs[@]})) && cp "${inputs[@]}" "$work/corpus/" 2>/dev/null || true
  dict=()
  [[ -f tests/fuzz/dicts/$t.dict ]] && dict=(-dict="tests/fuzz/dicts/$t.dict")
  status=0
  "$bin" "$work/corpus" "${dict[@]}" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" \
    >"$work/log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n1)
  if ((status != 0)); then
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$work/log" | head -n 20
    echo "== $t: FINDING after ${runs:-?} runs; input and log kept in $work"
    failed+=("$t")
  else
    echo "== $t: ${runs:-?} runs in ${seconds}s, no finding, corpus $(ls "$work/corpus" | wc -l) inputs"
    [[ -n ${KEEP:-} ]] && echo "   kept: $work" || rm -rf "$work"
  fi
done

if ((${#failed[@]})); then
  echo "findings in: ${failed[*]}"
  exit 1
fi
