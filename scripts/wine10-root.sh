#!/usr/bin/env bash
# Makes, as root, a Debian 13 root with Wine 10 for the Wine 10 test layer (tests/wine10/), and
# keeps it between runs: a root is complete only when its marker file is there, and one without
# the marker is made again from nothing. A second run on a complete root returns at once.
#
#   root     $TLL_WINE10_ROOT, default /var/cache/trading-live-lookup/wine10-root
#   marker   <root>/.tll-wine10-root: "recipe <n>" and "wine32 yes|no" (whether 32-bit Windows
#            programs run there), written last
#   packages <root>.debs: the downloaded .deb files, kept, so that a root made again (a half-made
#            one, a new recipe) is made without the network's time (about 400 MB)
#
# /proc and /dev are bound into the root only inside a private mount namespace (unshare), so
# they vanish with the commands that needed them, whatever way those end; nothing stays mounted.
# Usage: scripts/wine10-root.sh           (prints the root's path on its last line)
#        scripts/wine10-root.sh --mirror  (prints the archive it would use; needs no root)
set -euo pipefail

root=${TLL_WINE10_ROOT:-/var/cache/trading-live-lookup/wine10-root}
# Raise when the steps below change, so that roots made by the old steps are made again.
recipe=2
marker=$root/.tll-wine10-root
debs=$root.debs

# The Debian archive this machine's apt already uses: the URI of the first "deb" source whose
# suites hold the machine's own release (its main archive; -updates and -security are other
# suites), from the one-line files (sources.list, sources.list.d/*.list) and the deb822 ones
# (sources.list.d/*.sources, "URIs:" lines). Prints nothing when there is none.
# $TLL_APT_DIR (default /etc/apt) lets the search be tried on other files.
host_mirror() {
  local apt=${TLL_APT_DIR:-/etc/apt} codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || return 0
  {
    # One-line form: deb [options] URI suite components
    for f in "$apt/sources.list" "$apt"/sources.list.d/*.list; do
      if [[ -r $f ]]; then cat "$f"; fi
    done |
      sed -n "s/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+$codename[[:space:]].*/\2/p"
    # deb822 form: paragraphs of "Field: value" lines, separated by blank lines
    for f in "$apt"/sources.list.d/*.sources; do
      [[ -r $f ]] || continue
      awk -v c="$codename" '
        function flush() {
          if (uri != "" && deb && hit && enabled) print uri
          uri = ""; deb = 0; hit = 0; enabled = 1
        }
        BEGIN { enabled = 1 }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
        tolower($1) == "uris:" { uri = $2 }
        tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == c) hit = 1 }
        tolower($1) == "enabled:" { enabled = (tolower($2) != "no") }
        END { flush() }' "$f"
    done
  } | head -n1
}

# The archive the root is made from, or one line saying there is none and a failure.
archive() {
  local mirror
  mirror=$(host_mirror)
  if [[ -z $mirror ]]; then
    echo "wine10-root: no Debian archive for this machine's release in ${TLL_APT_DIR:-/etc/apt}/sources.list or sources.list.d/" >&2
    return 1
  fi
  echo "$mirror"
}

if [[ ${1:-} == --mirror ]]; then  # prints the archive the root would be made from, and stops
  archive
  exit
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "wine10-root: must run as root (debootstrap, chroot)" >&2
  exit 1
fi
if grep -qx "recipe $recipe" "$marker" 2>/dev/null; then
  echo "$root"
  exit 0
fi

mkdir -p "$(dirname "$root")"
# One maker at a time on this machine (other worktrees share the root).
exec 9>"$root.lock"
flock 9
if grep -qx "recipe $recipe" "$marker" 2>/dev/null; then
  echo "$root"
  exit 0
fi

# Runs a command inside the root with /proc, /dev and the package cache bound in a mount
# namespace of its own.
in_root() {
  unshare --mount --propagation private /bin/sh -c '
    r=$1; d=$2; shift 2
    mount --bind /proc "$r/proc" && mount --rbind /dev "$r/dev" &&
      mount --bind "$d" "$r/var/cache/apt/archives" && exec chroot "$r" "$@"' \
    in_root "$root" "$debs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"
}

started=$SECONDS
# A root left half-made: nothing may be mounted in it before it goes (nothing should be).
if [[ -e $root ]]; then
  findmnt -rn -o TARGET | grep -F "$root/" | sort -r | xargs -r -n1 umount -l || true
  rm -rf --one-file-system "$root"
fi

command -v debootstrap >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
}
mirror=$(archive) || exit 1
echo "wine10-root: debootstrap trixie from $mirror into $root" >&2
mkdir -p "$debs/partial"
debootstrap --variant=minbase --cache-dir="$debs" trixie "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -n 20 "$root.debootstrap.log" >&2
  exit 1
}
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A throw-away root: dpkg need not sync every file it unpacks, apt needs no translations.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/tll-unsafe-io"
echo 'Acquire::Languages "none";' >"$root/etc/apt/apt.conf.d/99tll-no-translations"

echo "wine10-root: installing Wine ($((SECONDS - started)) s so far)" >&2
in_root dpkg --add-architecture i386
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends wine64 wine >/dev/null
# 32-bit Windows programs need wine32 (i386, about 175 packages), and that needs a kernel that
# runs 32-bit programs, which some virtual machines' kernels do not. The i386 C library (small)
# asks the kernel first. The layer runs without wine32: only its 32-bit cases go.
wine32=no
if in_root apt-get install -y -qq --no-install-recommends libc6:i386 >/dev/null &&
  in_root /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  if in_root apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null; then
    wine32=yes
  fi
else
  echo "wine10-root: this kernel does not run 32-bit programs; no wine32" >&2
fi

printf 'recipe %s\nwine32 %s\n' "$recipe" "$wine32" >"$marker"
echo "wine10-root: done in $((SECONDS - started)) s (wine32: $wine32)" >&2
echo "$root"
