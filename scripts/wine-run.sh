#!/usr/bin/env bash
# Runs a Windows program under wine64 in the build's own wine prefix, quietly: the cross-compiling
# emulator of the windows preset. The prefix is made on first use (that start takes a while).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No .NET or HTML engine: a console program needs neither, and wine would offer to install them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
loader=/usr/lib/wine/wine64
if [ ! -x "$loader" ]; then loader="$(command -v wine64 || command -v wine)"; fi
exec "$loader" "$@"
