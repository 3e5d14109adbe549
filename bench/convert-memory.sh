#!/usr/bin/env bash
# Peak memory of one conversion (`convert --jobs 1`, in the command's own process) against the
# length of the file: a three-minute song; the same song followed by zeros up to 1 GiB; the song
# behind an ID3v2 tag of 250 MB; the song before a 48 MB APE tag; and a mix of the song's frames
# repeated for an hour (real audio all the way). Memory must stay flat in the file's length: the
# goal is at most 1.2 times the song's peak for every other file. Each result is checked (exit
# status, the tags' bytes), and the generated files are deleted at the end.
#
#   bench/convert-memory.sh [path/to/vellumtrack-cli] [copies of the song in the mix]
#
# Needs lame, sox, python3 and GNU time; about 2.5 GB of free disk (the zeros and the tag's padding
# are sparse in the sources, not in the results). Build first:
#   cmake --preset release && cmake --build --preset release
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/release/bin/vellumtrack-cli}
copies=${2:-20}
[[ -x $cli ]] || { echo "no program at $cli" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A stereo 320 kbps song of three minutes: a sweeping tone over pink noise, so that the encoder
# has real work in every frame.
sox -n -r 44100 -c 2 -b 16 "$work/pcm.wav" synth 180 sine 220:1760 pinknoise \
    remix 1,2 1,2v0.8 gain -6
lame --quiet -b 320 "$work/pcm.wav" "$work/song.mp3"
rm -f "$work/pcm.wav"

# The song followed by zeros up to 1 GiB (a hole in the file: the zeros cost no disk).
cp "$work/song.mp3" "$work/zeros.mp3"
truncate -s 1G "$work/zeros.mp3"

# The other files, written piece by piece so that the script itself stays small.
python3 - "$work" "$copies" <<'PY'
import os, sys
work, copies = sys.argv[1], int(sys.argv[2])
song = open(os.path.join(work, "song.mp3"), "rb").read()

def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

# An ID3v2.4 tag of 250 MB: a title frame, then padding (a hole), then the song.
body = 250_000_000
title = b"\x03" + "a very long tag".encode()
frame = b"TIT2" + synchsafe(len(title)) + b"\x00\x00" + title
with open(os.path.join(work, "id3v2.mp3"), "wb") as out:
    out.write(b"ID3\x04\x00\x00" + synchsafe(body) + frame)
    out.truncate(10 + body)
    out.seek(10 + body)
    out.write(song)

# The song, then an APEv2 tag (header, items, footer) holding a 48 MB picture.
def ape(items):
    area = b"".join(len(v).to_bytes(4, "little") + b"\0\0\0\0" + k.encode() + b"\0" + v
                    for k, v in items)
    def frame(flags):
        return (b"APETAGEX" + (2000).to_bytes(4, "little") + (len(area) + 32).to_bytes(4, "little")
                + len(items).to_bytes(4, "little") + flags.to_bytes(4, "little") + bytes(8))
    return frame(0xA0000000), area, frame(0x80000000)
picture = bytes(range(256)) * (48 * 4096)
with open(os.path.join(work, "ape.mp3"), "wb") as out:
    out.write(song)
    for part in ape([("Title", b"a song"), ("Cover Art (Front)", b"cover.jpg\0" + picture)]):
        out.write(part)

# A mix: the song's frames, copies times over; the later copies without the song's first frame,
# which holds its LAME tag, so that every frame but the first carries audio.
rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
first = 144000 * rates[song[2] >> 4] // 44100 + ((song[2] >> 1) & 1)
with open(os.path.join(work, "mix.mp3"), "wb") as out:
    out.write(song)
    for _ in range(copies - 1):
        out.write(song[first:])
PY

# name, file, expected bytes at the head and tail of the result (copied tags)
names=(song zeros id3v2 ape mix)
labels=("3-minute song" "song + zeros to 1 GiB" "song behind a 250 MB ID3v2 tag"
        "song before a 48 MB APE tag" "mix of $copies copies of the song")
head_bytes=(0 0 250000010 0 0)
declare -A peak seconds size
for k in "${!names[@]}"; do
    name=${names[$k]}
    rm -rf "$work/out"
    if ! /usr/bin/time -f "%M %e" -o "$work/time.txt" \
        "$cli" convert --jobs 1 --output-folder "$work/out" "$work/$name.mp3" >"$work/log.txt" 2>&1; then
        cat "$work/log.txt" >&2
        echo "converting $name failed" >&2
        exit 1
    fi
    read -r peak[$name] seconds[$name] <"$work/time.txt"
    size[$name]=$(stat -c %s "$work/$name.mp3")
    result="$work/out/$name.mp3"
    if ((head_bytes[k] > 0)); then
        cmp -n "${head_bytes[$k]}" "$work/$name.mp3" "$result" >/dev/null ||
            { echo "$name: the ID3v2 tag was not copied exactly" >&2; exit 1; }
    fi
    if [[ $name == ape ]]; then
        tail=$((size[ape] - $(stat -c %s "$work/song.mp3")))
        cmp <(tail -c "$tail" "$work/ape.mp3") <(tail -c "$tail" "$result") >/dev/null ||
            { echo "ape: the APE tag was not copied exactly" >&2; exit 1; }
    fi
    rm -rf "$work/out"
done

status=0
for k in "${!names[@]}"; do
    name=${names[$k]}
    ratio=$(python3 -c "print(f'{${peak[$name]} / ${peak[song]}:.2f}')")
    verdict=""
    if [[ $name != song ]]; then
        if python3 -c "import sys; sys.exit(0 if ${peak[$name]} <= 1.2 * ${peak[song]} else 1)"; then
            verdict="  (goal: at most 1.2x, met)"
        else
            verdict="  (goal: at most 1.2x, MISSED)"
            status=1
        fi
    fi
    printf '%-36s %10s bytes  peak RSS %8s KiB  %7s s  %sx the song%s\n' "${labels[$k]}" \
        "${size[$name]}" "${peak[$name]}" "${seconds[$name]}" "$ratio" "$verdict"
done
exit $status
