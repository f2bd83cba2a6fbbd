#!/usr/bin/env bash
# Without XDG_RUNTIME_DIR the programs keep their camsim folder and their
# single-instance lock in per-user folders of the shared temporary directory.
# Another user who makes those folders first must get nothing from it: not
# the victim's device requests (a camsim folder of theirs), not a file made
# where a planted link points, not a lock held against the victim.
# Runs as root, as two unused user ids; skips otherwise.
# Usage: other_user_e2e.sh CAMSIM DEVPROBE DESKCAM CLIPREC LOCK_HOLDER
set -euo pipefail
source "$(dirname "$0")/../common/helpers.sh"

camsim=$1 devprobe=$2 deskcam=$3 cliprec=$4 lock_holder=$5

if [ "$(id -u)" -ne 0 ]; then
	echo "SKIP: needs root to act as two other users"
	exit 77
fi
if ! command -v setpriv >/dev/null 2>&1; then
	echo "SKIP: setpriv is not installed"
	exit 77
fi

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

# Two user ids that no account has: the victim and the other user.
ids=()
for ((uid = 61000 + RANDOM % 3000; ${#ids[@]} < 2; uid++)); do
	getent passwd "$uid" >/dev/null || ids+=("$uid")
done
victim=${ids[0]} other=${ids[1]}
# The programs run from the build tree as those users.
if ! setpriv --reuid "$victim" --regid "$victim" --clear-groups test -x "$devprobe"; then
	echo "SKIP: the build tree is closed to other users ($devprobe)"
	exit 77
fi

# A shared temporary directory like /tmp: anyone may make entries, only the
# owner of an entry may remove it.
chmod 755 "$work"
tmp=$work/tmp
mkdir -m 1777 "$tmp"
for uid in "$victim" "$other"; do
	mkdir -m 700 "$work/home-$uid"
	chown "$uid:$uid" "$work/home-$uid"
done

# Runs the command after the uid as that user, in a bare environment with no
# XDG_RUNTIME_DIR, as under su, sudo, cron or ssh without logind.
as_user() {
	user=(setpriv --reuid "$1" --regid "$1" --clear-groups
		env -i PATH=/usr/bin:/bin HOME="$work/home-$1" TMPDIR="$tmp" QT_QPA_PLATFORM=offscreen
		ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}")
}
as() {
	local user
	as_user "$1"
	shift
	"${user[@]}" "$@"
}

# As `as`, in the background. The job is the program itself (setpriv and env
# exec it), so that killing the job ends the program; `as ... &` would be a
# subshell of its own, and killing it would leave the program running.
as_background() {
	local user
	as_user "$1"
	shift
	"${user[@]}" "$@" &
	pids+=($!)
}

# Runs the command after the uid as that user and expects it to fail with a
# line on standard error that names the folder and says whose it is.
refused() {
	local uid=$1 folder=$2 what=$3
	shift 3
	local status=0
	as "$uid" timeout 60 "$@" >"$work/out" 2>&1 || status=$?
	[ "$status" -ne 0 ] || fail "$what: $1 succeeded in another user's folder: $(cat "$work/out")"
	[ "$status" -ne 124 ] || fail "$what: $1 hung: $(cat "$work/out")"
	grep -qF "$folder belongs to user $other" "$work/out" ||
		fail "$what: $1 did not say why: $(cat "$work/out")"
	! grep -q "AWN00001" "$work/out" || fail "$what: $1 claimed another instance: $(cat "$work/out")"
}

# 1. A camsim folder made by the other user, where their camsim serves the
# victim's camera name and logs every request.
sim=$tmp/lumocam-$victim
as_background "$other" "$camsim" --dir "$sim" --log "$tmp/other.log" >"$work/other-camsim.out" 2>&1
wait_for 300 test -S "$sim/LumoPel-0" || fail "the other user's camsim did not start: $(cat "$work/other-camsim.out")"
as "$other" chmod -R a+rwx "$sim"
refused "$victim" "$sim" "camsim folder" "$devprobe"
refused "$victim" "$sim" "camsim folder" "$camsim" ctl LumoPel-0 unplug
refused "$victim" "$sim" "camsim folder" "$camsim" --index 1
kill "${pids[-1]}"
wait "${pids[-1]}" || true
[ ! -s "$tmp/other.log" ] || fail "the other user's camsim received requests: $(head -3 "$tmp/other.log")"
rm -rf "$sim"

# The victim's own camsim makes the folder private and the victim finds it.
as_background "$victim" "$camsim" >"$work/victim-camsim.out" 2>&1
wait_for 300 test -S "$sim/LumoPel-0" || fail "the victim's camsim did not start: $(cat "$work/victim-camsim.out")"
[ "$(stat -c '%u %a' "$sim")" = "$victim 700" ] || fail "camsim made $(stat -c '%u %a' "$sim") of $sim"
as "$victim" timeout 60 "$devprobe" >"$work/out" 2>&1 || fail "devprobe did not find the victim's camsim: $(cat "$work/out")"
kill "${pids[-1]}"
wait "${pids[-1]}" || true

# 2. A lock folder made by the other user with a link in place of the lock
# file, pointing where the victim may write and the other user may not.
locks=$tmp/deskcam-$victim
planted=$work/home-$victim/planted
as "$other" mkdir -m 777 "$locks"
as "$other" ln -s "$planted" "$locks/Pardo_USBVIEWER.lock"
refused "$victim" "$locks" "planted link" "$deskcam"
refused "$victim" "$locks" "planted link" "$cliprec"
[ ! -e "$planted" ] || fail "the lock followed the planted link to $planted"
rm -rf "$locks"

# 3. A lock folder made by the other user, who holds the lock in it.
as "$other" mkdir -m 755 "$locks"
as_background "$other" env XDG_RUNTIME_DIR="$locks" "$lock_holder" >"$work/holder.out" 2>&1
wait_for 300 grep -q held "$work/holder.out" || fail "the other user's lock holder: $(cat "$work/holder.out")"
refused "$victim" "$locks" "held lock" "$deskcam"
refused "$victim" "$locks" "held lock" "$cliprec"
kill "${pids[-1]}"
wait "${pids[-1]}" || true
rm -rf "$locks"

# The victim's own lock makes the folder private.
as_background "$victim" "$lock_holder" >"$work/own-holder.out" 2>&1
wait_for 300 grep -q held "$work/own-holder.out" || fail "the victim's lock holder: $(cat "$work/own-holder.out")"
[ "$(stat -c '%u %a' "$locks")" = "$victim 700" ] || fail "the lock made $(stat -c '%u %a' "$locks") of $locks"
echo "PASS"
