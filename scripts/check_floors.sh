#!/usr/bin/env bash
# Checks that every #include "folder/…" in the product's sources points at a folder the
# including folder may use. Folders are floors: each may include its own folder and those
# below it, never one above or beside it. Prints each offending line and exits 1 when any.
set -uo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its files may include, its own among them.
declare -A allowed=(
  [util]="util"
  [records]="records util"
  [discovery]="discovery records util"
  [identity]="identity records util"
  [lookup]="lookup discovery identity records util"
  [service]="service lookup discovery records util"  # discovery: the route settings and views it opens
  [main.cpp]="service lookup discovery identity records util"  # the composition root
)

bad=0
checked=0
for floor in "${!allowed[@]}"; do
  [[ -e $floor ]] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -n 's/.*#include "\([^"]*\)".*/\1/p' <<<"${hit#*:}")
    folder=${target%%/*}
    [[ $target == */* ]] || continue  # a header beside the file
    checked=$((checked + 1))
    if [[ " ${allowed[$floor]} " != *" $folder "* ]]; then
      echo "floor check: $file includes $target ($floor may include: ${allowed[$floor]})"
      bad=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' "$floor" | sed 's/:[0-9]*:/:/')
done
echo "floor check: $checked includes checked"
exit "$bad"
