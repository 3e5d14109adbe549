#!/usr/bin/env bash
# The system calls the CLI's scan makes per file, first scan and warm rescan, counted with
# strace -c -f on a small tree, less those of a scan of an empty folder (start, cache, exit).
# Each build given is counted on the same tree; the calls that make up a tenth of one or more per
# file are listed by name.
#
#   bench/scan-syscalls.sh [file count] [build folder...]
#
# Needs strace and lame; without strace the bench says so and stops with status 0.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-2000}
shift || true
builds=("$@")
((${#builds[@]})) || builds=("$root/build/release")
command -v strace >/dev/null || { echo "scan-syscalls: skipped: no strace"; exit 0; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/empty"
head -c 44100 /dev/urandom | lame --quiet -r -s 44.1 --bitwidth 16 -b 320 - "$work/one.mp3" 2>/dev/null
for ((i = 0; i < count; i++)); do
    folder=$work/tree/artist$((i / 200))/album$((i / 20))
    ((i % 20)) || mkdir -p "$folder"
    cp "$work/one.mp3" "$folder/$((i % 20 + 1)) track.mp3"
done

# Calls per name of one scan: "name count" lines.
calls() {
    local out=$work/strace.txt
    strace -f -c -o "$out" "$@" >/dev/null 2>&1 || true
    # Columns: % time, seconds, usecs/call, calls, [errors,] name.
    awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$out"
}
per_file() {
    # base and run: files of "name count"; prints the total per file, then the main calls.
    python3 - "$1" "$2" "$count" <<'PY'
import sys
def read(p):
    d = {}
    for line in open(p):
        name, n = line.split()
        d[name] = d.get(name, 0) + int(n)
    return d
base, run, count = read(sys.argv[1]), read(sys.argv[2]), int(sys.argv[3])
diff = {k: (run.get(k, 0) - base.get(k, 0)) / count for k in run}
total = sum(v for v in diff.values() if v > 0)
main = ", ".join(f"{k} {v:.2f}" for k, v in sorted(diff.items(), key=lambda x: -x[1]) if v >= 0.1)
print(f"{total:.2f} a file ({main})")
PY
}

echo "files: $count (20 a folder)"
for build in "${builds[@]}"; do
    cli=$build/bin/vellumtrack-cli
    [[ -x $cli ]] || { echo "no program at $cli" >&2; exit 1; }
    rm -f "$work"/vt.cache.ndjson*
    calls "$cli" scan --config "$work/vt.cfg" "$work/empty" >"$work/base.txt"
    calls "$cli" scan --config "$work/vt.cfg" "$work/tree" >"$work/first.txt"
    calls "$cli" scan --config "$work/vt.cfg" "$work/tree" >"$work/rescan.txt"
    echo "$build"
    echo "  first scan:  $(per_file "$work/base.txt" "$work/first.txt")"
    echo "  warm rescan: $(per_file "$work/base.txt" "$work/rescan.txt")"
done
