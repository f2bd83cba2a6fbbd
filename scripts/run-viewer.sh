#!/usr/bin/env bash
# Installs what is needed, builds, starts camsim (unless --no-camsim: a real
# camera is attached), probes the device link and runs the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."

use_camsim=1
[ "${1:-}" = "--no-camsim" ] && use_camsim=0

scripts/install-deps.sh
scripts/build.sh release
bin=build/release

camsim_pid=
cleanup() { [ -n "$camsim_pid" ] && kill "$camsim_pid" 2>/dev/null && wait "$camsim_pid" 2>/dev/null; true; }
trap cleanup EXIT

if [ "$use_camsim" -eq 1 ]; then
	"$bin/camsim/camsim" &
	camsim_pid=$!
	# camsim's socket appears once it accepts connections.
	for _ in $(seq 100); do
		"$bin/tools/devprobe" --quiet && break
		sleep 0.1
	done
fi

"$bin/tools/devprobe"

if [ ! -x "$bin/viewer/shell/deskcam" ]; then
	echo "run-viewer: deskcam is not built" >&2
	exit 1
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
	echo "run-viewer: no display; running the viewer in a virtual X server" >&2
	xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/viewer/shell/deskcam"
	exit $?
fi
"$bin/viewer/shell/deskcam"
