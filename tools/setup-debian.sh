#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and run.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  libraw1394-dev
  ffmpeg libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  # the main job and the tests of the installed programs: a virtual X server,
  # keys typed by xdotool, screenshots, the font of the burnt-in time code,
  # the desktop entry check, and a compiler cache for developers' builds
  xvfb x11-apps imagemagick xauth xdotool fonts-dejavu-core desktop-file-utils ccache
  # the Debian package: its dependencies (dpkg-shlibdeps), its checks
  # (lintian, the AppStream metadata, the manual pages)
  dpkg-dev lintian appstream man-db
  # peers of the virtual bus: libraries and programs of real DV software
  libiec61883-dev libavc1394-dev gstreamer1.0-tools gstreamer1.0-plugins-good
  # the fuzz targets (libFuzzer comes with clang's runtime libraries)
  clang libclang-rt-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
