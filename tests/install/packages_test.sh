#!/usr/bin/env bash
# The Debian packages: cpack -G DEB gives the four packages with their files,
# the dependencies found from the shared libraries, and nothing lintian calls
# an error.
# Usage: packages_test.sh CPACK BUILD_DIR
set -euo pipefail

cpack_bin=$1
build_dir=$(realpath "$2")

for tool in dpkg-deb dpkg-shlibdeps lintian; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "SKIP: $tool is not installed"
		exit 77
	fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
	echo "FAIL: $*"
	exit 1
}

# gzip: quicker than the packages' own xz on sanitizer-sized programs.
"$cpack_bin" -G DEB -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
	fail "cpack failed: $(tail -5 "$work/cpack.log")"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
arch=$(dpkg --print-architecture)

# Each package, a file it must hold and a dependency it must have.
while read -r package file depends; do
	deb=$work/out/${package}_${version}_${arch}.deb
	[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"
	dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "./usr/$file" || fail "$package lacks /usr/$file"
	dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "./usr/share/doc/$package/copyright" ||
		fail "$package has no copyright file"
	fields=$(dpkg-deb -f "$deb" Depends)
	names=$(echo "$fields" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
	for dep in ${depends//,/ }; do
		echo "$names" | grep -qxF "$dep" || fail "$package does not depend on $dep: $fields"
	done
done <<'EOF'
deskcam bin/deskcam deskcam-common,fonts-nanum,fonts-liberation2,libqt6widgets6,libusb-1.0-0
cliprec bin/cliprec deskcam-common,fonts-nanum,fonts-liberation2,libavformat59,libqt6widgets6
camsim bin/camsim libusb-1.0-0,libstdc++6
deskcam-common bin/devprobe libusb-1.0-0
EOF

# Errors only: sanitizer builds and hardening flags give lintian's lesser tags.
lintian --fail-on error "$work"/out/*.deb >"$work/lintian.log" 2>&1 ||
	fail "lintian: $(grep '^E:' "$work/lintian.log" || cat "$work/lintian.log")"
echo "lintian: $(grep -c '^[EW]:' "$work/lintian.log" || true) errors and warnings"
grep '^[EW]:' "$work/lintian.log" || true
echo "PASS"
