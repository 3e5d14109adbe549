#!/usr/bin/env bash
# A collection at scale, measured as whole processes beside their floors in one run:
# - the CLI's first scan against reading every file whole (find + cat), with its peak memory;
# - the CLI's warm rescan against `find -printf '%s %T@'`, with its peak memory;
# - the cache's load and save against reading it and parsing it with simdjson on-demand
#   (ScaleCacheBench);
# - the window (offscreen): cache loaded, list filled, memory, a click on each column header and
#   "Show candidates only" (ScaleWindowBench).
# The tree is made here from a few dozen distinct short MP3s (sox + lame) copied into an
# artist/album tree, and deleted at the end.
#
#   bench/scale.sh [file count] [build folder...]
#
# Several build folders (say, one of an older version) are measured one after the other on the
# same tree, beside the same floors. Needs sox, lame, hyperfine, python3 and GNU time; a release
# build with the benchmarks:
#   cmake --preset release && cmake --build --preset release
# A million files take some 5 GB of disk and most of an hour. With SCALE_TREE=DIR the tree is
# made in DIR (when DIR holds none yet) and kept, so that later runs and other benches reuse it;
# SCALE_MAKE_ONLY=1 beside it only makes the tree. SCALE_SCAN_ONLY=1 measures the CLI's scans
# alone (a build with vellumtrack-cli is then enough).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100000}
shift || true
builds=("$@")
((${#builds[@]})) || builds=("$root/build/release")
for build in "${builds[@]}"; do
    [[ -z ${SCALE_MAKE_ONLY:-} ]] || break
    programs=(vellumtrack-cli)
    [[ -n ${SCALE_SCAN_ONLY:-} ]] || programs+=(ScaleCacheBench ScaleWindowBench)
    for p in "${programs[@]}"; do
        [[ -x $build/bin/$p ]] || { echo "no program at $build/bin/$p" >&2; exit 1; }
    done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=${SCALE_TREE:-$work/tree}
mkdir -p "$work/songs"
if [[ -n ${SCALE_TREE:-} && -e $tree/.complete ]]; then
    [[ $(<"$tree/.complete") == "$count" ]] || { echo "$tree holds another count" >&2; exit 1; }
else

# 36 distinct songs: lengths, tones and encodings vary (CBR 128 to 320, VBR, ABR), so that the
# list holds candidates and others. A million files get the shortest ones, to fit the disk.
if ((count >= 500000)); then lengths=(0.08 0.1 0.12); else lengths=(0.5 0.8 1.2); fi
settings=("-b 320" "-b 256" "-b 192" "-b 128" "-V 2" "--abr 224")
n=0
for len in "${lengths[@]}"; do
    for tone in 220 330; do
        for s in "${settings[@]}"; do
            sox -n -r 44100 -c 2 "$work/t.wav" synth "$len" sine $((tone + n)) 2>/dev/null
            # shellcheck disable=SC2086
            lame --quiet $s "$work/t.wav" "$work/songs/$n.mp3"
            n=$((n + 1))
        done
    done
done
rm -f "$work/t.wav"

python3 - "$work/songs" "$tree" "$count" <<'PY'
import os, sys
songs = [open(os.path.join(sys.argv[1], f"{i}.mp3"), "rb").read() for i in range(36)]
tree, count = sys.argv[2], int(sys.argv[3])
words = ["Love", "night", "Été", "river", "Zebra", "blue", "Öl", "song", "Dance", "ángel"]
for i in range(count):
    artist, album, track = i // 100, i // 10, i % 10
    folder = f"{tree}/Artist {artist} {words[artist % 10]}/Album {album % 10} {words[album % 7]}"
    if track == 0:
        os.makedirs(folder, exist_ok=True)
    name = f"{track + 1:02d} {words[(i * 7) % 10]} {words[(i * 3) % 10]} {i % 997}.mp3"
    with open(f"{folder}/{name}", "wb") as f:
        f.write(songs[(i * 13) % 36])
PY
[[ -z ${SCALE_TREE:-} ]] || echo "$count" >"$tree/.complete"
fi
[[ -z ${SCALE_MAKE_ONLY:-} ]] || { echo "tree: $tree ($count files)"; exit 0; }
echo "files: $count in $(du -sh "$tree" | cut -f1)"

peak() { grep -E "Maximum resident" | awk '{printf "%.0f MB", $NF / 1024}'; }
seconds() { grep -E "Elapsed \(wall" | awk '{n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}'; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[2]) / float(sys.argv[1]):.2f}')" "$1" "$2"; }

# Warm page cache for every floor and run below.
find "$tree" -type f -exec cat {} + >/dev/null
floor=$( { /usr/bin/time -v sh -c "find '$tree' -type f -exec cat {} + >/dev/null"; } 2>&1 | seconds)
echo "floor: reading every file whole (find + cat) $floor s"

for build in "${builds[@]}"; do
    bin=$build/bin
    config=$work/vt.cfg
    cache=$work/vt.cache.ndjson
    echo
    echo "######## $build"
    echo "== first scan (every file analysed) vs reading every file whole"
    rm -f "$cache"
    out=$( { /usr/bin/time -v "$bin/vellumtrack-cli" scan --config "$config" "$tree" >/dev/null; } 2>&1)
    scan=$(seconds <<<"$out")
    echo "first scan $scan s, $(ratio "$floor" "$scan")x reading every file; peak $(peak <<<"$out")"
    echo "cache file: $(du -m "$cache" | cut -f1) MB, $(( $(stat -c %s "$cache") / count )) bytes a file"

    echo "== warm rescan vs find -printf"
    runs=5; ((count >= 500000)) && runs=3
    hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times.json" \
        "find $tree -name *.mp3 -printf '%s %T@\n'" \
        "$bin/vellumtrack-cli scan --config $config $tree" >/dev/null
    python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
find, scan = results[0]["mean"], results[1]["mean"]
print(f"find {find:.2f} s, rescan {scan:.2f} s, ratio {scan / find:.2f}")
PY
    echo "rescan peak: $( { /usr/bin/time -v "$bin/vellumtrack-cli" scan --config "$config" "$tree" >/dev/null; } 2>&1 | peak)"
    /usr/bin/time -v -o "$work/time.txt" "$bin/vellumtrack-cli" scan --json --config "$config" "$tree" >/dev/null 2>&1
    echo "rescan --json peak: $(peak <"$work/time.txt")"

    [[ -z ${SCALE_SCAN_ONLY:-} ]] || continue

    echo "== cache"
    "$bin/ScaleCacheBench" "$cache" 3

    echo "== window (offscreen)"
    out=$( { /usr/bin/time -v "$bin/ScaleWindowBench" "$config" "$tree"; } 2>&1)
    grep -v -E "^\s|^Command|XDG_RUNTIME" <<<"$out" || true
    echo "window peak: $(peak <<<"$out")"
done
