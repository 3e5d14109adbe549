#!/usr/bin/env bash
# Converting one song, timed side by side with the `lame` command doing the same work
# (`lame --mp3input -V 5 -q 2`, the program's default settings); the same song with 8 MB of zero
# bytes inside its audio (skipped by the frame walk, which must stay linear: at most 1.2 times
# the time of the song without them); optionally a second build of the program (an earlier
# version) in the same run; and the peak memory of one conversion for a short and a long file,
# which must not grow with the length.
#
#   bench/convert-speed.sh [path/to/vellumtrack-cli] [seconds of the timed song] [earlier cli]
#
# Needs hyperfine, lame, sox, python3 and GNU time. Build first:
#   cmake -S . -B build/convert-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_UI=OFF
#   cmake --build build/convert-release --target vellumtrack-cli
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/convert-release/bin/vellumtrack-cli}
seconds=${2:-180}
earlier=${3:-}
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

# The song with 8 MB of zeros between two of its frames, halfway through.
python3 - "$work/song.mp3" "$work/zeros.mp3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
offset = 0
while offset < len(data) // 2:  # MPEG-1 44.1 kHz frames, as lame wrote them
    header = data[offset:offset + 4]
    offset += 144000 * rates[header[2] >> 4] // 44100 + ((header[2] >> 1) & 1)
open(sys.argv[2], "wb").write(data[:offset] + bytes(8 << 20) + data[offset:])
PY

commands=("lame --quiet --mp3input -V 5 -q 2 $work/song.mp3 $work/lame.mp3"
          "$cli convert --output-folder $work/out $work/song.mp3"
          "$cli convert --output-folder $work/out $work/zeros.mp3")
if [[ -n $earlier ]]; then
    commands+=("$earlier convert --output-folder $work/out $work/song.mp3")
fi
hyperfine -N --warmup 1 --runs 15 --export-json "$work/times.json" \
    --prepare "rm -rf $work/out $work/lame.mp3" "${commands[@]}"

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
names = ["lame", "convert", "convert with 8 MB of zeros", "earlier convert"]
# CPU time is steadier than wall time on a machine that does other work meanwhile.
for kind, get in (("wall", lambda r: r["mean"]), ("cpu", lambda r: r["user"] + r["system"])):
    times = [get(r) for r in results]
    print(f"{kind}: " + ", ".join(f"{n} {t:.3f} s" for n, t in zip(names, times)))
    print(f"{kind}: convert / lame {times[1] / times[0]:.3f}, "
          f"with zeros / without {times[2] / times[1]:.3f}" +
          (f", earlier convert / lame {times[3] / times[0]:.3f}" if len(times) > 3 else ""))
PY

for length in 60 600; do
    song "$length" "$work/long.mp3"
    rm -rf "$work/out"
    /usr/bin/time -v "$cli" convert --output-folder "$work/out" "$work/long.mp3" 2>&1 >/dev/null |
        grep -E "Maximum resident set size" | sed "s/^\s*/$length s song, peak RSS: /"
done
