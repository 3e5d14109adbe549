#!/usr/bin/env bash
# Converting one song, timed side by side with the `lame` command doing the same work
# (`lame --mp3input -V 5 -q 2`, the program's default settings), plus the peak memory of one
# conversion for a short and a long file, which must not grow with the length.
#
#   bench/convert-speed.sh [path/to/vellumtrack-cli] [seconds of the timed song]
#
# Needs hyperfine, lame, sox and GNU time. Build first:
#   cmake -S . -B build/convert-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_UI=OFF
#   cmake --build build/convert-release --target vellumtrack-cli
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/convert-release/cli/vellumtrack-cli}
seconds=${2:-180}
[[ -x $cli ]] || { echo "no program at $cli" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-convert-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A stereo 320 kbps song of the given length: a sweeping tone over pink noise, so that the
# encoder has real work in every frame.
song() {
    local length=$1 out=$2
    sox -n -r 44100 -c 2 -b 16 "$work/pcm.wav" synth "$length" sine 220:1760 pinknoise \
        remix 1,2 1,2v0.8 gain -6
    lame --quiet -b 320 "$work/pcm.wav" "$out"
    rm -f "$work/pcm.wav"
}

song "$seconds" "$work/song.mp3"
ls -l "$work/song.mp3" | awk '{print "song: " $5 " bytes"}'

hyperfine -N --warmup 1 --runs 15 --export-json "$work/times.json" \
    --prepare "rm -rf $work/out $work/lame.mp3" \
    "lame --quiet --mp3input -V 5 -q 2 $work/song.mp3 $work/lame.mp3" \
    "$cli convert --output-folder $work/out $work/song.mp3"

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
lame, convert = results[0]["mean"], results[1]["mean"]
print(f"wall: lame {lame:.3f} s, convert {convert:.3f} s, ratio {convert / lame:.3f}")
# CPU time is steadier than wall time on a machine that does other work meanwhile.
cpu = [r["user"] + r["system"] for r in results]
print(f"cpu:  lame {cpu[0]:.3f} s, convert {cpu[1]:.3f} s, ratio {cpu[1] / cpu[0]:.3f}")
PY

for length in 60 600; do
    song "$length" "$work/long.mp3"
    rm -rf "$work/out"
    /usr/bin/time -v "$cli" convert --output-folder "$work/out" "$work/long.mp3" 2>&1 >/dev/null |
        grep -E "Maximum resident set size" | sed "s/^\s*/$length s song, peak RSS: /"
done
