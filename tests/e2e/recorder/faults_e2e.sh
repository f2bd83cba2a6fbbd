#!/usr/bin/env bash
# cliprec and deskcam end to end in a real X server, for what a user sees when
# things go wrong: message titles and exit statuses, the save dialog refusing
# a folder, termination signals and a full disk during a recording.
# Usage: faults_e2e.sh titles|folder|signals|full-disk|splash CAMSIM CLIPREC DESKCAM
# (run under xvfb-run with a 1280 x 1024 screen)
set -euo pipefail
source "$(dirname "$0")/../common/helpers.sh"

mode=$1
camsim_bin=$2
cliprec_bin=$3
deskcam_bin=$4

for tool in xdotool xprop ffprobe; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "SKIP: $tool is not installed"
		exit 77
	fi
done

work=$(mktemp -d)
camsim_pid=
program_pid=
unmount=
cleanup() {
	[ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null || true
	[ -n "$camsim_pid" ] && kill "$camsim_pid" 2>/dev/null || true
	wait 2>/dev/null || true
	[ -n "$unmount" ] && $unmount >/dev/null 2>&1 || true
	rm -rf "$work"
}
trap cleanup EXIT

fail() {
	echo "FAIL: $*"
	[ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" | tail -20
	exit 1
}

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"

start_camsim() {
	"$camsim_bin" --model "$1" "${@:2}" >"$work/camsim.log" 2>&1 &
	camsim_pid=$!
	local name=LumoOvt-0
	[ "$1" = viewer ] && name=LumoPel-0
	wait_for 50 test -S "$work/run/lumocam/$name" || fail "camsim did not come up"
}

stop_camsim() {
	kill "$camsim_pid" 2>/dev/null || true
	wait "$camsim_pid" 2>/dev/null || true
	camsim_pid=
}

start_program() {
	"$@" >"$work/program.log" 2>&1 &
	program_pid=$!
}

# Sets status to the exit status of the program once it has ended (within
# $1 tenths of a second).
program_status() {
	wait_for "$1" bash -c "! kill -0 $program_pid" || fail "the program did not end"
	status=0
	wait "$program_pid" || status=$?
	program_pid=
}

# The first visible window whose title matches the regular expression.
visible_window() {
	local w
	w=$(windows --onlyvisible --name "$1" | head -1)
	[ -n "$w" ] && echo "$w"
}

# The save dialog and its own warning over it.
two_save_windows() {
	[ "$(windows --onlyvisible --name '^Save As$' | wc -l)" -ge 2 ]
}

# A title as a regular expression that matches it alone.
exactly() {
	printf '^%s$' "$(printf '%s' "$1" | sed 's/[][().*^$+?{}|\\]/\\&/g')"
}

# Both title properties of a window must be exactly the text.
expect_title() {
	local wid=$1 want=$2 name net
	name=$(xprop -id "$wid" WM_NAME | sed -n 's/^WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p')
	net=$(xprop -id "$wid" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p')
	echo "title: WM_NAME \"$name\", _NET_WM_NAME \"$net\""
	[ "$name" = "$want" ] || fail "WM_NAME is \"$name\", not \"$want\""
	[ "$net" = "$want" ] || fail "_NET_WM_NAME is \"$net\", not \"$want\""
}

# Clicks into a window and presses a key (no window manager gives focus).
press_in() {
	local wid=$1 key=$2
	xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true
	xdotool key --clearmodifiers "$key"
}

# A message of the program with this caption: its titles, and no recorder
# window on screen beside it when $2 says so; then Return dismisses it.
expect_message() {
	local caption=$1 alone=${2:-} wid
	wait_for 150 visible_window "$(exactly "$caption")" || fail "no \"$caption\" message"
	wid=$(visible_window "$(exactly "$caption")")
	expect_title "$wid" "$caption"
	if [ -n "$alone" ]; then
		[ -z "$(visible_window '^Marten AVI Capture$')" ] ||
			fail "the recorder window is on screen beside \"$caption\""
	fi
	sleep 0.3
	press_in "$wid" Return
}

# Sets wid to the recorder's dialog once it is on screen.
recorder_window() {
	wait_for 150 visible_window '^Marten AVI Capture$' || fail "the recorder's dialog did not appear"
	wid=$(visible_window '^Marten AVI Capture$')
}

# Capture, then the name typed into the save dialog.
start_recording() {
	local wid=$1 path=$2
	press_in "$wid" alt+c
	wait_for 50 visible_window '^Save As$' || fail "the save dialog did not open"
	sleep 1
	xdotool type --delay 15 "$path"
	xdotool key Return
}

# What ffprobe reads from a finished file: the duration of its header, the
# frames its index lists and the frames it reads.
probe() {
	ffprobe -v error -count_frames -select_streams v:0 \
		-show_entries format=duration:stream=nb_frames,nb_read_frames,r_frame_rate \
		-of default=noprint_wrappers=1 "$1"
}
value() { echo "$1" | sed -n "s/^$2=//p" | head -1; }

# A finished file: a duration, every frame of the index read back, and a
# duration that matches the frames at the rate.
expect_complete_file() {
	local file=$1 what=$2 p duration listed read rate
	[ -s "$file" ] || fail "$what: no file"
	p=$(probe "$file")
	duration=$(value "$p" duration)
	listed=$(value "$p" nb_frames)
	read=$(value "$p" nb_read_frames)
	rate=$(value "$p" r_frame_rate)
	echo "$what: duration $duration s, $listed frames in the index, $read read, rate $rate"
	[[ "$duration" =~ ^[0-9.]+$ ]] || fail "$what: no duration ($duration)"
	[[ "$listed" =~ ^[0-9]+$ && "$listed" -gt 0 ]] || fail "$what: no index ($listed)"
	[ "$listed" = "$read" ] || fail "$what: the index lists $listed frames, $read are read"
	awk -v d="$duration" -v n="$listed" -v r="${rate%/1}" \
		'BEGIN { exit !(d * r > n - 0.5 && d * r < n + 0.5) }' ||
		fail "$what: $duration s is not $listed frames at $rate"
}

case $mode in
titles)
	# No camera: each program's first message, then a non-zero status.
	start_program "$cliprec_bin"
	expect_message "Error (AHL00001)" alone
	program_status 50
	[ "$status" != 0 ] || fail "cliprec ended with 0 after its fatal message"
	echo "cliprec without a camera: status $status"

	start_program "$deskcam_bin"
	expect_message "Error (AHL00001)"
	program_status 50
	[ "$status" != 0 ] || fail "deskcam ended with 0 after its fatal message"
	echo "deskcam without a camera: status $status"

	# A camera that never becomes ready: the refusal comes after the wait,
	# with no recorder window ever shown.
	start_camsim recorder --not-ready-polls 100000
	start_program "$cliprec_bin"
	expect_message "Error (AWN00003)" alone
	program_status 50
	[ "$status" != 0 ] || fail "cliprec ended with 0 after AWN00003"
	stop_camsim

	# A normal close of each ends with 0; the dialog's title is exact too.
	start_camsim recorder
	start_program "$cliprec_bin"
	recorder_window
	expect_title "$wid" "Marten AVI Capture"
	sleep 0.5
	press_in "$wid" alt+x
	program_status 100
	[ "$status" = 0 ] || fail "cliprec ended with $status after Exit"
	stop_camsim

	start_camsim viewer
	start_program "$deskcam_bin"
	wait_for 150 visible_window '^Corvi View Panel' || fail "deskcam's window did not appear"
	wid=$(visible_window '^Corvi View Panel')
	sleep 1
	# Exit: the bottom row's last button (494, 461, 60 x 44) inside the border.
	xdotool mousemove --window "$wid" 525 484 click 1
	program_status 100
	[ "$status" = 0 ] || fail "deskcam ended with $status after Exit"
	;;

folder)
	if [ "$(id -u)" = 0 ]; then
		mkdir "$work/read-only"
		if mount -t tmpfs -o ro,size=64k tmpfs "$work/read-only"; then
			unmount="umount $work/read-only"
		else
			rmdir "$work/read-only"
		fi
	else
		mkdir -m 555 "$work/read-only"
	fi
	start_camsim recorder
	start_program "$cliprec_bin"
	recorder_window
	sleep 1
	start_recording "$wid" "$work/no-such-folder/clip.avi"
	# The save dialog's own warning, over the dialog that stays open.
	wait_for 50 two_save_windows || fail "a name in a missing folder was not refused"
	box=$(windows --onlyvisible --name '^Save As$' | tail -1)
	press_in "$box" Return
	sleep 0.5
	if [ -d "$work/read-only" ]; then
		dialog=$(visible_window '^Save As$')
		xdotool windowfocus --sync "$dialog" >/dev/null 2>&1 || true
		xdotool key --clearmodifiers ctrl+a
		xdotool type --delay 15 "$work/read-only/clip.avi"
		xdotool key Return
		wait_for 50 two_save_windows || fail "a name in a read-only folder was not refused"
		box=$(windows --onlyvisible --name '^Save As$' | tail -1)
		press_in "$box" Return
		sleep 0.5
	else
		echo "read-only case not run: no read-only folder could be made"
	fi
	# Still in the save dialog; cancelling it brings the preview back.
	dialog=$(visible_window '^Save As$')
	[ -n "$dialog" ] || fail "the save dialog closed after a refusal"
	press_in "$dialog" Escape
	wait_for 50 no_windows --onlyvisible --name '^Save As$' || fail "the save dialog did not close"
	kill -0 "$program_pid" || fail "cliprec ended after a refused name"
	[ -z "$(visible_window '^Error')" ] || fail "an error message came up"
	[ ! -e "$work/no-such-folder" ] || fail "the missing folder was made"
	# The refused names started nothing; a name in a good folder records.
	start_recording "$wid" "$work/clip.avi"
	sleep 2
	press_in "$wid" alt+s
	expect_message "Capture Process"
	sleep 0.5
	press_in "$wid" alt+x
	program_status 100
	[ "$status" = 0 ] || fail "cliprec ended with $status after Exit"
	expect_complete_file "$work/clip.avi" "recording after the refusals"
	;;

signals)
	start_camsim recorder
	for signal in TERM INT HUP; do
		start_program "$cliprec_bin"
		recorder_window
		sleep 1
		start_recording "$wid" "$work/$signal.avi"
		sleep 3
		kill -s "$signal" "$program_pid"
		program_status 150
		echo "SIG$signal during a recording: status $status"
		[ "$status" = 0 ] || fail "cliprec ended with $status after SIG$signal"
		expect_complete_file "$work/$signal.avi" "SIG$signal"
		duration=$(value "$(probe "$work/$signal.avi")" duration)
		# About three seconds were recorded.
		awk -v d="$duration" 'BEGIN { exit !(d > 2.0 && d < 4.5) }' ||
			fail "SIG$signal: $duration s for about 3 s recorded"
	done
	;;

full-disk)
	# A real small file system: tmpfs with a size limit as root, else the
	# shell's file-size limit. (fusefat loses some of the writes an AVI
	# trailer makes into its header, so it does not serve here.)
	small=$work/small
	mkdir "$small"
	limit=
	if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=4m tmpfs "$small"; then
		unmount="umount $small"
		echo "full disk: a 4 MB tmpfs"
	else
		limit=4096
		echo "full disk: a 4 MB file-size limit"
	fi
	start_camsim recorder
	if [ -n "$limit" ]; then
		start_program bash -c "ulimit -f $limit; exec '$cliprec_bin'"
	else
		start_program "$cliprec_bin"
	fi
	recorder_window
	sleep 1
	# "압축안함" (radio 1007): 576 KB a frame fill the disk in a moment.
	xdotool mousemove --window "$wid" 250 413 click 1
	sleep 0.3
	start_recording "$wid" "$small/full.avi"
	expect_message "Error (AVI00024)"
	program_status 100
	[ "$status" != 0 ] || fail "cliprec ended with 0 after AVI00024"
	echo "full disk: status $status"
	expect_complete_file "$small/full.avi" "full disk"
	# No partial frame: the file is its frames, their index and the header.
	size=$(stat -c %s "$small/full.avi")
	frames=$(value "$(probe "$small/full.avi")" nb_frames)
	overhead=$((size - frames * (589824 + 8)))
	echo "full disk: $size bytes, $frames frames, $overhead bytes of header and index"
	[ "$overhead" -gt 0 ] && [ "$overhead" -lt $((16384 + frames * 16)) ] ||
		fail "full disk: $overhead bytes beside the frames"
	;;

splash)
	# deskcam's splash is centred on the work area less a caption's height:
	# under a window manager the caption of its frames (the top of the frame
	# extents it gives a plain window), without one 0.
	for tool in openbox xmessage xwininfo; do
		command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
	done
	splash_y() {
		xwininfo -root -tree | grep '500x331' | grep -v 'has no name' | head -1 |
			awk '{ print $NF }' | cut -d+ -f3
	}
	start_camsim viewer --not-ready-polls 30
	for wm in none openbox; do
		caption=0
		if [ "$wm" = openbox ]; then
			openbox >/dev/null 2>&1 &
			wm_pid=$!
			sleep 1
			xmessage -timeout 20 caption >/dev/null 2>&1 &
			wait_for 50 bash -c "xprop -name xmessage _NET_FRAME_EXTENTS | grep -q ' = '" ||
				fail "openbox gave no frame extents"
			caption=$(xprop -name xmessage _NET_FRAME_EXTENTS | sed 's/.* = //' | cut -d, -f3 | tr -d ' ')
		fi
		start_program "$deskcam_bin"
		wait_for 50 bash -c "xwininfo -root -tree | grep 500x331 | grep -qv 'has no name'" ||
			fail "no splash with $wm"
		y=$(splash_y)
		want=$(((1024 - caption - 331) / 2))
		echo "splash with window manager $wm: caption $caption, y $y (want $want)"
		[ "$y" = "$want" ] || fail "the splash is at y $y, not $want"
		kill "$program_pid"
		program_status 100
		[ "$wm" = openbox ] && kill "$wm_pid"
	done
	[ "$caption" -gt 0 ] || fail "openbox gave a caption of 0"
	;;

*)
	fail "unknown mode $mode"
	;;
esac
echo "PASS"
