#!/usr/bin/env bash
# Builds the Windows Installer package of one release folder with wixl, from
# packaging/windows/trading-live-lookup.wxs: the folder's program, README-windows.txt,
# LICENSE.txt, accounts.example.json and monitoring/ go into Program Files\Trading Live Lookup.
#
# The product code is derived from the version alone, so the same version always has the same
# one and each new version a new one (what an upgrade needs); the upgrade code is fixed in the
# .wxs. Both architectures of one version share the product code: with one of them installed,
# Windows Installer refuses the other ("another version of this product is already installed")
# instead of keeping two products that share one service. The files in the package carry their times in the folder (package.sh sets
# them). wixl writes two things anew on every run, in the summary information: the package code
# (from its random generator) and the created and saved times (from the clock); it has no
# setting for either. This script then writes them again in place: the times as --time, and
# the package code derived from the package's bytes with those fields blank, so that the same
# package has the same code and any change gives another one, as Windows Installer wants.
#
# Usage: scripts/msi.sh --folder DIR --arch x64|x86 --version X.Y.Z --out FILE [--time EPOCH]
#   --time EPOCH  the package's times, in seconds since 1970 (default SOURCE_DATE_EPOCH, else
#                 the last commit's time)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

folder= arch= version= out= time=${SOURCE_DATE_EPOCH:-}
while (($#)); do
  case $1 in
    --folder) folder=${2:?}; shift 2 ;;
    --arch) arch=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --time) time=${2:?}; shift 2 ;;
    -h | --help) sed -n '2,/^set -e/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "msi.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $folder && -n $arch && -n $version && -n $out ]] || {
  echo "msi.sh: --folder, --arch, --version and --out are needed" >&2
  exit 2
}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "msi.sh: version $version is not X.Y.Z" >&2; exit 2; }
folder=$(cd "$folder" && pwd)
[[ -n $time ]] || time=$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 1704067200)

case $arch in
  x64) program_files=ProgramFiles64Folder win64=yes wixl_arch=x64 ;;
  x86) program_files=ProgramFilesFolder win64=no wixl_arch=x86 ;;
  *) echo "msi.sh: --arch is x64 or x86" >&2; exit 2 ;;
esac

# A name-based GUID (the form of RFC 4122's version 5) of the text.
name_guid() {
  local h
  h=$(printf '%s' "$1" | sha1sum | cut -c1-32)
  local variant
  variant=$(printf '%x' $(((0x${h:16:1} & 3) | 8)))
  printf '{%s-%s-5%s-%s%s-%s}' "${h:0:8}" "${h:8:4}" "${h:13:3}" "$variant" "${h:17:3}" "${h:20:12}" |
    tr 'a-f' 'A-F'
}
product_code=$(name_guid "trading-live-lookup product $version")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# monitoring/'s files, one component each, in name order, in the main source's XML namespace.
wix_namespace=$(sed -n 's/^<Wix xmlns="\([^"]*\)">$/\1/p' "$here/packaging/windows/trading-live-lookup.wxs")
[[ -n $wix_namespace ]] || { echo "msi.sh: no <Wix xmlns=...> line in the .wxs" >&2; exit 1; }
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo "<Wix xmlns=\"$wix_namespace\">"
  echo '  <Fragment>'
  echo '    <DirectoryRef Id="MONITORINGDIR">'
  ids=()
  while IFS= read -r f; do
    id=Monitoring_$(printf '%s' "$f" | tr -c 'A-Za-z0-9' '_')
    ids+=("$id")
    echo "      <Component Id=\"$id\" Guid=\"*\" Win64=\"$win64\">"
    echo "        <File Id=\"$id\" Name=\"$f\" KeyPath=\"yes\" Source=\"monitoring/$f\"/>"
    echo '      </Component>'
  done < <(cd "$folder/monitoring" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
  echo '    </DirectoryRef>'
  echo '    <ComponentGroup Id="Monitoring">'
  for id in "${ids[@]}"; do echo "      <ComponentRef Id=\"$id\"/>"; done
  echo '    </ComponentGroup>'
  echo '  </Fragment>'
  echo '</Wix>'
} >"$work/monitoring.wxs"

# wixl reads the sources by paths relative to the folder it runs in.
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
cd "$folder"
wixl -a "$wixl_arch" -o "$out" \
  -D "Version=$version" -D "ProductCode=$product_code" -D "ProgramFiles=$program_files" \
  -D "Win64=$win64" -D "SourceDir=." \
  "$here/packaging/windows/trading-live-lookup.wxs" "$work/monitoring.wxs"

# The summary information's package code: the one 38-character GUID string stored as a property
# value (type VT_LPSTR, 39 bytes with its NUL). wixl writes it together with the two times just
# after it, in one small stream; the file's bytes there are the stream's.
mapfile -t found < <(LC_ALL=C grep -aobP \
  '\x1e\x00\x00\x00\x27\x00\x00\x00\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}\x00' "$out" |
  cut -d: -f1)
((${#found[@]} == 1)) || { echo "msi.sh: $out: no single package code where wixl writes it" >&2; exit 1; }
code_at=$((found[0] + 8))

# The created and saved times: values of type VT_FILETIME after the package code that lie
# within a week of now (wixl's clock).
filetime() { echo $((($1 + 11644473600) * 10000000)); }
now=$(filetime "$(date +%s)")
week=$((7 * 86400 * 10000000))
mapfile -t bytes < <(od -An -v -tu1 -j "$code_at" -N 160 "$out" | tr -s " " "\n" | grep .)
times_at=()
for ((i = 40; i + 12 <= ${#bytes[@]}; i += 4)); do
  ((bytes[i] == 0x40 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 0)) || continue
  v=0
  for ((k = 7; k >= 0; k--)); do v=$((v * 256 + bytes[i + 4 + k])); done
  ((v > now - week && v < now + week)) && times_at+=($((code_at + i + 4)))
done
((${#times_at[@]} == 2)) || { echo "msi.sh: $out: not the two times where wixl writes them" >&2; exit 1; }

# put <offset> <bytes as \xNN>: writes the bytes over the file's at offset.
put() { printf "$2" | dd of="$out" bs=1 seek="$1" conv=notrunc status=none; }
le64() {
  local v=$1 k s=
  for ((k = 0; k < 8; k++)); do s+=$(printf '\\x%02x' $((v & 255))); v=$((v >> 8)); done
  echo "$s"
}
zeros=$(printf '\\x30%.0s' {1..38})
put "$code_at" "$zeros"
for at in "${times_at[@]}"; do put "$at" "$(le64 0)"; done
code=$(name_guid "trading-live-lookup package $(sha256sum "$out" | cut -d' ' -f1)")
put "$code_at" "$(printf '%s' "$code" | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/ *$//; s/ /\\x/g')"
for at in "${times_at[@]}"; do put "$at" "$(le64 "$(filetime "$time")")"; done
