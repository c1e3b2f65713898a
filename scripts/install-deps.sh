#!/usr/bin/env bash
# Installs, on Debian 12 as root, whatever the build and the test layers need and is missing.
# Usage: scripts/install-deps.sh [run|test|fuzz|bench|package]
set -euo pipefail
mode=${1:-test}

packages=(cmake ninja-build g++ pkg-config libboost-dev)
if [[ $mode == test ]]; then
  packages+=(libgtest-dev libre2-dev g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 chromium)
  # promtool and a real Prometheus server for the metrics layer.
  packages+=(prometheus)
  # A network namespace of the service's own for the clients of another machine: unshare and
  # nsenter, ip, and curl as the client inside it.
  packages+=(util-linux iproute2 curl)
  # A link between two namespaces that delays every frame, for the round trip's accuracy:
  # vde_switch and wirefilter (the kernel's netem is not everywhere).
  packages+=(vde2)
  # The zone database: the test layers run the service in a named time zone (TZ=Asia/Dubai).
  packages+=(tzdata)
  # The product's layout, checked with the floors (scripts/check_format.sh).
  packages+=(clang-format)
  # Node.js may come from elsewhere than Debian (with its own npm): ask for the commands.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi
# The release archives (scripts/package.sh): both Windows cross compilers and zip; the test layer
# that checks them also unpacks them.
# The Windows Installer packages are built with wixl (scripts/msi.sh), which the Wine 10 layer
# runs too; the package layer reads them back with msitools' msiinfo.
if [[ $mode == package ]]; then
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix zip wixl)
fi
if [[ $mode == test ]]; then packages+=(zip unzip wixl msitools); fi
# The fuzz build: clang with its fuzzer runtime, and the references the targets compare against.
if [[ $mode == fuzz ]]; then packages+=(clang libclang-rt-14-dev libre2-dev nlohmann-json3-dev); fi
# The benchmarks' peers and plots.
if [[ $mode == bench ]]; then packages+=(wrk nginx gnuplot-nox); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests drive Debian's Chromium through playwright-core (no browser download).
if [[ $mode == test ]]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  if [[ ! -d $here/node_modules/playwright-core ]]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  fi
  # The Wine 10 layer's Debian 13 root: made once per machine (a few minutes), then cached.
  # Without it that layer skips, or fails where it must run (CI).
  "$here/scripts/wine10-root.sh" >/dev/null ||
    echo "install-deps: no Wine 10 root; the wine10 test layer cannot run" >&2
fi
