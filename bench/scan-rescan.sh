#!/usr/bin/env bash
# A warm rescan of a 10,000-file tree whose every file is cached, timed side by side with a plain
# `find` that reads the same sizes and times, plus the rescan's peak memory.
#
#   bench/scan-rescan.sh [path/to/vellumtrack-cli] [file count]
#
# Needs hyperfine, lame, python3 and GNU time. Build first:
#   cmake -S . -B build/scan-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCH=ON
#   cmake --build build/scan-release --target vellumtrack-cli
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/scan-release/bin/vellumtrack-cli}
count=${2:-10000}
[[ -x $cli ]] || { echo "no program at $cli" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-rescan-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree

# One short real MP3, written into 100 files per folder.
head -c 176400 /dev/zero | lame --quiet -r -s 44.1 --bitwidth 16 -b 320 - "$work/one.mp3" 2>/dev/null
python3 - "$work/one.mp3" "$tree" "$count" <<'PY'
import os, sys
one, tree, count = open(sys.argv[1], "rb").read(), sys.argv[2], int(sys.argv[3])
for i in range(count):
    folder = f"{tree}/artist{i // 1000}/album{i // 100}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/{i % 100 + 1} - track title.mp3", "wb") as f:
        f.write(one)
PY
find "$tree" -name '*.mp3' | wc -l | xargs echo "files:"

# The first scan analyses every file and fills the cache; the timed runs then read none.
config=$work/vt.cfg
"$cli" scan --config "$config" "$tree" | tail -n 2
"$cli" scan --config "$config" "$tree" | sed -n 2p

hyperfine -N --warmup 3 --runs 20 --export-json "$work/times.json" \
    "find $tree -name *.mp3 -printf '%s %T@\n'" \
    "$cli scan --config $config $tree"

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
find, scan = results[0]["mean"], results[1]["mean"]
print(f"find {find * 1000:.1f} ms, rescan {scan * 1000:.1f} ms, ratio {scan / find:.2f}")
PY

/usr/bin/time -v "$cli" scan --config "$config" "$tree" 2>&1 >/dev/null |
    grep -E "Maximum resident set size" | sed 's/^\s*/rescan peak RSS: /'
