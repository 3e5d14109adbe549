#!/usr/bin/env bash
# A second mirror run over an unchanged 10,000-file library (songs below the minimum bitrate,
# which the mirror copies, and a cover per album), timed side by side with a warm `scan` of the
# same library; the ratio of the two is printed last.
#
#   bench/mirror-second-run.sh [path/to/vellumtrack-cli] [file count]
#
# Needs hyperfine, lame and python3. Build first:
#   cmake -S . -B build/scan-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCH=ON
#   cmake --build build/scan-release --target vellumtrack-cli
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/scan-release/bin/vellumtrack-cli}
count=${2:-10000}
[[ -x $cli ]] || { echo "no program at $cli" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-mirror-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/library
out=$work/phone

# One short real MP3 of 128 kbps; 99 songs and a cover per album folder.
head -c 176400 /dev/zero | lame --quiet -r -s 44.1 --bitwidth 16 -b 128 - "$work/one.mp3" 2>/dev/null
python3 - "$work/one.mp3" "$tree" "$count" <<'PY'
import os, sys
one, tree, count = open(sys.argv[1], "rb").read(), sys.argv[2], int(sys.argv[3])
for i in range(count):
    folder = f"{tree}/artist{i // 1000}/album{i // 100}"
    os.makedirs(folder, exist_ok=True)
    name = "cover.jpg" if i % 100 == 0 else f"{i % 100:02d} - track title.mp3"
    with open(f"{folder}/{name}", "wb") as f:
        f.write(one)
PY
find "$tree" -type f | wc -l | xargs echo "files:"

# The first scan fills the cache and the first mirror run writes every file; the timed runs
# then find nothing to do.
config=$work/vt.cfg
"$cli" scan --config "$config" "$tree" | tail -n 1
"$cli" mirror --config "$config" "$tree" "$out" | tail -n 1
"$cli" mirror --config "$config" "$tree" "$out" | tail -n 1

hyperfine -N --warmup 3 --runs 20 --export-json "$work/times.json" \
    "$cli scan --config $config $tree" \
    "$cli mirror --config $config $tree $out"

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
# Medians: one run slowed by another process on the machine must not move the figure.
scan, mirror = results[0]["median"], results[1]["median"]
print(f"median warm scan {scan * 1000:.1f} ms, second mirror run {mirror * 1000:.1f} ms, "
      f"ratio {mirror / scan:.2f}")
PY
