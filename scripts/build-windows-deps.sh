#!/usr/bin/env bash
# Cross-builds the Windows dependencies from Debian's source packages with mingw-w64 (x86_64,
# posix threads) into build/windows-deps: LAME's library as a DLL (bin/libmp3lame-0.dll),
# GoogleTest and simdjson as static libraries. The source packages are fetched with apt through
# a private source list and private package lists, so the machine's own sources stay as they are.
# Does nothing when the same package versions are already built there.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
prefix="$root/build/windows-deps"
work="$root/build/windows-deps-src"
toolchain="$root/cmake/mingw-w64-x86_64-posix.cmake"
host=x86_64-w64-mingw32
packages=(lame googletest simdjson)
jobs=2

elapsed() { echo "[windows-deps] $1: $((SECONDS - $2)) s"; }

start=$SECONDS
# shellcheck source=scripts/private-apt.sh
. "$root/scripts/private-apt.sh"
private_apt "$work/apt"
versions=""
for p in "${packages[@]}"; do
    v="$(apt-cache "${apt_opts[@]}" showsrc "$p" | sed -n 's/^Version: //p' | head -n1)"
    versions+="$p=$v "
done
if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$versions" ]; then
    echo "[windows-deps] up to date: $versions"
    exit 0
fi
rm -rf "$prefix" "$work/src"
mkdir -p "$prefix" "$work/src"
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "${packages[@]}" >/dev/null)
for dsc in "$work"/src/*.dsc; do
    (cd "$work/src" && dpkg-source -q -x "$dsc" >/dev/null 2>&1)
done
elapsed "fetched and unpacked $versions" $start

srcdir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

# LAME: the library only, as a DLL that needs no mingw run-time DLL beside it.
start=$SECONDS
lame="$(srcdir lame)"
(
    cd "$lame"
    # The export list names lame_init_old, which 3.100 no longer defines: the Windows linker,
    # unlike the ELF one, refuses to export a missing symbol.
    sed -i '/^lame_init_old$/d' include/libmp3lame.sym
    ./configure --host=$host --prefix="$prefix" --disable-frontend --enable-shared \
        --disable-static CC=$host-gcc-posix LDFLAGS="-static-libgcc" >"$work/lame-configure.log"
    make -j$jobs >"$work/lame-build.log" 2>&1
    make install >"$work/lame-install.log"
)
elapsed "lame" $start

cmake_build() { # name source [cmake options...]
    local name="$1" src="$2"
    shift 2
    cmake -S "$src" -B "$work/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" \
        >"$work/$name-configure.log"
    cmake --build "$work/build-$name" -j$jobs >"$work/$name-build.log"
    cmake --install "$work/build-$name" >"$work/$name-install.log"
}

start=$SECONDS
cmake_build googletest "$(srcdir googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
elapsed "googletest" $start

start=$SECONDS
cmake_build simdjson "$(srcdir simdjson)" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
elapsed "simdjson" $start

echo "$versions" >"$prefix/.built"
