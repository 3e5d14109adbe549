#!/usr/bin/env bash
# Builds a preset and runs its tests: "ci" (the default) under AddressSanitizer and
# UndefinedBehaviorSanitizer; "windows", the cross-built core and command line run under wine,
# after its dependencies are built from Debian's source packages, then its command line end to end
# against the Linux build's.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-ci}"
stage() { echo "[run-tests] $preset: $1 took $((SECONDS - $2)) s"; }
if [ "$preset" = windows ]; then
    start=$SECONDS
    ./scripts/build-windows-deps.sh
    stage "dependencies" $start
fi
start=$SECONDS
cmake --preset "$preset"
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
