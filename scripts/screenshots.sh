#!/usr/bin/env bash
# Renews the pictures in docs/ (page.png, terminals.png, events.png): runs the page layer in headless
# Chromium with its screenshots pointed at docs/ instead of the scratch folder a test run uses.
# Each picture is taken once the answer it shows is on the page. Needs the Linux build
# (cmake --preset linux -DTLL_BUILD_TESTS=ON && cmake --build --preset linux) and `npm ci`.
#
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."

TLL_SCREENSHOT_DIR=$PWD/docs node --test --test-concurrency=1 tests/page/*.test.mjs
echo "screenshots: docs/page.png, docs/terminals.png and docs/events.png renewed"
