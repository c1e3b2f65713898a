#!/usr/bin/env bash
# Checks that the product's folders are floors: each folder may use its own folder and those
# below it, never one above or beside it. Two rules, over every .h and .cpp file of the product:
#
#  1. Each #include "folder/…" names a folder the including file's folder may use.
#  2. Each header a file reaches through other headers (following "folder/…" includes from header
#     to header) is in a folder the file's folder may use too: a file that gets a floor's names
#     through a header in between depends on that floor as much as one that names it.
#     A header listed in `passes` below may bring its includers folders they may not use, for the
#     reason written beside it: the walk does not follow those of its includes (the header itself
#     is checked as a file of its own folder). An entry that no file needs any more fails the
#     check, so that the list only shrinks.
#
# Prints each offending file with the include chain that breaks the rule; exits 1 when any.
set -uo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its files may include, its own among them.
declare -A allowed=(
  [util]="util"
  [records]="records util"
  [discovery]="discovery records util"
  [identity]="identity records util"
  [lookup]="lookup discovery identity records util"
  # The watcher above the pass it repeats: its events, their store and their sending.
  [watch]="watch lookup discovery identity records util"
  [service]="service watch lookup discovery records util"  # discovery: the route settings and views it opens
  # The program's run modes: its inputs, the console and the Windows service.
  [agent]="agent service watch lookup discovery identity records util"
  [main.cpp]="agent service watch lookup discovery identity records util"  # the entry point
)

# Headers whose includes may reach their includers, though those may not name the folders.
declare -A passes=(
  # A terminal's state holds its journal session's record, which the service's document and
  # metrics writers read as they find it; the service never reads a journal itself.
  [lookup/terminals.h]=1
)

# The "folder/…" includes of every file, in order.
declare -A includes
declare -A floorOf
for floor in "${!allowed[@]}"; do
  [[ -e $floor ]] || continue
  while IFS= read -r file; do
    floorOf[$file]=$floor
    includes[$file]=$(sed -n 's/^#include "\([^"/]*\/[^"]*\)".*/\1/p' "$file" | tr '\n' ' ')
  done < <(find "$floor" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

bad=0
checked=0
declare -A passUsed
for file in $(printf '%s\n' "${!floorOf[@]}" | sort); do
  floor=${floorOf[$file]}
  may=" ${allowed[$floor]} "
  # Walk the headers the file reaches; via[h] is the chain of includes that first reached h.
  declare -A via=()
  queue=()
  for target in ${includes[$file]}; do
    checked=$((checked + 1))
    if [[ $may != *" ${target%%/*} "* ]]; then
      echo "floor check: $file includes $target ($floor may include: ${allowed[$floor]})"
      bad=1
      continue
    fi
    [[ -n ${via[$target]:-} ]] && continue
    via[$target]=$target
    queue+=("$target")
  done
  while ((${#queue[@]} > 0)); do
    header=${queue[0]}
    queue=("${queue[@]:1}")
    for target in ${includes[$header]:-}; do
      [[ -n ${via[$target]:-} ]] && continue
      via[$target]="${via[$header]} -> $target"
      if [[ $may != *" ${target%%/*} "* ]]; then
        if [[ -n ${passes[$header]:-} ]]; then
          passUsed[$header]=1
          continue
        fi
        echo "floor check: $file reaches $target through ${via[$target]} ($floor may include: ${allowed[$floor]})"
        bad=1
        continue
      fi
      queue+=("$target")
    done
  done
  unset via
done
for header in "${!passes[@]}"; do
  if [[ -z ${passUsed[$header]:-} ]]; then
    echo "floor check: $header no longer brings any file a folder it may not use; remove it from passes"
    bad=1
  fi
done
echo "floor check: $checked includes checked, and the headers they reach"
exit "$bad"
