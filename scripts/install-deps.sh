#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the receiver needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config git
  libpipewire-0.3-dev libspa-0.2-dev
  libavahi-core-dev libsdbus-c++-dev
  libfmt-dev
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libx11-dev libfontconfig-dev fonts-dejavu-core libpng-dev
  # tests, fuzzing and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # real daemons and clients the tests talk to
  dbus-daemon dbus-bin
  pipewire pipewire-bin wireplumber pipewire-pulse pulseaudio-utils
  avahi-daemon avahi-utils iproute2
  systemd
  python3 python3-numpy sox jq
  # desktop: X server, window manager, tray watcher and host, portal, desktop-file tools
  xvfb openbox xdotool x11-utils wmctrl xclip imagemagick
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  xdg-desktop-portal xdg-desktop-portal-gtk
  desktop-file-utils libglib2.0-bin util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
