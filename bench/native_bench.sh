#!/usr/bin/env bash
# Lookup latency of the native discovery route against the tool route, under Wine 10, with 1, 5
# and 20 running test terminals: both figures and their ratio, measured in one run and one
# prefix. The tool route (DISCOVERY=tools) runs the fake tool .exe files printing what the real
# tasklist, netstat and PowerShell print for the terminals that are running.
#
#   bench/native_bench.sh [--rounds N] [--terminals "1 5 20"]
#
# Needs root (the Debian 13 root of scripts/wine10-root.sh, made on first use). About 9 minutes
# after the build, most of it at 20 terminals, where a tool-route lookup takes seconds.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
scripts/wine10-root.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows >/dev/null
exec node bench/native_bench.mjs "$@"
