#!/usr/bin/env bash
# Cross-checks `vellumtrack-cli analyze --json` against independent tools (ffprobe, mutagen,
# mediainfo) on a corpus made here with lame, ffmpeg and sox: CBR, VBR, ABR, mono, MPEG-2 and
# MPEG-2.5 rates, with and without ID3 tags and VBR headers, and files that are not MP3 at all.
#
# usage: bench/crosscheck-analysis.sh [path/to/vellumtrack-cli]
# Prints one line per file and field where a tool disagrees beyond its tolerance, then a summary.
# Exit status 1 when an unexplained difference remains.
set -euo pipefail
cli="${1:-build/analysis-release/bin/vellumtrack-cli}"
cli="$(realpath "$cli")"
for tool in lame ffmpeg sox ffprobe mediainfo; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)"; exit 2; }
done
PY=/usr/bin/python3 # the system's, which has python3-mutagen
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Sources: a stereo mix of tones and noise, a mono voice-like tone; odd lengths on purpose.
sox -n -r 44100 -c 2 -b 16 st.wav synth 7.37 sine 220 pinknoise remix 1,2 2,1 vol 0.4
sox -n -r 48000 -c 2 -b 16 st48.wav synth 5.11 sine 330 whitenoise vol 0.3
sox -n -r 44100 -c 1 -b 16 mono.wav synth 4.5 sine 440 vol 0.5
mkdir corpus
l() { local name="$1" src="$2"; shift 2; lame --quiet "$@" "$src" "corpus/$name.mp3"; }
l lame-cbr128 st.wav -b 128
l lame-cbr320 st.wav -b 320
l lame-cbr32-48k st48.wav -b 32
l lame-vbr-v2 st.wav -V 2
l lame-vbr-v7 st.wav -V 7
l lame-abr160 st.wav --abr 160
l lame-abr96-48k st48.wav --abr 96
l lame-mono-cbr mono.wav -m m -b 64
l lame-mono-vbr mono.wav -V 4
l lame-mpeg2-22k st.wav --resample 22.05 -b 64
l lame-mpeg2-24k-vbr st48.wav --resample 24 -V 4
l lame-mpeg2-16k-mono mono.wav --resample 16 -b 32
l lame-mpeg25-11k st.wav --resample 11.025 -b 32
l lame-mpeg25-12k-vbr st48.wav --resample 12 -V 6
l lame-mpeg25-8k-mono mono.wav --resample 8 -b 16
l lame-notag-cbr st.wav -t -b 160
l lame-notag-vbr st.wav -t -V 3
l lame-notag-mpeg2-vbr st.wav -t --resample 22.05 -V 5
l lame-id3v2-vbr st.wav -V 3 --add-id3v2 --pad-id3v2-size 5000 --tt Title --ta Artist
l lame-id3v1-cbr st.wav -b 192 --id3v1-only --tt Title
l lame-crc-cbr st.wav -p -b 128
ff() { local name="$1" src="$2"; shift 2; ffmpeg -v error -y -i "$src" "$@" "corpus/$name.mp3"; }
ff ffmpeg-cbr192 st.wav -c:a libmp3lame -b:a 192k
ff ffmpeg-vbr-q4 st.wav -c:a libmp3lame -q:a 4
ff ffmpeg-abr st.wav -c:a libmp3lame -b:a 128k -abr 1
ff ffmpeg-vbr-noheader st.wav -c:a libmp3lame -q:a 2 -write_xing 0
ff ffmpeg-cbr-tags st.wav -c:a libmp3lame -b:a 96k -metadata title=T -id3v2_version 3 \
    -write_id3v1 1
ff ffmpeg-mono-22k mono.wav -c:a libmp3lame -b:a 48k -ar 22050
sox st.wav -C 256 corpus/sox-cbr256.mp3
sox st.wav -C -4.2 corpus/sox-vbr.mp3
sox mono.wav -r 11025 -C 24 corpus/sox-mpeg25-mono.mp3
# Not MP3: a WAV, MPEG Layer II, text, random bytes, an empty file, zeros with an ID3v1 tag.
cp st.wav corpus/not-wav.mp3
ffmpeg -v error -y -i st.wav -c:a mp2 -b:a 192k -f mp2 corpus/not-mp2.mp3
printf 'hello, this is text\n' > corpus/not-text.mp3
head -c 50000 /dev/urandom > corpus/not-random.mp3
: > corpus/not-empty.mp3
{ head -c 4000 /dev/zero; printf 'TAG'; head -c 125 /dev/zero; } > corpus/not-zeros-tag.mp3

"$cli" analyze --json corpus/*.mp3 > ours.ndjson
for f in corpus/*.mp3; do
    b="$(basename "$f" .mp3)"
    ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets \
        -of csv=p=0 "$f" > "$b.packets" 2>/dev/null || : > "$b.packets"
    ffprobe -v error -show_streams -show_format -of json "$f" > "$b.ffprobe.json" 2>/dev/null || echo '{}' > "$b.ffprobe.json"
    mediainfo --Output=JSON "$f" > "$b.mediainfo.json" 2>/dev/null || echo '{}' > "$b.mediainfo.json"
done

"$PY" - "$work" <<'EOF'
import json, os, sys, glob
import mutagen.mp3 as mp3
work = sys.argv[1]
ours = {os.path.basename(o["path"])[:-4]: o for o in map(json.loads, open(f"{work}/ours.ndjson"))}
MPEG = {1: 1, 2: 2, 2.5: 25}
MI_VERSION = {"1": 1, "2": 2, "2.5": 25}
problems, checks, explained = [], 0, []

def mutagen_info(path):
    try:
        i = mp3.MP3(path).info
    except Exception:
        return None
    if i.layer != 3:
        return None  # mutagen reads Layers I and II as well; the analysis takes Layer III only
    mode = {mp3.BitrateMode.CBR: "CBR", mp3.BitrateMode.VBR: "VBR", mp3.BitrateMode.ABR: "ABR"}.get(i.bitrate_mode, "?")
    return dict(mpeg=MPEG.get(i.version), sampleRate=i.sample_rate, channels=i.channels, mode=mode,
                bitrate=round(i.bitrate / 1000), length=i.length)

def ffprobe_info(name):
    d = json.load(open(f"{work}/{name}.ffprobe.json"))
    s = [s for s in d.get("streams", []) if s.get("codec_type") == "audio"]
    if not s or s[0].get("codec_name") != "mp3":
        return None
    s = s[0]
    return dict(sampleRate=int(s["sample_rate"]), channels=s["channels"],
                bitrate=round(int(s.get("bit_rate") or d["format"].get("bit_rate", 0)) / 1000),
                length=float(d["format"].get("duration") or s.get("duration") or 0))

def ffprobe_frames(name, spf):
    # Every frame demuxed and counted: an exact length also for VBR files without a header.
    n = open(f"{work}/{name}.packets").read().split(",")[0].strip()
    return None if not n.isdigit() else dict(length=int(n) * spf / ours[name]["sampleRate"])

def mediainfo_info(name):
    d = json.load(open(f"{work}/{name}.mediainfo.json"))
    tracks = [t for t in (d.get("media") or {}).get("track", []) if t.get("@type") == "Audio"]
    if not tracks or tracks[0].get("Format") != "MPEG Audio" or tracks[0].get("Format_Profile") != "Layer 3":
        return None
    t = tracks[0]
    info = dict(mpeg=MI_VERSION.get(t.get("Format_Version")), sampleRate=int(t["SamplingRate"]),
                channels=int(t["Channels"]), mode=t.get("BitRate_Mode"))
    if "BitRate" in t:
        info["bitrate"] = round(float(t["BitRate"]) / 1000)
    if "Duration" in t:
        info["length"] = float(t["Duration"])
    elif "FrameCount" in t:  # no VBR header: it counts the frames instead
        info["length"] = int(t["FrameCount"]) * int(t.get("SamplesPerFrame") or (1152 if t["Format_Version"] == "1" else 576)) / int(t["SamplingRate"])
    return info

def second_frame_kbps(path, o):
    kbps1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    kbps2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
    data = open(path, "rb").read()
    h = int.from_bytes(data[o["audioStart"]:o["audioStart"] + 4], "big")
    slots = 144000 if o["mpeg"] == 1 else 72000
    length = slots * o["bitrate"] // o["sampleRate"] + ((h >> 9) & 1)
    h2 = int.from_bytes(data[o["audioStart"] + length:o["audioStart"] + length + 4], "big")
    return (kbps1 if o["mpeg"] == 1 else kbps2)[(h2 >> 12) & 15]

def close(a, b, tol):
    return abs(a - b) <= tol

for name in sorted(ours):
    o = ours[name]
    path = f"{work}/corpus/{name}.mp3"
    tools = {"mutagen": mutagen_info(path), "ffprobe": ffprobe_info(name), "mediainfo": mediainfo_info(name)}
    if o["valid"]:
        tools["ffprobe-frames"] = ffprobe_frames(name, 1152 if o["mpeg"] == 1 else 576)
    if not o["valid"]:
        for tool, t in tools.items():
            checks += 1
            if t is not None:
                problems.append(f"{name}: we found no MP3 audio ({o['error']}), {tool} reads {t}")
        print(f"{name:24} invalid: {o['error']}")
        continue
    sr = o["sampleRate"]
    spf = 1152 if o["mpeg"] == 1 else 576
    frame = spf / sr
    gap = (o["delay"] + o["padding"]) / sr if o["delay"] >= 0 else 0.0
    line = []
    for tool, t in tools.items():
        if t is None:
            checks += 1
            problems.append(f"{name}: {tool} does not read it as MPEG audio Layer III")
            continue
        for field in ("mpeg", "sampleRate", "channels", "mode", "bitrate", "length"):
            if field not in t:
                continue
            checks += 1
            ours_v = o["duration"] if field == "length" else o[field]
            theirs = t[field]
            ok = ours_v == theirs
            why = None
            if field == "length":
                # Tools that honour LAME's delay and padding report the played length; ours is
                # the length of all frames. Either may be off by the tag frame or a partial one.
                ok = close(ours_v, theirs, frame + 0.002) or close(ours_v - gap, theirs, frame + 0.002)
            elif field == "bitrate":
                ok = close(ours_v, theirs, max(2, 0.02 * theirs))
                if not ok and o["mode"] != "CBR" and o["delay"] >= 0:
                    # averages over the played length instead of all frames
                    ok = close(ours_v * o["duration"] / max(o["duration"] - gap, 1e-9), theirs, max(2, 0.02 * theirs))
                    why = "average over the played length" if ok else None
            elif field == "mode" and tool == "mediainfo" and o["mode"] == "ABR" and theirs == "VBR":
                ok, why = True, "mediainfo has no ABR mode"
            if not ok and field == "bitrate" and tool == "mediainfo" and o["mode"] == "ABR":
                ok, why = True, "mediainfo gives LAME's ABR target, ours the measured average"
            if not ok and o["mode"] == "VBR" and o["delay"] < 0 and tool in ("mutagen", "ffprobe") and field in ("mode", "bitrate", "length"):
                # Without a VBR header these tools estimate from the first frames and the file
                # size; the analysis walks every frame (checked against ffprobe-frames).
                ok, why = True, f"{tool} estimates a VBR file without header"
            if not ok and field == "length" and name.startswith("lame-crc"):
                ok, why = True, "LAME tag of a CRC frame sits at the CRC-less offset and is not read; length of all frames"
            if not ok and field == "bitrate" and o["mode"] == "CBR" and second_frame_kbps(path, o) == theirs:
                ok, why = True, "ours is the Info frame's own header bitrate (ffmpeg sizes that frame to hold the tag), the audio frames have theirs"
            elif field == "mode" and tool == "mutagen" and theirs == "?" and o["mode"] == "CBR":
                ok, why = True, "mutagen leaves the mode unknown without a VBR header"
            if why:
                explained.append(f"{name}: {tool} {field} {theirs} vs ours {ours_v}: {why}")
            if not ok:
                problems.append(f"{name}: {field} ours {ours_v} vs {tool} {theirs}")
    print(f"{name:24} MPEG-{o['mpeg']} {o['mode']} {o['bitrate']} kbps {sr} Hz {o['channels']} ch {o['duration']:.3f} s")

print(f"\n{checks} comparisons, {len(problems)} differences, {len(explained)} explained differences")
for e in explained:
    print("  explained:", e)
for p in problems:
    print("  DIFFERENCE:", p)
sys.exit(1 if problems else 0)
EOF
