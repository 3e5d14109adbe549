#!/usr/bin/env bash
# Installs everything Vellumtrack needs to build, run and test on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config clang clang-format \
    libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev \
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev libqt6svg6 \
    libmp3lame0 libmp3lame-dev lame attr acl \
    xvfb xauth hyperfine ffmpeg sox libsox-fmt-mp3 python3-mutagen mediainfo \
    desktop-file-utils appstream groff-base dpkg-dev
