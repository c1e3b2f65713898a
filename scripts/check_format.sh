#!/usr/bin/env bash
# Checks that every .h and .cpp file of the product's folders is laid out as .clang-format says:
# prints each file clang-format would change, and exits 1 when any. `scripts/check_format.sh
# --fix` rewrites them instead.
set -uo pipefail
cd "$(dirname "$0")/.."

specs=(main.cpp)
for folder in agent service watch lookup discovery identity records util; do
  specs+=("$folder/*.h" "$folder/*.cpp")
done
mapfile -t files < <(git ls-files -- "${specs[@]}")
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "format check: clang-format would change $f (scripts/check_format.sh --fix)"
    bad=1
  fi
done
((bad == 0)) && echo "format check: ${#files[@]} files as .clang-format says"
exit $bad
