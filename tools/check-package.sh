#!/usr/bin/env bash
# The Debian package on this machine, as a user gets it: lintian on the
# file, then `apt-get install ./velmora_*.deb`, the installed desktop entries,
# AppStream metadata and manual pages checked by their validators, the
# installed capture program driven by keys against the simulated camcorder,
# and the package purged again. Every path the package brought that was not
# there before must be gone afterwards; the package is purged even when a
# check fails, so that the machine stays as it was found.
#   tools/check-package.sh DEB BUILD
# BUILD is the release build the package was made from: its simulated
# camcorder and libraw1394 double run the test. Needs root (or sudo).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deb="$(realpath "$1")"
build="$(realpath "$2")"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'installed'; then
  echo "check-package: the package velmora is installed already; remove it first" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-package.XXXXXX")"
installed=0
finish() {
  local status=$?
  if [ "$installed" -eq 1 ]; then
    echo "== purging the package"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq velmora >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log" >&2; status=1; }
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
check() { # description command...
  local description="$1"; shift
  if "$@"; then
    echo "  ok: $description"
  else
    failures=$((failures + 1))
    echo "FAILED: $description"
  fi
}

echo "== lintian $(basename "$deb")"
# Errors fail the check; the remaining warnings are listed (README).
check "lintian reports no errors" lintian --fail-on error --display-info --tag-display-limit 0 "$deb"

# What of the package's paths exists now (shared directories such as /usr/bin).
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's:^\./:/:' -e 's:/$::' | grep -v '^/\?$' |
  sort -u >"$work/contents"
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] && echo "$path"
done <"$work/contents" >"$work/existed" || true

echo "== apt-get install $deb"
installed=1
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
dpkg -L velmora | sort >"$work/listed"
echo "  $(wc -l <"$work/listed") paths installed"

for entry in /usr/share/applications/velmora-*.desktop; do
  check "desktop-file-validate $entry" desktop-file-validate "$entry"
done
for metainfo in /usr/share/metainfo/*.ostrell.velmora.*.metainfo.xml; do
  check "appstreamcli validate $metainfo" appstreamcli validate --no-net "$metainfo"
done
man_clean() { # program
  local warnings
  warnings="$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings "$1" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { printf '%s\n' "$warnings"; return 1; }
}
for program in vmdvcap vmdvout vmhelp vmdv2avi; do
  check "/usr/bin/$program" test -x "/usr/bin/$program"
  check "man $program without warnings" man_clean "$program"
done

echo "== the installed capture program by keys"
check "the installed vmdvcap captures by keys" bash "$root/tests/packaging/test_installed_vmdvcap.sh" \
  - "$root" /usr/bin /usr/share/velmora "$build/vbus/dvcamsim/dvcamsim" "$build/vbus/double" \
  "$root/capture/shell/translations/vmcap_de.ts"

echo "== apt-get purge velmora"
installed=0
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq velmora >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; exit 1; }
check "the package is gone" eval '! dpkg-query -W -f="\${Status}" velmora 2>/dev/null | grep -q installed'
left_behind() {
  local path left=0
  while read -r path; do
    grep -qxF "$path" "$work/existed" && continue
    if [ -e "$path" ] || [ -L "$path" ]; then
      echo "  left behind: $path"
      left=1
    fi
  done <"$work/listed"
  [ "$left" -eq 0 ]
}
check "nothing of it left behind" left_behind

echo "== package check: $failures failed"
[ "$failures" -eq 0 ]
