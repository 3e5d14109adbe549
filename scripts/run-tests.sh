#!/usr/bin/env bash
# Builds a preset and runs its tests: "ci" (the default) under AddressSanitizer and
# UndefinedBehaviorSanitizer; "windows", the cross-built core and command line run under wine,
# after its dependencies are built from Debian's source packages, then its command line end to end
# against the Linux build's. When a Qt for mingw is at hand, "windows" also builds the window,
# packs the Windows download and tests it under Xvfb and wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
preset="${1:-ci}"
stage() { echo "[run-tests] $preset: $1 took $((SECONDS - $2)) s"; }

# The Qt for mingw: build/qt6-mingw, made by scripts/build-qt-mingw.sh or unpacked from a packed
# copy (VT_QT_MINGW_ARCHIVE, by default the one kept beside the repository).
qt="$root/build/qt6-mingw"
qt_archive="${VT_QT_MINGW_ARCHIVE:-$root/../shared/windows/qt6.4.2-mingw64-minimal.tar.xz}"
configure_windows() {
    if [ ! -x "$qt/bin/qt-cmake" ] && [ -f "$qt_archive" ]; then
        mkdir -p build
        tar -xJf "$qt_archive" -C build
    fi
    local own_toolchain="$root/cmake/mingw-w64-x86_64-posix.cmake"
    local toolchain="$own_toolchain"
    local configure=(cmake --preset windows)
    if [ -x "$qt/bin/qt-cmake" ]; then
        # qt-cmake sets Qt's toolchain file, which finds the cross-built Qt and chain-loads the
        # project's own; the host tools (moc, rcc, uic) are Debian's.
        toolchain="$(realpath "$qt/lib/cmake/Qt6/qt.toolchain.cmake")"
        configure=("$qt/bin/qt-cmake" --preset windows -DVT_BUILD_UI=ON -DQT_HOST_PATH=/usr
                   -DQT_CHAINLOAD_TOOLCHAIN_FILE="$own_toolchain")
    else
        echo "[run-tests] windows: building the core and the command line only, without the" \
             "window: no Qt for mingw in $qt nor $qt_archive (scripts/build-qt-mingw.sh builds one)"
        configure+=(-DVT_BUILD_UI=OFF)
    fi
    # A build folder configured with the other toolchain file starts afresh: CMake keeps the
    # first toolchain a folder was configured with.
    local cache=build/windows/CMakeCache.txt
    if [ -f "$cache" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$cache"; then
        rm -rf "$cache" build/windows/CMakeFiles
    fi
    "${configure[@]}"
}

if [ "$preset" = windows ]; then
    start=$SECONDS
    ./scripts/build-windows-deps.sh
    stage "dependencies" $start
fi
start=$SECONDS
if [ "$preset" = windows ]; then
    configure_windows
else
    cmake --preset "$preset"
fi
cmake --build --preset "$preset"
stage "build" $start
if [ "$preset" = windows ]; then
    # The wine prefix is made once before the tests, not by two of them racing at their start.
    start=$SECONDS
    ./scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true
    stage "wine prefix" $start
fi
if [ "$preset" = ci ]; then
    # The checks of .clang-tidy on the core and the command line; any finding fails the run. The
    # build's flags are GCC's: clang is told to pass over the ones it does not know.
    start=$SECONDS
    find core cli -name '*.cpp' -not -path '*/win32/*' |
        xargs -P2 -n4 clang-tidy -p "build/$preset" --quiet \
            --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-sign-conversion
    stage "clang-tidy" $start
fi
start=$SECONDS
ctest --preset "$preset" -j2
stage "tests" $start
if [ "$preset" = windows ]; then
    start=$SECONDS
    ./scripts/check-windows-cli.sh
    stage "end-to-end checks" $start
fi
# The download, when this build has the window (not a program left from an earlier build).
if [ "$preset" = windows ] && grep -qx "VT_BUILD_UI:BOOL=ON" build/windows/CMakeCache.txt; then
    start=$SECONDS
    rm -f build/windows/Vellumtrack-*-win64.zip
    (cd build/windows && cpack -G ZIP)
    ./scripts/test-windows-download.sh build/windows
    stage "Windows download" $start
fi
