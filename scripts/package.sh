#!/usr/bin/env bash
# Builds the release archives, the Windows Installer packages and their checksums:
#   <out>/trading-live-lookup-<version>-windows-x64.zip   the 64-bit program (preset windows)
#   <out>/trading-live-lookup-<version>-windows-x86.zip   the 32-bit program (preset windows-x86)
#   <out>/trading-live-lookup-<version>-windows-x64.msi   the same, as Windows Installer packages
#   <out>/trading-live-lookup-<version>-windows-x86.msi   (scripts/msi.sh)
#   <out>/trading-live-lookup-<version>-linux-systemd.tar.gz  the 64-bit program with the systemd
#                                                         unit that runs it under Wine on Linux
#   <out>/SHA256SUMS                                      sha256sum's lines for all of them
# Each archive holds one folder of its own name. A Windows one: the .exe, README-windows.txt,
# LICENSE.txt, accounts.example.json and monitoring/; the Linux one: the .exe, the unit,
# README-systemd.txt and LICENSE. Two runs from the same commit give the same bytes: the build
# leaves no path or time in the .exe (CMakeLists.txt), the archives have sorted entries, fixed
# times (SOURCE_DATE_EPOCH, else the last commit's time), fixed modes and no extra fields, and
# msi.sh fixes what wixl writes anew on each run.
# The version is the CMake project's, read from the configured build.
#
# Usage: scripts/package.sh [--out DIR] [--build-root DIR]
#   --out DIR         where the archives go (default dist/)
#   --build-root DIR  build in DIR/windows and DIR/windows-x86 instead of the presets' folders
#                     under build/ (a clean build elsewhere, for checking that the bytes agree)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

out=dist
build_root=
while (($#)); do
  case $1 in
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --out=*) out=${1#--out=}; shift ;;
    --build-root) build_root=${2:?--build-root needs a folder}; shift 2 ;;
    --build-root=*) build_root=${1#--build-root=}; shift ;;
    -h | --help) sed -n '2,/^set -e/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh package >&2

# The archive's file times: the last commit's, so that a rebuild of the same commit agrees.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 1704067200)
fi
export SOURCE_DATE_EPOCH
stamp=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d%H%M.%S)

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# build <preset> <arch>: configures and builds the program; prints the build folder.
build() {
  local preset=$1 dir=build/$1
  [[ -n $build_root ]] && dir=$build_root/$preset
  cmake --preset "$preset" -B "$dir" >&2
  cmake --build "$dir" --target trading-live-lookup >&2
  echo "$dir"
}

version=
archives=()
for arch in x64 x86; do
  preset=windows
  [[ $arch == x86 ]] && preset=windows-x86
  dir=$(build "$preset")
  v=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
  [[ -n $v ]] || { echo "package.sh: no project version in $dir/CMakeCache.txt" >&2; exit 1; }
  version=$v

  name=trading-live-lookup-$version-windows-$arch
  top=$stage/$name
  rm -rf "$top"
  mkdir -p "$top"
  cp "$dir/trading-live-lookup.exe" "$top/"
  # Notepad and the console read either line ending; CRLF is what Windows users expect.
  sed 's/$/\r/' packaging/windows/README-windows.txt >"$top/README-windows.txt"
  sed 's/$/\r/' LICENSE >"$top/LICENSE.txt"
  cp packaging/windows/accounts.example.json "$top/"
  cp -r monitoring "$top/monitoring"
  find "$top" -type d -exec chmod 0755 {} +
  find "$top" -type f -exec chmod 0644 {} +
  chmod 0755 "$top/trading-live-lookup.exe"
  find "$top" -exec touch -h -t "$stamp" {} +

  rm -f "$out/$name.zip"
  # zip writes local times: read them in UTC, whatever the machine's zone.
  (cd "$stage" && find "$name" -type f | LC_ALL=C sort |
    TZ=UTC zip -q -X -D -9 "$out/$name.zip" -@)
  touch -h -t "$stamp" "$out/$name.zip"
  archives+=("$name.zip")

  scripts/msi.sh --folder "$top" --arch "$arch" --version "$version" --out "$out/$name.msi" \
    --time "$SOURCE_DATE_EPOCH" >&2
  touch -h -t "$stamp" "$out/$name.msi"
  archives+=("$name.msi")
done

# The Linux archive: the 64-bit program and the unit that runs it under Wine.
name=trading-live-lookup-$version-linux-systemd
top=$stage/$name
mkdir -p "$top"
cp "$stage/trading-live-lookup-$version-windows-x64/trading-live-lookup.exe" "$top/"
cp packaging/linux/trading-live-lookup@.service packaging/linux/README-systemd.txt LICENSE "$top/"
find "$top" -type d -exec chmod 0755 {} +
find "$top" -type f -exec chmod 0644 {} +
chmod 0755 "$top/trading-live-lookup.exe"
find "$top" -exec touch -h -t "$stamp" {} +
rm -f "$out/$name.tar.gz"
(cd "$stage" && find "$name" -type f | LC_ALL=C sort |
  tar --create --no-recursion --files-from=- --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --format=gnu | gzip -n -9 >"$out/$name.tar.gz")
touch -h -t "$stamp" "$out/$name.tar.gz"
archives+=("$name.tar.gz")

(cd "$out" && sha256sum "${archives[@]}" >SHA256SUMS)
echo "package.sh: version $version" >&2
for a in "${archives[@]}"; do echo "$out/$a"; done
