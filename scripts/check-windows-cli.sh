#!/usr/bin/env bash
# End-to-end check of the Windows command line under wine against the Linux build:
#  1. `analyze --json` over a corpus made here gives the same results (paths aside);
#  2. `convert` with the cross-built LAME DLL beside the program writes results that the Linux
#     build analyses like its own results of the same sources: same mode, sample rate, channels
#     and length, the same number of decoded samples, sizes within 1 %.
# Needs the windows preset built, and a Linux vellumtrack-cli (LINUX_CLI, default: the ci build).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
win_cli="$root/build/windows/bin/vellumtrack-cli.exe"
linux_cli="${LINUX_CLI:-$root/build/ci/bin/vellumtrack-cli}"
if [ ! -x "$linux_cli" ]; then
    cmake --preset dev >/dev/null && cmake --build --preset dev --target vellumtrack-cli >/dev/null
    linux_cli="$root/build/dev/bin/vellumtrack-cli"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
wine() { "$root/scripts/wine-run.sh" "$@"; }
# A Linux path as the Windows program sees it: wine maps the whole file system to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The corpus: LAME's modes, the MPEG versions, a CRC-protected stream, tags, a name with spaces and
# accents, a text file and a file cut short.
mkdir -p "$work/corpus"
sox -n -r 44100 -c 2 -b 16 "$work/stereo.wav" synth 4 sine 440 sine 660 vol 0.5
sox -n -r 22050 -c 1 -b 16 "$work/mono22.wav" synth 3 sine 330 vol 0.5
sox -n -r 8000 -c 1 -b 16 "$work/mono8.wav" synth 3 sine 220 vol 0.5
enc() { lame --quiet "$@"; }
enc -b 320 "$work/stereo.wav" "$work/corpus/cbr320.mp3"
enc -V 2 --tt "Título" --ta "Artist" --add-id3v2 "$work/stereo.wav" "$work/corpus/vbr v2 é.mp3"
enc --abr 160 --id3v1-only --tt "old tag" "$work/stereo.wav" "$work/corpus/abr160.mp3"
enc -b 64 -p "$work/mono22.wav" "$work/corpus/mpeg2 crc.mp3"
enc -V 5 "$work/mono8.wav" "$work/corpus/mpeg25.mp3"
enc -b 256 -t "$work/stereo.wav" "$work/corpus/no-tag.mp3"
head -c 20000 "$work/corpus/cbr320.mp3" >"$work/corpus/cut short.mp3"
echo "just some text" >"$work/corpus/notes.mp3"

mapfile -t files < <(find "$work/corpus" -type f | sort)
winfiles=()
for f in "${files[@]}"; do winfiles+=("$(winpath "$f")"); done

# 1. The same analysis, key by key, once the path is taken out.
strip_path() { sed -E 's/^\{"path":"[^"]*",/{/'; }
"$linux_cli" analyze --json "${files[@]}" | strip_path >"$work/linux.jsonl"
wine "$win_cli" analyze --json "${winfiles[@]}" | tr -d '\r' | strip_path >"$work/windows.jsonl"
if diff -u "$work/linux.jsonl" "$work/windows.jsonl"; then
    echo "ok: analyze --json gives the same $(wc -l <"$work/linux.jsonl") results on both systems"
else
    fail "analyze --json differs"
fi

# 2. The same conversion: into an output folder each, VBR V5 (the default) and ABR 128, and in two
# worker processes of the command (started with CreateProcessW on Windows).
for mode in "--vbr 5" "--abr 128" "--vbr 5 --jobs 2"; do
    tag="${mode// /}"
    mkdir -p "$work/out-linux$tag" "$work/out-windows$tag"
    sources=("$work/corpus/cbr320.mp3" "$work/corpus/vbr v2 é.mp3" "$work/corpus/mpeg2 crc.mp3")
    winsources=()
    for f in "${sources[@]}"; do winsources+=("$(winpath "$f")"); done
    # shellcheck disable=SC2086
    "$linux_cli" convert $mode --output-folder "$work/out-linux$tag" "${sources[@]}" >/dev/null
    # shellcheck disable=SC2086
    if ! wine "$win_cli" convert $mode --output-folder "$(winpath "$work/out-windows$tag")" \
        "${winsources[@]}" >"$work/windows-convert.log" 2>&1; then
        cat "$work/windows-convert.log"
        fail "convert $mode under wine"
        continue
    fi
    for f in "${sources[@]}"; do
        name="$(basename "$f")"
        a="$work/out-linux$tag/$name"
        b="$work/out-windows$tag/$name"
        if [ ! -f "$b" ]; then
            fail "convert $mode wrote no $name under wine"
            continue
        fi
        keys='"mode","sampleRate","channels","duration","mpeg","id3v2","id3v1","delay","padding"'
        pick() { "$linux_cli" analyze --json "$1" | python3 -c "
import json, sys
info = json.loads(sys.stdin.read())
print({k: info[k] for k in [$keys]})"; }
        samples() { ffmpeg -v error -i "$1" -f s16le - | wc -c; }
        size_a=$(stat -c %s "$a")
        size_b=$(stat -c %s "$b")
        if [ "$(pick "$a")" != "$(pick "$b")" ]; then
            fail "convert $mode $name: $(pick "$a") on Linux, $(pick "$b") on Windows"
        elif [ "$(samples "$a")" != "$(samples "$b")" ]; then
            fail "convert $mode $name: decoded lengths differ"
        elif [ $((size_a > size_b ? size_a - size_b : size_b - size_a)) -gt $((size_a / 100)) ]; then
            fail "convert $mode $name: $size_a bytes on Linux, $size_b on Windows"
        else
            echo "ok: convert $mode $name ($size_a and $size_b bytes, $(pick "$a"))"
        fi
    done
done

# 3. In place, with a backup, in two workers: each song is replaced by its conversion, the backup
# holds the original byte for byte, and nothing is left beside them. A read-only song (no write
# bit on Linux is the read-only attribute under wine) is left as it is.
mkdir -p "$work/inplace"
cp "$work/corpus/cbr320.mp3" "$work/corpus/vbr v2 é.mp3" "$work/corpus/mpeg2 crc.mp3" "$work/inplace/"
cp "$work/corpus/no-tag.mp3" "$work/inplace/read-only.mp3"
chmod a-w "$work/inplace/read-only.mp3"
cp -r "$work/inplace" "$work/originals"
wininplace=()
for f in "$work/inplace"/*.mp3; do wininplace+=("$(winpath "$f")"); done
wine "$win_cli" convert --vbr 5 --backup --jobs 2 "${wininplace[@]}" >"$work/inplace.log" 2>&1 || true
for name in "cbr320.mp3" "vbr v2 é.mp3" "mpeg2 crc.mp3"; do
    mode="$("$linux_cli" analyze --json "$work/inplace/$name" | python3 -c "
import json, sys
print(json.loads(sys.stdin.read())['mode'])")"
    if [ "$mode" != VBR ]; then
        cat "$work/inplace.log"
        fail "convert in place under wine left $name as $mode"
    elif ! cmp -s "$work/originals/$name" "$work/inplace/$name.bak"; then
        fail "convert in place under wine: $name.bak is not the original"
    else
        echo "ok: convert in place with a backup: $name replaced, its backup the original"
    fi
done
if ! cmp -s "$work/originals/read-only.mp3" "$work/inplace/read-only.mp3" ||
    [ -e "$work/inplace/read-only.mp3.bak" ] || ! grep -q "read-only file" "$work/inplace.log"; then
    cat "$work/inplace.log"
    fail "convert in place under wine changed a read-only song"
else
    echo "ok: convert in place leaves a read-only song as it is"
fi
leftovers="$(find "$work/inplace" -name '*.~old' -o -name '.vt*' | wc -l)"
if [ "$leftovers" -ne 0 ]; then
    fail "convert in place under wine left $leftovers working files behind"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures Windows end-to-end checks failed"
    exit 1
fi
echo "Windows end-to-end checks passed"
