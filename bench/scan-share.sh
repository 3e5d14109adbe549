#!/usr/bin/env bash
# The CLI's scan of a collection on a slow share: a tree seen through a FUSE view in which every
# request waits a round trip (bench/scan-share.py), first scan and warm rescan, timed for each
# build given, side by side, with the ratio to the first build.
#
#   bench/scan-share.sh [delay ms] [file count] [build folder...]
#
# Needs python3 with fusepy (python3-fusepy), /dev/fuse and fusermount, lame and GNU time; without
# them the bench says so and stops with status 0. Root, or a user allowed to mount FUSE.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
delay=${1:-2}
count=${2:-2000}
shift 2 || shift $# || true
builds=("$@")
((${#builds[@]})) || builds=("$root/build/release")

skip() { echo "scan-share: skipped: $*"; exit 0; }
# The system's python3 is where python3-fusepy installs; another one first on PATH may lack it.
fusepy=
for py in python3 /usr/bin/python3; do
    command -v "$py" >/dev/null || continue
    if "$py" -c "import fusepy" 2>/dev/null || "$py" -c "import fuse" 2>/dev/null; then
        fusepy=$py
        break
    fi
done
[[ -n $fusepy ]] || skip "no python3 with the fuse module (python3-fusepy)"
[[ -c /dev/fuse ]] || skip "no /dev/fuse"
command -v fusermount >/dev/null || skip "no fusermount"
for build in "${builds[@]}"; do
    [[ -x $build/bin/vellumtrack-cli ]] || { echo "no program at $build/bin/vellumtrack-cli" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-share-XXXXXX")
mnt=$work/share
server=
unmount() {
    if [[ -n $server ]]; then
        fusermount -u "$mnt" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        server=
    fi
}
trap 'unmount; rm -rf "$work"' EXIT

# A few distinct short songs, twenty to an album folder.
mkdir -p "$work/songs" "$work/tree" "$mnt"
for n in 0 1 2 3; do
    head -c $((44100 * 4 * (n + 1) / 4)) /dev/urandom |
        lame --quiet -r -s 44.1 --bitwidth 16 -b $((128 + 64 * n)) - "$work/songs/$n.mp3" 2>/dev/null
done
for ((i = 0; i < count; i++)); do
    folder=$work/tree/artist$((i / 200))/album$((i / 20))
    ((i % 20)) || mkdir -p "$folder"
    cp "$work/songs/$((i % 4)).mp3" "$folder/$((i % 20 + 1)) track.mp3"
done

mount_share() {
    "$fusepy" "$root/bench/scan-share.py" "$work/tree" "$mnt" "$delay" &
    server=$!
    for _ in $(seq 100); do
        mountpoint -q "$mnt" && return 0
        sleep 0.1
    done
    echo "the share did not come up" >&2
    exit 1
}
seconds() { grep -E "Elapsed \(wall" | awk '{n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}'; }

echo "files: $count, every request to the share waits $delay ms"
first=() rescan=()
for build in "${builds[@]}"; do
    config=$work/vt.cfg
    rm -f "$work"/vt.cache.ndjson*
    # A fresh mount for each scan: nothing of the last one's is left in the kernel's caches.
    unmount
    mount_share
    a=$( { /usr/bin/time -v "$build/bin/vellumtrack-cli" scan --config "$config" "$mnt" >/dev/null; } 2>&1 | seconds)
    unmount
    mount_share
    b=$( { /usr/bin/time -v "$build/bin/vellumtrack-cli" scan --config "$config" "$mnt" >/dev/null; } 2>&1 | seconds)
    first+=("$a")
    rescan+=("$b")
    echo "$build: first scan $a s, warm rescan $b s"
done
unmount
for k in "${!builds[@]}"; do
    python3 -c "import sys; a, b, c, d = map(float, sys.argv[1:5]); print(f'{sys.argv[5]}: first scan {c / a:.2f}x, rescan {d / b:.2f}x the first build')" \
        "${first[0]}" "${rescan[0]}" "${first[$k]}" "${rescan[$k]}" "${builds[$k]}"
done
