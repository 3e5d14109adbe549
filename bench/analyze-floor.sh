#!/usr/bin/env bash
# `vellumtrack-cli analyze --json` over 2,640 files (VBR with a Xing header, CBR with an Info
# header, CBR without one) against the I/O floor of the same opens and reads (bench/IoFloor.cpp),
# both as whole processes through `find | xargs`, page cache warm; then the first scan of a
# 10,000-file folder (empty cache) against `analyze` over the same files.
#
#   bench/analyze-floor.sh [build folder]
#
# Needs hyperfine, lame and python3. Build first:
#   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_UI=OFF \
#         -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=ON
#   cmake --build build/rel --target vellumtrack-cli io-floor
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/rel}
cli=$build/bin/vellumtrack-cli
floor=$build/bench/io-floor
for program in "$cli" "$floor"; do
    [[ -x $program ]] || { echo "no program at $program" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-analyze-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Three kinds of song, 4 s each (longer than the 128 KB search window), in folders of 100 files.
seconds=6
head -c $((44100 * 4 * seconds)) /dev/urandom >"$work/noise.raw"
lame --quiet -r -s 44.1 --bitwidth 16 -V 2 "$work/noise.raw" "$work/vbr.mp3" 2>/dev/null
lame --quiet -r -s 44.1 --bitwidth 16 -b 320 "$work/noise.raw" "$work/cbr-info.mp3" 2>/dev/null
lame --quiet -r -s 44.1 --bitwidth 16 -b 256 -t "$work/noise.raw" "$work/cbr-bare.mp3" 2>/dev/null
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
kinds = [open(f"{work}/{name}.mp3", "rb").read() for name in ("vbr", "cbr-info", "cbr-bare")]
def tree(name, count):
    for i in range(count):
        folder = f"{work}/{name}/artist{i // 1000}/album{i // 100}"
        os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/{i % 100 + 1:03} - track title.mp3", "wb") as f:
            f.write(kinds[i % 3])
tree("t2640", 2640)
tree("t10000", 10000)
PY
small=$work/t2640
large=$work/t10000
echo "files: $(find "$small" -name '*.mp3' | wc -l) and $(find "$large" -name '*.mp3' | wc -l)"

hyperfine --warmup 3 --runs 20 --export-json "$work/analyze.json" \
    "find $small -name '*.mp3' -print0 | xargs -0 $floor >/dev/null" \
    "find $small -name '*.mp3' -print0 | xargs -0 $cli analyze --json >/dev/null"

config=$work/vt.cfg
cache=$work/vt.cache.ndjson
hyperfine --warmup 2 --runs 10 --export-json "$work/scan.json" \
    --prepare "rm -f $cache" \
    "find $large -name '*.mp3' -print0 | xargs -0 $cli analyze --json >/dev/null" \
    "$cli scan --config $config $large >/dev/null"

python3 - "$work/analyze.json" "$work/scan.json" <<'PY'
import json, sys
def means(path):
    return [r["mean"] for r in json.load(open(path))["results"]]
floor, analyze = means(sys.argv[1])
analyze_all, scan = means(sys.argv[2])
print(f"analyze {analyze * 1000:.1f} ms vs I/O floor {floor * 1000:.1f} ms: {analyze / floor:.2f}x")
print(f"first scan {scan * 1000:.1f} ms vs analyze {analyze_all * 1000:.1f} ms: "
      f"{scan / analyze_all:.2f}x")
PY
