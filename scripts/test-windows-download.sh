#!/usr/bin/env bash
# Tests the Windows download as a user gets it: unpacks Vellumtrack-<version>-win64.zip into a
# fresh folder and starts vellumtrack.exe under Xvfb and wine with a folder of MP3 files as its
# argument. The program must write its configuration beside itself, scan the folder, save the scan
# cache with every file in it, and end with status 0 when closed through its File menu. Then
# vellumtrack-cli.exe from the same folder converts one file with the bundled LAME DLL.
# The screenshot of the window is kept as build/windows/wine-window.png for a person to look at.
#
#   scripts/test-windows-download.sh [BUILD_DIR]      (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$(realpath "${1:-build/windows}")"
wine="$root/scripts/wine-run.sh"
shopt -s nullglob
zips=("$build"/Vellumtrack-*-win64.zip)
if [ ${#zips[@]} -ne 1 ]; then
    echo "FAIL: expected one Vellumtrack-*-win64.zip in $build (run cpack there first)" >&2
    exit 1
fi
zip="${zips[0]}"
name="$(basename "$zip" .zip)"

# A wine prefix of the window's own, apart from the one the console tests share: wine binds a
# prefix's desktop to the display of the first program that starts in it, and a desktop made
# there without a display (by the console tests) would never show the window on Xvfb, or would
# report a 1024 x 768 screen. Whatever a stopped run left in it is ended first.
export WINEPREFIX="$build/wineprefix-window"
wineserver=/usr/lib/wine/wineserver
if [ ! -x "$wineserver" ]; then wineserver="$(command -v wineserver)"; fi
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true

work="$(mktemp -d "$build/download-test.XXXXXX")"
pids=()
cleanup() {
    # The prefix's programs end before their display does.
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# The Windows form of a path on this machine: wine shows the root of the file system as drive Z:.
winpath() { local p="$1"; echo "Z:${p//\//\\}"; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds="$1"
    shift
    for _ in $(seq $((seconds * 4))); do
        if "$@"; then return 0; fi
        sleep 0.25
    done
    return 1
}

(cd "$work" && cmake -E tar xf "$zip")
app="$work/$name"
[ -f "$app/vellumtrack.exe" ] || fail "the ZIP has no $name/vellumtrack.exe"
# README.txt names the licence text of each thing in the folder: every one it names is there, and
# every one there is named.
named="$(grep -o 'licenses\\[A-Za-z0-9.-]*\.txt' "$app/README.txt" | sed 's/^licenses\\//' | sort -u)"
shipped="$(ls "$app/licenses" | sort)"
[ -n "$named" ] && [ "$named" = "$shipped" ] ||
    fail "README.txt names the licence texts $(tr "\n" " " <<<"$named")but the folder" \
        "holds $(tr "\n" " " <<<"$shipped")"

# A small library: high and low bitrates, a subfolder, a name beyond ASCII.
songs="$work/songs"
mkdir -p "$songs/Artist/Album" "$songs/Café"
tone() { # file bitrate seconds frequency
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=$4:duration=$3:sample_rate=44100" \
        -ac 2 -c:a libmp3lame -b:a "$2" "$1"
}
tone "$songs/one.mp3" 320k 4 440
tone "$songs/two.mp3" 128k 3 550
tone "$songs/Artist/Album/01 Intro.mp3" 256k 3 660
tone "$songs/Café/Chanson à deux.mp3" 320k 5 330
song_count=4

start=$SECONDS
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

window=""
app_pid=""
find_window() { window="$(xdotool search --onlyvisible --name 'Vellumtrack$' 2>/dev/null | head -n1)"; [ -n "$window" ]; }
# Starts the window on a folder and waits for it to show.
start_window() { # folder
    "$wine" "$app/vellumtrack.exe" "$1" &
    app_pid=$!
    pids+=($app_pid)
    wait_for 120 find_window || fail "no Vellumtrack window after 120 s"
    echo "window shown after $((SECONDS - start)) s"
}
# The window's left edge and width on the screen: the top is the frame's plus wine's caption.
check_geometry() { # left width
    local info left width
    info="$(xwininfo -id "$window")"
    left="$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")"
    width="$(sed -n 's/^ *Width: *//p' <<<"$info")"
    [ "$left" = "$1" ] && [ "$width" = "$2" ] ||
        fail "the window is at x $left, $width wide; expected x $1, $2 wide"
}
# A click in the window first, since without a window manager only that makes wine activate it;
# then the keys, and the window must end with status 0.
close_window() { # x y keys...
    local x="$1" y="$2" status=0
    shift 2
    xdotool windowfocus --sync "$window"
    xdotool mousemove --window "$window" "$x" "$y" click 1
    for key in "$@"; do
        sleep 0.5
        xdotool key "$key"
    done
    wait "$app_pid" || status=$?
    echo "window closed after $((SECONDS - start)) s with status $status"
    [ "$status" -eq 0 ] || fail "vellumtrack.exe ended with status $status"
}

start_window "$(winpath "$songs")"
# wine hands the window's icon (the program's icon resource) to the X server.
xprop -id "$window" _NET_WM_ICON | grep -q "Icon (" || fail "the window has no icon"
# No configuration yet: the default place and size, on the whole 1280 x 800 screen.
check_geometry 80 1200

cache="$app/vellumtrack.cache.ndjson"
cache_complete() { [ -f "$cache" ] && [ "$(wc -l <"$cache")" -eq $((song_count + 1)) ]; }
wait_for 60 cache_complete || fail "the scan cache beside the program does not hold $song_count files"
sleep 1 # the list is filled after the cache is written
ffmpeg -loglevel error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 \
    "$build/wine-window.png" || echo "(no screenshot: $DISPLAY could not be grabbed)"

# File > Exit, through the keyboard as a user would: Alt+F opens the menu, X is Exit's key.
close_window 400 500 alt+f x

config="$app/vellumtrack.cfg"
[ -f "$config" ] || fail "no vellumtrack.cfg beside the program"
[ ! -e "$app/Vellumtrack.cfg.tmp" ] && [ ! -e "$config.tmp" ] || fail "a .tmp file was left"
songs_json="$(winpath "$songs" | sed 's/\\/\\\\/g')"
grep -qF "\"$songs_json\"" "$config" || fail "the folder history lacks $(winpath "$songs"): $(cat "$config")"
grep -q $'\r$' "$config" || fail "vellumtrack.cfg lines do not end in CR LF"
cache_complete || fail "the scan cache lost files at exit"
for song in one.mp3 two.mp3 'Artist\\Album\\01 Intro.mp3' 'Café\\Chanson à deux.mp3'; do
    grep -qF "\"$songs_json\\\\$song\"" "$cache" || fail "the cache lacks $song: $(cat "$cache")"
done

# Second start: a stored place on no monitor (a screen since detached) comes back at 80, 80 with
# the stored width. The folder is given as "z:/.../songs": the same folder, so the songs come
# from the cache under their own keys and the history keeps one entry, in "\" form.
sed -i -E 's/"x" : -?[0-9]+/"x" : 3000/; s/"y" : -?[0-9]+/"y" : 2000/; s/"width" : [0-9]+/"width" : 1000/' \
    "$config"
start_window "z:$songs"
check_geometry 80 1000
# "Open containing folder" (the last item of the list's menu) on the second song, in Café (its row
# lies 142 to 156 pixels below the window's top with a 15-pixel row and 152 to 170 with the
# 18-pixel row of the serif font the window may take in a prefix without Windows fonts: 154 is in
# both), goes through the Windows shell, which shows the folder in
# wine's file manager, named after it. Tried again while the list may still be filling from the
# cache.
find_folder() { xdotool search --onlyvisible --name '^Café$' >/dev/null 2>&1; }
open_folder() {
    xdotool mousemove --window "$window" 100 154 click 3
    sleep 0.5
    xdotool key Up Return
    wait_for 10 find_folder
}
open_folder || open_folder || open_folder || fail "no file manager window showed the folder Café"
close_window 800 500 ctrl+q
grep -q '"x" : 80,' "$config" && grep -q '"width" : 1000,' "$config" ||
    fail "the second start did not store its place: $(cat "$config")"
cache_complete || fail "the second start added or lost cache entries: $(cat "$cache")"
[ "$(grep -ci "\"z:.*songs\"" "$config")" -eq 1 ] && grep -qiF "\"$songs_json\"" "$config" ||
    fail "the history does not hold the folder once, in its own form: $(cat "$config")"

# The command line from the same folder, with the LAME DLL beside it.
out="$work/out"
mkdir -p "$out"
"$wine" "$app/vellumtrack-cli.exe" convert --vbr 5 --output-folder "$(winpath "$out")" \
    "$(winpath "$songs/one.mp3")" >"$work/convert.log" 2>&1 ||
    fail "vellumtrack-cli.exe convert failed: $(cat "$work/convert.log")"
grep -q "^OK" "$work/convert.log" || fail "no OK line: $(cat "$work/convert.log")"
[ -s "$out/one.mp3" ] || fail "no converted file in $out"
seconds="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/one.mp3")"
awk -v s="$seconds" 'BEGIN { exit !(s > 3.9 && s < 4.1) }' || fail "the converted file lasts $seconds s"
echo "vellumtrack-cli.exe: $(tr -d '\r' <"$work/convert.log" | grep "^OK")"
echo "PASS: the Windows download ran under wine ($((SECONDS - start)) s)"
