#!/usr/bin/env bash
# Builds the Linux binary and starts the service (port 8080 unless told otherwise); its
# arguments are the service's flags: scripts/run.sh --port 9000 --log-file /tmp/tll.log
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset linux -DTLL_BUILD_TESTS=OFF >/dev/null
cmake --build --preset linux --target trading-live-lookup
exec build/linux/trading-live-lookup "$@"
