#!/usr/bin/env bash
# Builds the Linux binary and starts the service (PORT defaults to 8080).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset linux -DTLL_BUILD_TESTS=OFF >/dev/null
cmake --build --preset linux --target trading-live-lookup
exec build/linux/trading-live-lookup
