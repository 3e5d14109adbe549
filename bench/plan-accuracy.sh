#!/usr/bin/env bash
# How close the plan's predictions come to the real conversion, and what planning costs beside
# converting, in one run over a varied set of songs made with sox and lame: speech-like, a solo
# plucked instrument, dense rock-like and electronic-like mixes, noise, mono, 48 kHz and
# 22.05 kHz, each two to four minutes of sections that differ (quiet intro, dense body, a break).
#
#   bench/plan-accuracy.sh [path/to/vellumtrack-cli] [extra plan/convert options, e.g. --abr 192]
#
# Goals: the predicted total within 5 % of the total after converting, the median of the files'
# errors within 8 %, none beyond 25 %, and planning at most 15 % of the time converting takes
# (both with one job, on an empty cache). Needs sox, lame and python3. Build first:
#   cmake -S . -B build/convert-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_UI=OFF
#   cmake --build build/convert-release --target vellumtrack-cli
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/convert-release/bin/vellumtrack-cli}
shift || true
extra=("$@")
[[ -x $cli ]] || { echo "no program at $cli" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-plan-XXXXXX")
trap 'rm -rf "$work"' EXIT
lib=$work/lib
mkdir -p "$lib" "$work/out" "$work/parts"

# One section of rate Hz and channels: seconds of what sox synthesises from the effects given.
section() {
    local out=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    sox -q -n -r "$rate" -c "$channels" -b 16 "$out" synth "$seconds" "$@"
}

# The sections in order, joined into one song and encoded by lame with its options.
song() {
    local name=$1
    shift
    local lameopts=() parts=()
    while [[ $1 != -- ]]; do lameopts+=("$1"); shift; done
    shift
    parts=("$@")
    sox -q "${parts[@]}" "$work/song.wav"
    lame --quiet "${lameopts[@]}" "$work/song.wav" "$lib/$name"
    rm -f "$work/song.wav" "${parts[@]}"
}

p=$work/parts
# Speech: band-limited noise in syllables, with pauses.
section "$p/s1.wav" 44100 1 50 pinknoise sinc 200-3500 tremolo 4 95 gain -8
section "$p/s2.wav" 44100 1 6 sine 1 gain -60
section "$p/s3.wav" 44100 1 70 brownnoise sinc 150-3000 tremolo 3 90 gain -6
song speech.mp3 -b 192 -m m -- "$p/s1.wav" "$p/s2.wav" "$p/s3.wav"

# A solo plucked instrument: notes of a scale, repeated, soft then loud.
for note in A3 C4 E4 G4 A4 C5 E5 D5; do
    section "$p/n-$note.wav" 44100 2 0.45 pluck "$note" gain -10
done
sox -q "$p"/n-*.wav "$p/phrase.wav"
sox -q "$p/phrase.wav" "$p/soft.wav" repeat 25 gain -8
sox -q "$p/phrase.wav" "$p/loud.wav" repeat 25
song solo.mp3 -b 320 -- "$p/soft.wav" "$p/loud.wav"
rm -f "$p"/n-*.wav "$p/phrase.wav"

# Rock-like: a quiet intro, then square and saw tones over pink noise, overdriven and compressed.
section "$p/r1.wav" 44100 2 20 sine 220 sine 330 gain -18
section "$p/r2.wav" 44100 2 120 square 82 sawtooth 165 pinknoise overdrive 10 compand 0.05,0.2 6:-40,-20,-10 -6 gain -4
section "$p/r3.wav" 44100 2 60 sawtooth 110:880 pinknoise tremolo 6 60 gain -6
song rock.mp3 -b 320 -- "$p/r1.wav" "$p/r2.wav" "$p/r3.wav"

# Electronic-like at 48 kHz: a pulsing bass and sweeps, a break, the drop.
section "$p/e1.wav" 48000 2 60 square 55 sine 440:1760 tremolo 2 80 gain -8
section "$p/e2.wav" 48000 2 15 sine 880 gain -20
section "$p/e3.wav" 48000 2 90 sawtooth 55 whitenoise sine 3000:200 tremolo 8 70 gain -6
song electronic48.mp3 -b 320 -- "$p/e1.wav" "$p/e2.wav" "$p/e3.wav"

# Noise: the encoder's worst case.
section "$p/w1.wav" 44100 2 150 whitenoise gain -3
song noise.mp3 -b 320 -- "$p/w1.wav"

# Mono: a chord that swells and fades.
section "$p/m1.wav" 44100 1 90 sine 262 sine 330 sine 392 tremolo 0.5 60 gain -10
section "$p/m2.wav" 44100 1 90 sine 196 sine 247 pinknoise tremolo 1 40 gain -12
song mono.mp3 -b 256 -m m -- "$p/m1.wav" "$p/m2.wav"

# 22.05 kHz: a voice-like band over a hum (MPEG-2 allows 160 kbps at most).
section "$p/v1.wav" 22050 2 100 pinknoise sine 60 sinc 300-3000 tremolo 5 90 gain -8
section "$p/v2.wav" 22050 2 60 brownnoise tremolo 2 70 gain -10
song voice22.mp3 -b 160 -- "$p/v1.wav" "$p/v2.wav"

config=$work/vt.cfg
echo '{"scan":{"minBitrate":32}}' > "$config"
ls -l "$lib"/*.mp3 | awk '{s+=$5} END {print NR " songs, " s " bytes"}'

now() { date +%s.%N; }
t0=$(now)
"$cli" plan --json --jobs 1 --config "$config" "${extra[@]}" "$lib" > "$work/plan.json" 2> "$work/plan.log"
t1=$(now)
"$cli" convert --jobs 1 "${extra[@]}" --output-folder "$work/out" --base "$lib" "$lib"/*.mp3 > "$work/convert.log"
t2=$(now)
grep -h "Planned" "$work/plan.log" || true

python3 - "$work" "$t0" "$t1" "$t2" <<'PY'
import json, os, statistics, sys
work, t0, t1, t2 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rows, summary = [], None
for line in open(os.path.join(work, "plan.json")):
    item = json.loads(line)
    if item.get("summary"):
        summary = item
        continue
    name = os.path.basename(item["path"])
    real = os.path.getsize(os.path.join(work, "out", name))
    rows.append((name, item["size"], item["predictedSize"], real, item["predictedSeconds"]))
errors = []
print(f"{'song':16} {'source':>10} {'predicted':>10} {'real':>10} {'error':>8}")
for name, size, predicted, real, seconds in rows:
    error = (predicted - real) * 100.0 / real
    errors.append(abs(error))
    print(f"{name:16} {size:10d} {predicted:10d} {real:10d} {error:+7.2f}%")
predicted = sum(r[2] for r in rows)
real = sum(r[3] for r in rows)
planning, converting = t1 - t0, t2 - t1
print(f"total: predicted {predicted}, real {real}, error {(predicted - real) * 100.0 / real:+.2f}%")
print(f"per file: median {statistics.median(errors):.2f}%, max {max(errors):.2f}%")
print(f"time: planning {planning:.2f} s, converting {converting:.2f} s, "
      f"ratio {planning * 100.0 / converting:.1f}%")
print(f"predicted converting time (one job): {summary['predictedSeconds']:.1f} s")
PY
