#!/usr/bin/env bash
# Installs everything Vellumtrack needs to build, run and test on Debian 12. With --windows, also
# the tools of the Windows cross-build and its tests: mingw-w64 (posix threads), wine64, and
# dpkg-dev to unpack the source packages of the Windows dependencies (about 2 GB in all), and for
# the Windows download and its test: the icon's converters, and xdotool and xprop to drive the
# window under Xvfb.
set -euo pipefail
windows=false
for arg in "$@"; do
    case "$arg" in
    --windows) windows=true ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
    esac
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config clang clang-format clang-tidy \
    libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev libcli11-dev \
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev libqt6svg6 \
    libmp3lame0 libmp3lame-dev lame attr acl fusefat dosfstools \
    xvfb xauth hyperfine ffmpeg sox libsox-fmt-mp3 python3-mutagen mediainfo \
    desktop-file-utils appstream groff-base dpkg-dev
if $windows; then
    $SUDO apt-get install -y --no-install-recommends \
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
        mingw-w64-x86-64-dev wine64 dpkg-dev make \
        librsvg2-bin icoutils xdotool x11-utils
fi
