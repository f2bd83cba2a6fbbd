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
# while the other links.
pids=()
for preset in "${presets[@]}"; do
	cmake --build --preset "$preset" -j "$(nproc)" > "build/$preset.build.log" 2>&1 &
	pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
	if ! wait "${pids[$i]}"; then
		echo "build of ${presets[$i]} failed:" >&2
		tail -n 60 "build/${presets[$i]}.build.log" >&2
		failed=1
	fi
done
[ "$failed" -eq 0 ] || exit 1

status=0
for preset in "${presets[@]}"; do
	echo "== tests: $preset"
	ctest --preset "$preset" -j "$(nproc)" --timeout 300 || status=1
done

echo "== format"
scripts/check-format.sh || status=1
exit $status
