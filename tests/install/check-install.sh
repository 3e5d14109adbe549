#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as a distribution would, checks that every file is
# where a desktop and man(1) look for it and that the desktop entry, the AppStream metainfo and
# the man pages pass their validators, runs the installed command, and builds the Debian package.
# usage: check-install.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
id="org.vellumtrack.Vellumtrack"

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }

for f in bin/vellumtrack bin/vellumtrack-cli \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/man/man1/vellumtrack.1 share/man/man1/vellumtrack-cli.1 \
         share/bash-completion/completions/vellumtrack-cli \
         share/doc/vellumtrack/COPYING share/doc/vellumtrack/LGPL-2 \
         share/doc/vellumtrack/LGPL-2.1; do
    [ -s "$root/usr/$f" ] || fail "not installed: /usr/$f"
done
for f in bin/vellumtrack bin/vellumtrack-cli; do
    [ -x "$root/usr/$f" ] || fail "not executable: /usr/$f"
done

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"
# The tree as a whole: the metainfo's launchable finds its desktop entry, whose icon is installed.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
for page in "$root"/usr/share/man/man1/*.1; do
    warnings="$(groff -man -ww -z -t "$page" 2>&1)"
    [ -z "$warnings" ] || fail "groff warns about $(basename "$page"): $warnings"
done

# The completion is sound bash and offers the commands once loaded, as bash-completion loads it.
completion="$root/usr/share/bash-completion/completions/vellumtrack-cli"
bash -n "$completion" || fail "the bash completion does not parse"
offered="$(bash -c 'source "$1"; COMP_WORDS=(vellumtrack-cli c); COMP_CWORD=1; _vellumtrack_cli
                   echo "${COMPREPLY[*]}"' sh "$completion")"
[ "$offered" = "convert" ] || fail "the bash completion offers \"$offered\" for \"c\""

# The installed command runs from its new place (no path into the build tree is left in it).
cli="$root/usr/bin/vellumtrack-cli"
printf 'not audio' >"$work/noise.mp3"
"$cli" analyze "$work/noise.mp3" | grep -q "no MPEG audio frames" || fail "installed CLI"

# The package depends on the libraries the programs link, found by dpkg-shlibdeps, and on LAME.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" \
    >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb="$(ls "$work"/pkg/*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libmp3lame0 libc6 libstdc++6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done
if [ -e "$root/usr/bin/vellumtrack" ]; then
    grep -q "\blibqt6widgets6\b" <<<"$depends" || fail "no Qt dependency: $depends"
fi
contents="$(dpkg-deb -c "$deb")"
grep -q "/usr/share/applications/$id.desktop" <<<"$contents" || fail "package contents"
echo "install tree and package are sound; the package depends on: $depends"
