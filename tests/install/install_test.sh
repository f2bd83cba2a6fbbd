#!/usr/bin/env bash
# The installed tree on its own: `cmake --install` into a staging folder
# (DESTDIR) gives every program, desktop file, icon, man page and udev file,
# and the installed deskcam and cliprec, run against the installed camsim in
# an X server, open no file of the build or source tree: resources, fonts and
# plugins come from the installed tree and the system alone.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../e2e/common/helpers.sh"

cmake_bin=$1
build_dir=$(realpath "$2")
source_dir=$(realpath "$3")

for tool in Xvfb xdotool xprop import strace readelf identify; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "SKIP: $tool is not installed"
		exit 77
	fi
done

work=$(mktemp -d)
pids=()
cleanup() {
	for pid in "${pids[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

fail() {
	echo "FAIL: $*"
	exit 1
}

# Waits up to $1 seconds (not tenths, as the shared one) for the command after
# it to succeed. The times are generous: a loaded machine and the sanitizer
# builds under strace are slow.
wait_for() {
	local deadline=$((SECONDS + $1))
	shift
	while ! "$@" >/dev/null 2>&1; do
		[ "$SECONDS" -lt "$deadline" ] || return 1
		sleep 0.1
	done
}

stage=$work/stage
DESTDIR=$stage "$cmake_bin" --install "$build_dir" --prefix /usr >"$work/install.log" ||
	fail "cmake --install failed: $(tail -5 "$work/install.log")"
usr=$stage/usr

# What a user needs is there.
expected=(
	bin/deskcam bin/cliprec bin/camsim bin/devprobe bin/lumocam-udev-rule
	share/applications/deskcam.desktop share/applications/cliprec.desktop
	share/doc/deskcam-common/usb-ids.example
)
for page in deskcam cliprec camsim devprobe lumocam-udev-rule; do
	expected+=("share/man/man1/$page.1.gz")
done
for file in "${expected[@]}"; do
	[ -e "$usr/$file" ] || fail "not installed: /usr/$file"
done
for program in deskcam cliprec camsim devprobe lumocam-udev-rule; do
	[ -x "$usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
for size in 16 24 32 48 64 128 256; do
	for program in deskcam cliprec; do
		icon=$usr/share/icons/hicolor/${size}x${size}/apps/$program.png
		[ -f "$icon" ] || fail "no $size x $size icon of $program"
		[ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] ||
			fail "$icon is $(identify -format '%wx%h' "$icon")"
		# Compressed: well under half the raw 32-bit pixels.
		[ "$size" -lt 64 ] || [ "$(stat -c %s "$icon")" -lt $((size * size * 2)) ] ||
			fail "$icon is stored uncompressed ($(stat -c %s "$icon") bytes)"
	done
done
# The kept icons are the artwork generators' own (the viewer's theme at every
# size, the recorder's largest): a regenerated artwork must be copied over.
# Qt's raster engine picks its blending code by processor, so another machine
# draws a few anti-aliased pixels a level or two apart. The same picture: no
# pixel further apart than 3 % in any channel (ImageMagick weighs the colours
# by their alpha), and at most 5 % of the pixels different at all (a tint).
same_picture() {
	local far near pixels
	far=$(compare -fuzz 3% -metric AE "$1" "$2" null: 2>&1 || true)
	near=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
	pixels=$(identify -format '%[fx:w*h]' "$1")
	[[ $far =~ ^[0-9]+$ && $near =~ ^[0-9]+$ ]] || return 1
	[ "$far" -eq 0 ] && [ $((near * 100)) -le $((pixels * 5)) ]
}
theme=$build_dir/resources/viewer/art/theme/hicolor
if [ -d "$theme" ] && command -v compare >/dev/null 2>&1; then
	# The rule itself: a level off on a few pixels passes; a picture moved by
	# a pixel, a colour 4 % off, the whole 2 % lighter or its hue turned do not.
	sample=$theme/48x48/apps/deskcam.png
	convert "$sample" -region 3x1+20+20 -channel B -evaluate add 0.4% +channel "$work/level.png"
	same_picture "$sample" "$work/level.png" || fail "the icon rule refuses a level's rounding"
	convert "$sample" -roll +1+0 "$work/moved.png"
	convert "$sample" -channel R -evaluate add 4% +channel "$work/redder.png"
	convert "$sample" -channel RGB -evaluate add 2% +channel "$work/lighter.png"
	convert "$sample" -modulate 100,100,97 "$work/hue-turned.png"
	for altered in moved redder lighter hue-turned; do
		! same_picture "$sample" "$work/$altered.png" || fail "the icon rule takes a $altered icon for the drawn one"
	done
	for icon in "$theme"/*/apps/deskcam.png; do
		kept=$usr/share/icons/hicolor/${icon#"$theme"/}
		same_picture "$icon" "$kept" || fail "packaging/icons differs from the drawn ${icon#"$theme"/}"
	done
	drawn=$build_dir/resources/recorder/art/cliprec.png
	[ ! -f "$drawn" ] || same_picture "$drawn" "$usr/share/icons/hicolor/256x256/apps/cliprec.png" ||
		fail "packaging/icons differs from the drawn cliprec.png"
fi
for page in "$usr"/share/man/man1/*.1.gz; do
	gzip -t "$page" || fail "$page is not gzip"
	zcat "$page" | grep '^\.TH ' >/dev/null || fail "$page has no .TH line"
done
if command -v desktop-file-validate >/dev/null 2>&1; then
	desktop-file-validate "$usr"/share/applications/*.desktop || fail "desktop files do not validate"
fi
for program in deskcam cliprec camsim devprobe; do
	if readelf -d "$usr/bin/$program" | grep -E 'R(UN)?PATH' | grep -F -e "$build_dir" -e "$source_dir" >/dev/null; then
		fail "$program keeps a run path into the build tree"
	fi
done

# The installed generator makes the rule from an ids file.
printf 'LumoPel 1D6B:00a1 # viewer\nLumoOvt 1d6b:a2\n' >"$work/ids"
rule=$("$usr/bin/lumocam-udev-rule" "$work/ids")
echo "$rule" | grep -q 'ATTR{idVendor}=="1d6b", ATTR{idProduct}=="00a1", TAG+="uaccess"' ||
	fail "rule for 1d6b:00a1 missing: $rule"
echo "$rule" | grep -q 'ATTR{idProduct}=="00a2"' || fail "rule for 1d6b:00a2 missing: $rule"

# What this script inherited is inherited by the programs too.
inherited=()
for fd in /proc/$$/fd/*; do
	inherited+=("$(readlink "$fd" || true)")
done

# From here on nothing of the build tree is on any path the programs see.
mkdir -m 700 "$work/run"
mkdir "$work/home"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export PATH=$usr/bin:/usr/bin:/bin
unset QT_QPA_PLATFORM QT_PLUGIN_PATH LD_LIBRARY_PATH WAYLAND_DISPLAY XDG_SESSION_TYPE XAUTHORITY
# Sanitizer builds: leaks of the system's D-Bus library are not ours.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source_dir/tests/e2e/common/lsan.supp}
cd "$work"

# An X server on a display it picks itself.
# -noreset: each program starts as the last one leaves.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$work/display")

# Every file a program and its children touch, opened or only looked for.
traced() {
	local name=$1
	shift
	# exec: the background job is strace itself, and the program its child.
	exec strace -f -qq -e trace=%file -o "$work/$name.trace" "$@"
}

# Files of the build or source tree in a trace (opened or only looked for),
# and the program that ran.
check_trace() {
	local name=$1
	local leaks
	leaks=$(grep -F -e "\"$build_dir" -e "\"$source_dir" "$work/$name.trace" | head -5 || true)
	[ -z "$leaks" ] || fail "$name looked into the build or source tree:
$leaks"
	local program
	program=$(grep -m1 -o 'execve("[^"]*"' "$work/$name.trace" | cut -d'"' -f2)
	[ "$program" = "$usr/bin/$name" ] || fail "$name ran $program"
}

# And the same while it runs, from its mappings and open files.
check_process() {
	local name=$1 pid=$2
	local maps
	maps=$(grep -F -e "$build_dir" -e "$source_dir" "/proc/$pid/maps" | head -3 || true)
	[ -z "$maps" ] || fail "$name maps files of the build tree: $maps"
	# Descriptors inherited from whoever started the test (ctest's log) are
	# not the program's: only those it opened count.
	local fd target open_files=""
	for fd in /proc/"$pid"/fd/*; do
		target=$(readlink "$fd" || true)
		case " ${inherited[*]} " in *" $target "*) continue ;; esac
		case "$target" in "$build_dir"/* | "$source_dir"/*) open_files+=" $target" ;; esac
	done
	[ -z "$open_files" ] || fail "$name holds files of the build tree open:$open_files"
	# A font the program draws with, when given.
	if [ -n "${3:-}" ]; then
		wait_for 60 grep -qE "/usr/share/fonts/.*$3" "/proc/$pid/maps" ||
			fail "$name maps no font $3 of the system: $(grep -o '/usr/share/fonts/[^ ]*' "/proc/$pid/maps" | sort -u)"
	fi
}

# The pid of a traced program (strace's child).
child_of() {
	local parent=$1 child deadline=$((SECONDS + 60))
	while [ "$SECONDS" -lt "$deadline" ]; do
		child=$(pgrep -P "$parent" | head -1 || true)
		if [ -n "$child" ]; then
			echo "$child"
			return 0
		fi
		sleep 0.1
	done
	return 1
}

# The window icon is one of the compiled-in resources. grep reads the whole
# list: one that stopped at the first line would fail xprop under pipefail.
has_icon() {
	xprop -id "$1" _NET_WM_ICON | grep '_NET_WM_ICON(CARDINAL) = ' >/dev/null
}

# Gives the window the keyboard and presses keys until the program ends: with
# no window manager a key may come before the focus on a loaded machine.
press_until_ended() {
	local pid=$1 window=$2 deadline=$((SECONDS + 90))
	shift 2
	while kill -0 "$pid" 2>/dev/null; do
		[ "$SECONDS" -lt "$deadline" ] || return 1
		timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
		timeout 10 xdotool key --clearmodifiers "$@" 2>/dev/null || true
		wait_for 5 bash -c "! kill -0 $pid" || true
	done
}

# Two shots of a region, a second apart, differ: the picture is live.
moves() {
	local geometry=$1
	import -window root -crop "$geometry" -depth 8 rgb:"$work/a.rgb"
	sleep 1
	import -window root -crop "$geometry" -depth 8 rgb:"$work/b.rgb"
	! cmp -s "$work/a.rgb" "$work/b.rgb"
}

# Installed devprobe and camsim find each other.
camsim --dir "$XDG_RUNTIME_DIR/lumocam" >"$work/camsim.log" 2>&1 &
camsim_pid=$!
pids+=($camsim_pid)
wait_for 60 test -S "$XDG_RUNTIME_DIR/lumocam/LumoPel-0" || fail "the installed camsim did not come up"
devprobe >"$work/devprobe.out" 2>&1 || fail "devprobe: $(cat "$work/devprobe.out")"
grep -q '^camera *LumoPel-0' "$work/devprobe.out" || fail "devprobe: $(cat "$work/devprobe.out")"

# deskcam: its skinned main window with the live picture.
traced deskcam deskcam >"$work/deskcam.log" 2>&1 &
tracer=$!
pids+=($tracer)
deskcam_pid=$(child_of $tracer) || fail "deskcam did not start"
wait_for 180 windows --onlyvisible --name '^Corvi View Panel - USB2.0 High Speed Mode$' ||
	fail "no deskcam main window: $(tail -5 "$work/deskcam.log")"
window=$(windows --onlyvisible --name '^Corvi View Panel - USB2.0 High Speed Mode$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for 60 has_icon "$window" || fail "the deskcam window has no icon"
# The picture of Half view at (44, 46) inside the 1-pixel border.
wait_for 90 moves "512x384+$((X + 45))+$((Y + 47))" || fail "the deskcam picture does not move"
# The skin is drawn: the bottom button row is not one flat colour.
import -window root -crop "560x44+$((X + 44))+$((Y + 462))" "$work/buttons.png"
colours=$(identify -format '%k' "$work/buttons.png")
[ "$colours" -gt 16 ] || fail "the skin's button row has $colours colours"
check_process deskcam "$deskcam_pid"
# Exit (494, 461, 60 x 44).
xdotool mousemove $((X + 1 + 524)) $((Y + 1 + 483)) click 1
wait_for 90 bash -c "! kill -0 $deskcam_pid" || fail "deskcam did not end after Exit"
wait $tracer || fail "deskcam exited with $?: $(tail -8 "$work/deskcam.log")"
check_trace deskcam
echo "deskcam: live from the installed tree"

kill "$camsim_pid"
wait "$camsim_pid" || true
wait_for 20 bash -c "! test -e '$XDG_RUNTIME_DIR/lumocam/LumoPel-0'" || true

# deskcam without a camera: the message in Korean, with its own font.
traced deskcam deskcam >"$work/deskcam.log" 2>&1 &
tracer=$!
pids+=($tracer)
deskcam_pid=$(child_of $tracer) || fail "deskcam did not start"
wait_for 180 windows --onlyvisible --name '^Error \(AHL00001\)$' || fail "no AHL00001 message"
box=$(windows --onlyvisible --name '^Error \(AHL00001\)$' | head -1)
check_process deskcam "$deskcam_pid" 'Nanum[^/]*\.ttf'

eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
press_until_ended "$deskcam_pid" "$box" Return || fail "deskcam did not end after the message"
wait $tracer || true
check_trace deskcam
echo "deskcam: the Korean message from the installed tree"

# cliprec against the recorder's camera: its dialog with the live preview.
camsim --dir "$XDG_RUNTIME_DIR/lumocam" --model recorder >"$work/camsim.log" 2>&1 &
camsim_pid=$!
pids+=($camsim_pid)
wait_for 60 test -S "$XDG_RUNTIME_DIR/lumocam/LumoOvt-0" || fail "the installed camsim did not come up"
traced cliprec cliprec >"$work/cliprec.log" 2>&1 &
tracer=$!
pids+=($tracer)
cliprec_pid=$(child_of $tracer) || fail "cliprec did not start"
wait_for 180 windows --onlyvisible --name '^Marten AVI Capture$' ||
	fail "no cliprec dialog: $(tail -5 "$work/cliprec.log")"
window=$(windows --onlyvisible --name '^Marten AVI Capture$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for 60 has_icon "$window" || fail "the cliprec window has no icon"
wait_for 90 moves "512x384+$X+$Y" || fail "the cliprec preview does not move"
# The dialog's Arial is Liberation Sans, which has its metrics.
check_process cliprec "$cliprec_pid" 'Liberation[^/]*\.ttf'

press_until_ended "$cliprec_pid" "$window" alt+x || fail "cliprec did not end after Exit"
wait $tracer || fail "cliprec exited with $?"
check_trace cliprec
echo "cliprec: live from the installed tree"
echo "PASS"
