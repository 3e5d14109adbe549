#!/usr/bin/env bash
# Builds the Qt that the Windows program needs (qtbase 6.4.2: Core, Gui, Widgets, the windows
# platform plugin, the windowsvista style) for x86_64-w64-mingw32 from Debian 12's source package
# qt6-base, into build/qt6-mingw, where scripts/run-tests.sh windows looks for it. For a machine
# without a packed copy: it takes about 50 minutes on 2 cores, so CI unpacks a packed copy instead.
#
#   scripts/build-qt-mingw.sh [--pack FILE.tar.xz]
#
# Needs what the Windows build needs (mingw-w64, cmake, ninja) and Debian's Qt host tools
# (qt6-base-dev-tools: moc, rcc, uic), which the cross-built Qt uses through QT_HOST_PATH=/usr.
# The source package is fetched with apt through a private source list and private package lists,
# so the machine's own package sources stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
prefix="$root/build/qt6-mingw"
work="$root/build/qt6-mingw-src"
pack=""
if [ "${1:-}" = "--pack" ]; then
    pack="$(realpath -m "${2:?--pack needs a file name}")"
fi

# shellcheck source=scripts/private-apt.sh
. "$root/scripts/private-apt.sh"
private_apt "$work/apt"

rm -rf "$work/src"
mkdir -p "$work/src"
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only qt6-base >/dev/null)
(cd "$work/src" && dpkg-source -q -x ./*.dsc source >/dev/null 2>&1)
src="$work/src/source"
for patch in "$root"/scripts/qt-mingw/*.patch; do
    patch -d "$src" -p1 --forward <"$patch"
done

# Only what the program uses: no OpenGL, Direct2D, network, SQL, printing, D-Bus, XML or tests.
rm -rf "$work/build"
cmake -G Ninja -S "$src" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-posix.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_pkg_config=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF
nice -n 19 cmake --build "$work/build" -j2
rm -rf "$prefix"
cmake --install "$work/build"

if [ -n "$pack" ]; then
    tar -C "$root/build" -cJf "$pack" qt6-mingw
    echo "Packed $prefix into $pack"
fi
