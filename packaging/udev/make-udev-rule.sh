#!/usr/bin/env bash
# Writes the udev rule that lets the logged-in user open the cameras listed in the ids files.
# Installed as lumocam-udev-rule; its man page is lumocam-udev-rule(1).
#
# Usage: lumocam-udev-rule [IDS_FILE...]
# Without arguments it reads the ids files the programs read (the user's,
# then /etc/lumocam/usb-ids). The rule goes to standard output; write it to a
# file first, so that a failure installs nothing:
#   lumocam-udev-rule >70-lumocam.rules &&
#     sudo install -m 644 70-lumocam.rules /etc/udev/rules.d/
# The rule's number must stay below 73, where systemd-logind applies "uaccess".
set -euo pipefail

me=lumocam-udev-rule
usage="usage: $me [IDS_FILE...]
Writes to standard output the udev rule that lets the logged-in user open the
document cameras listed in the ids files. Without IDS_FILE it reads
\$XDG_CONFIG_HOME/lumocam/usb-ids (else ~/.config/lumocam/usb-ids), then
/etc/lumocam/usb-ids. See lumocam-udev-rule(1)."

# The documented example: in PREFIX/share/doc/deskcam-common when this is
# installed in PREFIX/bin, else the one a folder above this script.
here=$(dirname -- "${BASH_SOURCE[0]}")
example=/usr/share/doc/deskcam-common/usb-ids.example
for candidate in "$here/../share/doc/deskcam-common/usb-ids.example" "$here/../usb-ids.example"; do
  if [ -f "$candidate" ]; then
    example=$(cd -- "$(dirname -- "$candidate")" && pwd)/usb-ids.example
    break
  fi
done

case "${1:-}" in
  -h | --help)
    echo "$usage"
    exit 0
    ;;
  --) shift ;;
  -?*)
    echo "$me: unknown option '$1'" >&2
    echo "$usage" >&2
    exit 2
    ;;
esac

if [ $# -eq 0 ]; then
  # The files the programs read: a relative XDG_CONFIG_HOME is ignored, and
  # without HOME the account's home folder stands in.
  config_home=${XDG_CONFIG_HOME:-}
  if [ "${config_home#/}" = "$config_home" ]; then
    home=${HOME:-}
    if [ -z "$home" ]; then
      home=$(getent passwd "$(id -u)" | cut -d: -f6 || true)
    fi
    config_home=${home:+$home/.config}
  fi
  files=(/etc/lumocam/usb-ids)
  if [ -n "$config_home" ]; then
    files=("$config_home/lumocam/usb-ids" "${files[@]}")
  fi
  for f in "${files[@]}"; do
    if [ -f "$f" ]; then
      set -- "$@" "$f"
    fi
  done
  if [ $# -eq 0 ]; then
    looked=${files[0]}
    if [ ${#files[@]} -gt 1 ]; then
      looked+=" and ${files[1]}"
    fi
    echo "$me: no ids file to read (looked for $looked)." >&2
    echo "$me: list the cameras' ids in one of them as the example $example shows" >&2
    echo "$me: (see lumocam-udev-rule(1)), or name an ids file." >&2
    exit 1
  fi
fi

for file in "$@"; do
  if [ -d "$file" ]; then
    echo "$me: $file is a folder, not an ids file" >&2
    exit 1
  elif [ ! -e "$file" ]; then
    echo "$me: $file: no such ids file" >&2
    exit 1
  elif [ ! -r "$file" ]; then
    echo "$me: $file: cannot be read (permission denied)" >&2
    exit 1
  fi
done

hex='^[0-9A-Fa-f]{1,4}$'
declare -A seen=()
rules=()
for file in "$@"; do
  number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    line="${line%%#*}"
    line="${line//$'\r'/ }" # files written on Windows
    read -r -a words <<<"$line" || true
    [ ${#words[@]} -eq 0 ] && continue
    ids=()
    bad=""
    case "${words[0]}" in
      LumoPel | LumoOvt) ;;
      *) bad="unknown model '${words[0]}'" ;;
    esac
    [ -z "$bad" ] && [ ${#words[@]} -lt 2 ] && bad="no ids after the model"
    for word in "${words[@]:1}"; do
      [ -n "$bad" ] && break
      vendor="${word%%:*}"
      product="${word#*:}"
      if [ "$vendor" = "$word" ] || ! [[ $vendor =~ $hex && $product =~ $hex ]]; then
        bad="'$word' is not VENDOR:PRODUCT in hexadecimal"
      else
        # sysfs shows the ids as four lower-case digits.
        ids+=("$(printf '%04x:%04x' "0x$vendor" "0x$product")")
      fi
    done
    if [ -n "$bad" ]; then
      echo "$me: $file:$number: $bad; line skipped" >&2
      continue
    fi
    for id in "${ids[@]}"; do
      [ -n "${seen[$id]:-}" ] && continue
      seen[$id]=1
      rules+=("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"${id%%:*}\", ATTR{idProduct}==\"${id#*:}\", TAG+=\"uaccess\"")
    done
  done <"$file"
done

if [ ${#rules[@]} -eq 0 ]; then
  echo "$me: the ids files list no camera: $*" >&2
  exit 1
fi
echo "# USB document cameras of deskcam and cliprec: the logged-in user may open them."
echo "# Made by lumocam-udev-rule from the ids files. After a change to an ids file,"
echo "# make it again into /etc/udev/rules.d/70-lumocam.rules: see lumocam-udev-rule(1)."
printf '%s\n' "${rules[@]}"
