#!/usr/bin/env bash
# Writes the udev rule that lets the logged-in user open the cameras listed in the ids files.
#
# Usage: make-udev-rule.sh [IDS_FILE...]
# Without arguments it reads the ids files the programs read (the user's,
# then /etc/lumocam/usb-ids). The rule goes to standard output; install it with
#   make-udev-rule.sh | sudo tee /etc/udev/rules.d/70-lumocam.rules
#   sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=usb
# The rule's number must stay below 73, where systemd-logind applies "uaccess".
set -euo pipefail

if [ $# -eq 0 ]; then
  if [ "${XDG_CONFIG_HOME:-}" = "${XDG_CONFIG_HOME#/}" ]; then
    config_home="${HOME:-}/.config"
  else
    config_home="$XDG_CONFIG_HOME"
  fi
  for f in "$config_home/lumocam/usb-ids" /etc/lumocam/usb-ids; do
    [ -f "$f" ] && set -- "$@" "$f"
  done
  if [ $# -eq 0 ]; then
    echo "make-udev-rule: no ids file (see packaging/usb-ids.example)" >&2
    exit 1
  fi
fi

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
      echo "make-udev-rule: $file:$number: $bad; line skipped" >&2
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
  echo "make-udev-rule: the ids files list no camera" >&2
  exit 1
fi
echo "# USB document cameras of deskcam and cliprec: the logged-in user may open them."
printf '%s\n' "${rules[@]}"
