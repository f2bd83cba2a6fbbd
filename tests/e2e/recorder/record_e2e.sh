#!/usr/bin/env bash
# cliprec end to end in a real X server: the live preview shows camsim's scene,
# a recording driven through the dialog's keys and its save dialog gives an AVI
# file that ffprobe and ffmpeg read back with the chosen rate, size and codec.
# Usage: record_e2e.sh CAMSIM CLIPREC   (run under xvfb-run)
set -euo pipefail
source "$(dirname "$0")/../common/helpers.sh"

camsim_bin=$1
cliprec_bin=$2

for tool in xdotool import convert compare ffprobe ffmpeg; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "SKIP: $tool is not installed"
		exit 77
	fi
done

work=$(mktemp -d)
camsim_pid=
cliprec_pid=
cleanup() {
	[ -n "$cliprec_pid" ] && kill "$cliprec_pid" 2>/dev/null || true
	[ -n "$camsim_pid" ] && kill "$camsim_pid" 2>/dev/null || true
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

fail() {
	echo "FAIL: $*"
	exit 1
}

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run

# A scene with large flat areas of distinct colours, so the comparison after
# the camera's 4:2:2 sampling and the encoder is about place, not detail.
convert -size 512x384 xc:'#203060' \
	-fill '#e0c040' -draw 'rectangle 40,40 220,160' \
	-fill '#c03020' -draw 'rectangle 300,60 470,300' \
	-fill '#40b060' -draw 'circle 140,280 140,340' \
	-fill white -draw 'rectangle 0,370 511,383' \
	"$work/scene.png"

"$camsim_bin" --model recorder --source "$work/scene.png" >"$work/camsim.log" 2>&1 &
camsim_pid=$!
wait_for 50 test -S "$work/run/lumocam/LumoOvt-0" || fail "camsim did not come up"

"$cliprec_bin" >"$work/cliprec.log" 2>&1 &
cliprec_pid=$!
wait_for 100 windows --name '^Marten AVI Capture$' || fail "the dialog did not appear"
wid=$(windows --name '^Marten AVI Capture$' | head -1)
sleep 1.5

# The live preview: the 512 x 384 area at the client origin shows the scene.
import -window "$wid" "$work/window.png"
convert "$work/window.png" -crop 512x384+0+0 +repage "$work/preview.png"
error=$({ compare -metric MAE "$work/preview.png" "$work/scene.png" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p')
echo "preview against the scene: normalised mean error $error"
awk -v e="$error" 'BEGIN { exit !(e != "" && e < 0.03) }' || fail "the preview does not show the scene ($error)"

# Frame rate 10: click into its field, replace the text.
geometry=$(xdotool getwindowgeometry "$wid")
# Without a window manager the keyboard focus goes where it is put.
focus() { xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true; }
focus
xdotool mousemove --window "$wid" 311 500 click --repeat 3 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 10
sleep 0.3

# Capture: the save dialog opens with "sample" selected; type a path over it.
xdotool key --clearmodifiers alt+c
wait_for 50 windows --onlyvisible --name 'Save|저장|^$' || true
sleep 1.5
xdotool type --delay 20 "$work/clip.avi"
xdotool key Return
sleep 4

# Stop, then dismiss "Capture Process".
focus
xdotool key --clearmodifiers alt+s
wait_for 100 windows --name '^Capture Process$' || fail "no \"Capture Process\" message after Stop"
box=$(windows --name '^Capture Process$' | head -1)
sleep 0.5
xdotool windowfocus --sync "$box" >/dev/null 2>&1 || true
xdotool key Return
wait_for 50 no_windows --name '^Capture Process$' || fail "the message did not close"
sleep 0.5

# Exit, by its mnemonic.
focus
xdotool key --clearmodifiers alt+x
wait_for 100 bash -c "! kill -0 $cliprec_pid" || fail "cliprec did not end after Exit"
cliprec_pid=

[ -s "$work/clip.avi" ] || fail "no file was written (window at: $geometry)"
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
	-show_entries stream=codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames \
	-of default=noprint_wrappers=1 "$work/clip.avi")
echo "$probe"
value() { echo "$probe" | sed -n "s/^$1=//p"; }
[ "$(value width)" = 512 ] || fail "width $(value width)"
[ "$(value height)" = 384 ] || fail "height $(value height)"
[ "$(value codec_name)" = mpeg4 ] || fail "codec $(value codec_name)"
[ "$(value codec_tag_string)" = XVID ] || fail "codec tag $(value codec_tag_string)"
[ "$(value r_frame_rate)" = 10/1 ] || fail "frame rate $(value r_frame_rate)"
frames=$(value nb_read_frames)
# About four seconds of a camera that gives up to 30 frames a second.
[ "$frames" -ge 20 ] || fail "only $frames frames"

# The recorded picture stands upright like the scene.
ffmpeg -v error -i "$work/clip.avi" -vf "select=eq(n\,5)" -frames:v 1 "$work/frame5.png"
error=$({ compare -metric MAE "$work/frame5.png" "$work/scene.png" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p')
echo "recorded frame 5 against the scene: normalised mean error $error"
awk -v e="$error" 'BEGIN { exit !(e != "" && e < 0.04) }' || fail "the recorded frame does not show the scene ($error)"
echo "PASS"
