#!/usr/bin/env bash
# A batch of eight three-minute 320 kbps stereo songs converted with `convert --jobs 2` against
# `--jobs 1`, and against the `lame` command doing the same work two files at a time
# (`lame --mp3input -V 5 -q 2` under `xargs -P 2`), and one at a time for what two cores give lame
# itself on the machine at hand, timed side by side in one hyperfine run. Then
# the peak memory of one worker for a short and a long song, which must not grow with the length.
#
#   bench/convert-parallel.sh [path/to/vellumtrack-cli] [seconds per song] [songs]
#
# Needs hyperfine, lame, sox and GNU time. Build first:
#   cmake -S . -B build/convert-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_UI=OFF
#   cmake --build build/convert-release --target vellumtrack-cli
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/convert-release/bin/vellumtrack-cli}
seconds=${2:-180}
songs=${3:-8}
[[ -x $cli ]] || { echo "no program at $cli" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-parallel-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A stereo 320 kbps song: a sweeping tone over pink noise (a different sweep per song), so that
# the encoder has real work in every frame.
song() {
    local length=$1 low=$2 out=$3
    sox -n -r 44100 -c 2 -b 16 "$work/pcm.wav" synth "$length" sine "$low:1760" pinknoise \
        remix 1,2 1,2v0.8 gain -6
    lame --quiet -b 320 "$work/pcm.wav" "$out"
    rm -f "$work/pcm.wav"
}

mkdir -p "$work/src"
for ((i = 0; i < songs; i++)); do
    song "$seconds" $((200 + 20 * i)) "$work/src/song$i.mp3"
done
du -sh "$work/src" | awk -v n="$songs" '{print n " songs, " $1}'

hyperfine -N --warmup 1 --runs 5 --export-json "$work/times.json" \
    --prepare "rm -rf $work/out $work/lame" \
    "$cli convert --jobs 1 --output-folder $work/out --base $work/src $(echo "$work"/src/*.mp3)" \
    "$cli convert --jobs 2 --output-folder $work/out --base $work/src $(echo "$work"/src/*.mp3)" \
    "sh -c 'mkdir -p $work/lame && ls $work/src/*.mp3 | xargs -P 2 -I{} sh -c \"lame --quiet --mp3input -V 5 -q 2 {} $work/lame/\\\$(basename {})\"'" \
    "sh -c 'mkdir -p $work/lame && ls $work/src/*.mp3 | xargs -P 1 -I{} sh -c \"lame --quiet --mp3input -V 5 -q 2 {} $work/lame/\\\$(basename {})\"'"

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
one, two, lame, lame_one = (r["mean"] for r in results)
print(f"jobs 1 {one:.2f} s, jobs 2 {two:.2f} s, lame x2 {lame:.2f} s, lame x1 {lame_one:.2f} s")
print(f"jobs 2 vs jobs 1: {one / two:.2f}x faster")
print(f"jobs 2 vs lame two at a time: {two / lame:.3f} of its time")
# What two cores give the encoder itself here: the ceiling for any converter on this machine.
print(f"lame two at a time vs one at a time: {lame_one / lame:.2f}x faster")
PY

# One worker on its own, fed one request as its parent would; GNU time reports its peak RSS.
for length in 60 600; do
    song "$length" 300 "$work/long.mp3"
    rm -rf "$work/out"
    request="{\"type\":\"convert\",\"id\":0,\"path\":\"$work/long.mp3\",\"options\":{\"encodeMode\":0,\
\"vbrQuality\":5,\"abrKbps\":192,\"algoQuality\":2,\"outputMode\":1,\"outputFolder\":\"$work/out\",\
\"keepStructure\":false,\"baseFolder\":\"$work\",\"keepBackup\":false,\"minSavingPercent\":5,\
\"preserveDate\":true}}"
    echo "$request" | /usr/bin/time -v "$cli" worker --protocol 1 2>&1 >/dev/null |
        grep -E "Maximum resident set size" | sed "s/^\s*/$length s song, worker peak RSS: /"
done
