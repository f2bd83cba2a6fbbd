#!/usr/bin/env bash
# The Debian packages: cpack -G DEB gives the four packages with their files,
# the dependencies found from the shared libraries, valid AppStream metainfo,
# a machine-readable copyright file and nothing lintian calls an error; two
# runs give identical packages, dated at the last commit; and a build without
# sanitizers gives no hardening tags.
# Usage: packages_test.sh CPACK BUILD_DIR SOURCE_DIR
set -euo pipefail

cpack_bin=$1
build_dir=$(realpath "$2")
source_dir=$(realpath "$3")

for tool in dpkg-deb dpkg-shlibdeps lintian appstreamcli; do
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
# Twice, a second apart at least, into two folders.
for run in out again; do
	[ "$run" = out ] || sleep 1
	env -u SOURCE_DATE_EPOCH "$cpack_bin" -G DEB -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
		--config "$build_dir/CPackConfig.cmake" -B "$work/$run" >"$work/cpack.log" 2>&1 ||
		fail "cpack failed: $(tail -5 "$work/cpack.log")"
done
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
arch=$(dpkg --print-architecture)

# Reproducible: the same packages byte for byte, every file dated at the
# last commit.
for deb in "$work"/out/*.deb; do
	cmp -s "$deb" "$work/again/$(basename "$deb")" ||
		fail "two cpack runs gave different $(basename "$deb"): $(cmp "$deb" "$work/again/$(basename "$deb")" || true)"
done
if epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
	for deb in "$work"/out/*.deb; do
		dates=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC0 tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)
		[ "$dates" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
			fail "$(basename "$deb") holds files not dated at the last commit ($epoch): $dates"
	done
fi

# Each package, a file it must hold and a dependency it must have.
while read -r package file depends; do
	deb=$work/out/${package}_${version}_${arch}.deb
	[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"
	# Lists are taken whole before they are searched: a grep -q that ends a
	# pipe early would fail its writer under pipefail.
	contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
	grep -qxF "./usr/$file" <<<"$contents" || fail "$package lacks /usr/$file"
	grep -qxF "./usr/share/doc/$package/copyright" <<<"$contents" ||
		fail "$package has no copyright file"
	fields=$(dpkg-deb -f "$deb" Depends)
	names=$(tr ',' '\n' <<<"$fields" | sed 's/^ *//; s/ .*//')
	for dep in ${depends//,/ }; do
		grep -qxF "$dep" <<<"$names" || fail "$package does not depend on $dep: $fields"
	done
done <<'EOF'
deskcam bin/deskcam deskcam-common,fonts-nanum,fonts-liberation2,libqt6widgets6,libusb-1.0-0
cliprec bin/cliprec deskcam-common,fonts-nanum,fonts-liberation2,libavformat59,libqt6widgets6
camsim bin/camsim libusb-1.0-0,libstdc++6
deskcam-common bin/devprobe libusb-1.0-0
EOF

# The viewer's and the recorder's metainfo, as software centres read it.
unpacked=$work/unpacked
for package in deskcam cliprec; do
	dpkg-deb -x "$work/out/${package}_${version}_${arch}.deb" "$unpacked"
	metainfo=$unpacked/usr/share/metainfo/$package.metainfo.xml
	[ -f "$metainfo" ] || fail "$package has no /usr/share/metainfo/$package.metainfo.xml"
	grep -qF "<launchable type=\"desktop-id\">$package.desktop</launchable>" "$metainfo" ||
		fail "$package's metainfo does not launch $package.desktop"
	appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
		fail "$package's metainfo: $(cat "$work/appstream.log")"
done

# The copyright file is machine-readable (DEP-5); lintian checks its fields.
head -1 "$unpacked/usr/share/doc/deskcam/copyright" |
	grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
	fail "the copyright file is not in the machine-readable format"

# Errors fail; informational tags are shown too. Sanitizer builds give
# lintian's lesser tags, hardening ones among them; a build without
# sanitizers (the packages' own) must give no hardening tag.
lintian --fail-on error --display-info "$work"/out/*.deb >"$work/lintian.log" 2>&1 ||
	fail "lintian: $(grep '^E:' "$work/lintian.log" || cat "$work/lintian.log")"
echo "lintian: $(grep -c '^[EW]:' "$work/lintian.log" || true) errors and warnings"
grep '^[EWI]:' "$work/lintian.log" || true
! grep -E '^[EWI]: .*(dep5|copyright)' "$work/lintian.log" || fail "lintian finds fault with the copyright file"
sanitize=$(sed -n 's/^DESKCAM_SANITIZE:STRING=//p' "$build_dir/CMakeCache.txt")
if [ -z "$sanitize" ]; then
	! grep -E '^[EWI]: .*hardening-' "$work/lintian.log" || fail "a build without sanitizers is not hardened"
else
	echo "NOTE: a $sanitize build: its hardening is not checked"
fi
echo "PASS"
