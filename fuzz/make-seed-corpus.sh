#!/usr/bin/env bash
# Makes a small seed corpus for AnalyzeMp3Fuzz: the first few kilobytes of short files encoded
# by lame in each mode the analysis tells apart, plus tagged and resampled variants.
# usage: fuzz/make-seed-corpus.sh OUTPUT_FOLDER
set -euo pipefail
out="${1:?usage: $0 OUTPUT_FOLDER}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/s.wav" synth 0.4 pinknoise vol 0.3
sox -n -r 44100 -c 1 -b 16 "$work/m.wav" synth 0.4 sine 300 vol 0.5

n=0
encode() { # name, lame options...
    local name="$1"; shift
    lame --quiet "$@" "$work/$name.in.wav" "$work/$name.mp3" 2>/dev/null || return 0
    head -c 6000 "$work/$name.mp3" > "$out/$name.mp3"
    n=$((n + 1))
}
for recipe in "cbr128:s:-b 128" "cbr320:s:-b 320" "vbr:s:-V 2" "abr:s:--abr 160" \
            "mono:m:-m m -b 64" "mpeg2:s:--resample 22.05 -V 4" "mpeg25:s:--resample 8 -b 16" \
            "notag-cbr:s:-t -b 128" "notag-vbr:s:-t -V 5" "crc:s:-p -V 2" \
            "id3:s:--add-id3v2 --tt title --ta artist -b 128"; do
    IFS=: read -r name source options <<<"$recipe"
    cp "$work/$source.wav" "$work/$name.in.wav"
    # shellcheck disable=SC2086
    encode "$name" $options
done
# A whole tiny file with an ID3v1 tag, so that the end of the file is seen too.
lame --quiet -b 32 --resample 8 --id3v1-only --tt t "$work/m.wav" "$work/v1.mp3"
cp "$work/v1.mp3" "$out/id3v1-whole.mp3"
printf 'not an mp3 file at all\n' > "$out/text.mp3"
echo "seed corpus: $((n + 2)) files in $out"
