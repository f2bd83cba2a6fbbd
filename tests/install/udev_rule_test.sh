#!/usr/bin/env bash
# The installed udev rule generator as a user meets it: with no ids file, a
# missing one, --help and the bare environments of sudo and cron it says what
# is wrong and fails; the README's commands install nothing when it fails;
# and the rule made again after a change to the ids takes the place of a
# site build's packaged rule.
# Usage: udev_rule_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail

cmake_bin=$1
build_dir=$(realpath "$2")
source_dir=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
	echo "FAIL: $*"
	exit 1
}

stage=$work/stage
DESTDIR=$stage "$cmake_bin" --install "$build_dir" --prefix /usr --component common \
	>"$work/install.log" || fail "cmake --install failed: $(tail -5 "$work/install.log")"
generator=$stage/usr/bin/lumocam-udev-rule
example=$stage/usr/share/doc/deskcam-common/usb-ids.example
[ -x "$generator" ] && [ -f "$example" ] || fail "the generator or the example is not installed"

# The installed texts name installed files and man pages, never the source tree.
for text in "$generator" "$example" "$stage"/usr/share/man/man1/*.1.gz; do
	! zgrep -n -e "packaging/" -e "make-udev-rule" "$text" || fail "$text names a file of the source tree"
done

# The machine's own ids file would be read by the runs without arguments.
system_ids=/etc/lumocam/usb-ids
[ ! -e "$system_ids" ] || echo "NOTE: $system_ids exists; the runs without an ids file are skipped"

home=$work/home
mkdir -p "$home/.config/lumocam" "$work/empty-home" "$work/folder"
printf 'LumoPel 1D6B:00a1 # viewer\n' >"$home/.config/lumocam/usb-ids"
printf '# nothing yet\n' >"$work/comments-only"
rule_a1='ATTR{idVendor}=="1d6b", ATTR{idProduct}=="00a1", TAG+="uaccess"'

# name | environment | arguments | status | text on standard output | text on standard error
# Standard output is empty whenever the status is not 0.
while IFS='|' read -r name environment arguments status out err; do
	[ -n "$name" ] || continue
	if [ -e "$system_ids" ] && [ -z "$arguments" ]; then
		continue
	fi
	read -r -a env_words <<<"$environment"
	read -r -a arg_words <<<"$arguments"
	got=0
	env -i PATH=/usr/bin:/bin "${env_words[@]}" "$generator" "${arg_words[@]}" \
		>"$work/out" 2>"$work/err" || got=$?
	[ "$got" = "$status" ] || fail "$name: status $got, not $status: $(cat "$work/err")"
	if [ -n "$out" ]; then
		grep -qF -- "$out" "$work/out" || fail "$name: no '$out' on standard output: $(cat "$work/out")"
	fi
	if [ "$status" != 0 ] && [ -s "$work/out" ]; then
		fail "$name: failed but wrote: $(cat "$work/out")"
	fi
	if [ -n "$err" ]; then
		grep -qF -- "$err" "$work/err" || fail "$name: no '$err' on standard error: $(cat "$work/err")"
	fi
	! grep -q "unbound variable" "$work/err" || fail "$name: $(cat "$work/err")"
done <<EOF
no variables and no ids file|||1||$example
no ids file in the home folder|HOME=$work/empty-home||1||lumocam-udev-rule(1)
ids of the home folder, XDG_CONFIG_HOME unset|HOME=$home||0|$rule_a1|
a relative XDG_CONFIG_HOME is ignored|HOME=$home XDG_CONFIG_HOME=relative||0|$rule_a1|
the usage|HOME=$home|--help|0|usage: lumocam-udev-rule|
an unknown option|HOME=$home|--bogus|2||unknown option '--bogus'
a missing ids file||$work/missing|1||$work/missing: no such ids file
a folder for an ids file||$work/folder|1||$work/folder is a folder
an ids file that lists no camera||$work/comments-only|1||list no camera
EOF

# The README's commands, with sudo writing below a root folder of the test.
readme_block() {
	awk '/^## Attaching a real camera/ { section = 1; next }
	     section && /^## / { exit }
	     section && /^```sh$/ { block = 1; text = ""; next }
	     block && /^```$/ { block = 0; if (text ~ /lumocam-udev-rule/) { printf "%s", text; exit } next }
	     block { text = text $0 "\n" }' "$source_dir/README.md"
}
commands=$(readme_block)
[ -n "$commands" ] || fail "README has no lumocam-udev-rule commands under 'Attaching a real camera'"
root=$work/root
mkdir -p "$work/bin" "$root/etc/udev/rules.d" "$root/usr/lib/udev/rules.d"
cat >"$work/bin/sudo" <<EOF
#!/usr/bin/env bash
echo "\$*" >>"$work/sudo.log"
if [ "\$1" = install ]; then
	shift
	args=()
	for arg in "\$@"; do
		case "\$arg" in /*) arg=$root\$arg ;; esac
		args+=("\$arg")
	done
	exec install "\${args[@]}"
fi
EOF
chmod +x "$work/bin/sudo"
run_readme() {
	(cd "$1" && env -i PATH="$work/bin:$stage/usr/bin:/usr/bin:/bin" HOME="$2" bash -c "$commands")
}

if [ ! -e "$system_ids" ]; then
	mkdir "$work/run-failing"
	if run_readme "$work/run-failing" "$work/empty-home" >"$work/out" 2>&1; then
		fail "the README's commands succeeded without an ids file: $(cat "$work/out")"
	fi
	[ ! -e "$work/sudo.log" ] || fail "the README's commands went on after the generator failed: $(cat "$work/sudo.log")"
	[ ! -e "$root/etc/udev/rules.d/70-lumocam.rules" ] || fail "an empty rule was installed"
fi

# A site build: its packaged rule made from the ids it was built with, then
# a camera added to the ids and the README's commands run again.
"$generator" "$home/.config/lumocam/usb-ids" >"$root/usr/lib/udev/rules.d/70-lumocam.rules"
printf 'LumoOvt 1d6b:b002\n' >>"$home/.config/lumocam/usb-ids"
mkdir "$work/run"
run_readme "$work/run" "$home" >"$work/out" 2>&1 || fail "the README's commands failed: $(cat "$work/out")"
installed=$root/etc/udev/rules.d/70-lumocam.rules
grep -qF "$rule_a1" "$installed" && grep -qF 'ATTR{idProduct}=="b002"' "$installed" ||
	fail "the installed rule lacks a camera: $(cat "$installed")"
[ "$(stat -c %a "$installed")" = 644 ] || fail "the rule is installed with mode $(stat -c %a "$installed")"
grep -q "^udevadm control --reload" "$work/sudo.log" && grep -q "^udevadm trigger" "$work/sudo.log" ||
	fail "udev was not told: $(cat "$work/sudo.log")"
# systemd's reader of configuration folders orders them as udev does.
if command -v systemd-analyze >/dev/null 2>&1; then
	systemd-analyze --root="$root" cat-config udev/rules.d >"$work/effective" 2>&1 ||
		fail "systemd-analyze: $(cat "$work/effective")"
	grep -qx "# $root/etc/udev/rules.d/70-lumocam.rules" "$work/effective" &&
		! grep -q "usr/lib/udev/rules.d/70-lumocam.rules" "$work/effective" ||
		fail "the remade rule does not replace the packaged one: $(cat "$work/effective")"
	grep -qF 'ATTR{idProduct}=="b002"' "$work/effective" || fail "udev would not see the new camera"
else
	echo "NOTE: systemd-analyze is not installed; which rule udev reads is not checked"
fi
echo "PASS"
