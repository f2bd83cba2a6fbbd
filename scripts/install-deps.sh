#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent and non-interactive; runs as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libusb-1.0-0-dev libxcb1-dev libxcb-shm0-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libopencv-imgproc-dev libopencv-core-dev libopencv-imgcodecs-dev
  fonts-nanum fonts-liberation2
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libyuv-dev
  xvfb xauth xdotool x11-utils imagemagick openbox
  ffmpeg mediainfo poppler-utils cups cups-filters libjpeg-turbo-progs
  umockdev libumockdev-dev libglib2.0-dev
  libclang-rt-14-dev clang-format
  dosfstools fusefat
  strace lintian desktop-file-utils appstream systemd
  libpipewire-0.3-dev
  pipewire pipewire-bin wireplumber pipewire-v4l2 dbus
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: need root or sudo" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
