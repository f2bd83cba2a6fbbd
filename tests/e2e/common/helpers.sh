# Sourced by the shell tests.

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
	local tries=$1
	shift
	for ((i = 0; i < tries; i++)); do
		if "$@" >/dev/null 2>&1; then
			return 0
		fi
		sleep 0.1
	done
	return 1
}

# Ids of the windows `xdotool search "$@"` finds, one a line; fails when none
# matches. The search walks every window and fails with BadWindow when one
# goes during the walk (a dialog that just closed): such a walk is made again,
# so that no window is missed and none is wrongly found gone.
windows() {
	local out i
	for ((i = 0; i < 50; i++)); do
		out=$(xdotool search "$@" 2>&1) || true
		case "$out" in
		*BadWindow*) sleep 0.02 ;;
		*) grep -E '^[0-9]+$' <<<"$out" ; return ;;
		esac
	done
	echo "xdotool search $* kept failing with BadWindow" >&2
	return 2
}

# Succeeds when no window matches (a search that keeps failing is no answer).
no_windows() {
	local status=0
	windows "$@" >/dev/null || status=$?
	[ "$status" -eq 1 ]
}
