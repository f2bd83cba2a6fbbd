#!/usr/bin/env bash
# Installs what is needed, builds the sanitizer configurations side by side and
# runs every test: everything under address+undefined, the threaded tests
# under the thread sanitizer too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

presets=(asan tsan)
for preset in "${presets[@]}"; do
	cmake --preset "$preset" >/dev/null
done

# Both builds at once; each gets every core, which keeps them both busy
# while the other links. CMAKE_BUILD_PARALLEL_LEVEL=N (a small machine)
# builds them one after the other with N jobs each; CTEST_PARALLEL_LEVEL=N
# runs N tests at a time.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
build() {
	cmake --build --preset "$1" -j "$jobs" > "build/$1.build.log" 2>&1 && return 0
	echo "build of $1 failed:" >&2
	tail -n 60 "build/$1.build.log" >&2
	return 1
}
pids=()
failed=0
for preset in "${presets[@]}"; do
	if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
		build "$preset" || failed=1
	else
		build "$preset" &
		pids+=($!)
	fi
done
for pid in "${pids[@]}"; do
	wait "$pid" || failed=1
done
[ "$failed" -eq 0 ] || exit 1

status=0
for preset in "${presets[@]}"; do
	echo "== tests: $preset"
	ctest --preset "$preset" -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300 || status=1
done

echo "== format"
scripts/check-format.sh || status=1
exit $status
