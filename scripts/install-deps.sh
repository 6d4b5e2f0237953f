#!/usr/bin/env bash
# Installs the Debian packages of one set, skipping those already there (safe to run again):
#   run   what building and running the receiver need (scripts/run.sh)
#   test  that, and what the tests, the fuzzing and the benchmarks need (scripts/test.sh;
#         the default)
# With --missing it installs nothing and prints the set's packages that are not installed,
# one a line.
# Usage: scripts/install-deps.sh [--missing] [run|test]
set -euo pipefail

run_packages=(
  # build
  build-essential cmake pkg-config
  libpipewire-0.3-dev libspa-0.2-dev
  libavahi-core-dev libsdbus-c++-dev
  libfmt-dev
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libx11-dev libfontconfig-dev libpng-dev
  # run time: the libraries that the -dev packages above pull in anyway; what they do not:
  # the PipeWire client's configuration files (pipewire-bin: without client.conf and
  # client-rt.conf no connection starts) and connection modules; and the window's font.
  # The running PipeWire server, the session bus, the systemd user manager and xdg-open
  # belong to the desktop and are not installed here.
  libpipewire-0.3-0 libpipewire-0.3-modules libspa-0.2-modules pipewire-bin
  libavahi-core7 libsdbus-c++1 libfmt9
  libglfw3 libgl1 libx11-6 libfontconfig1 libpng16-16 libstb0 fonts-dejavu-core
)

test_packages=(
  # development, tests, fuzzing and benchmarks
  git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # real daemons and clients the tests talk to
  dbus-daemon dbus-bin
  pipewire wireplumber pipewire-pulse pulseaudio-utils
  avahi-daemon avahi-utils iproute2
  systemd
  python3 python3-numpy sox jq
  # desktop: X server, window manager, tray watcher and host, portal, desktop-file tools
  xvfb openbox i3-wm xdotool x11-utils wmctrl xclip imagemagick
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  xdg-desktop-portal xdg-desktop-portal-gtk
  desktop-file-utils libglib2.0-bin util-linux
)

usage() {
  echo "usage: $0 [--missing] [run|test]" >&2
  exit 2
}

only_list_missing=false
set_name=test
for arg in "$@"; do
  case "$arg" in
    --missing) only_list_missing=true ;;
    run | test) set_name=$arg ;;
    *) usage ;;
  esac
done

packages=("${run_packages[@]}")
if [ "$set_name" = test ]; then packages+=("${test_packages[@]}"); fi

# One query for the whole set: scripts/run.sh asks on every start.
declare -A installed=()
while read -r name; do installed[$name]=1; done < <(
  dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null \
    | awk '/ install ok installed$/ { print $1 }')
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if $only_list_missing; then
  if ((${#missing[@]} > 0)); then printf '%s\n' "${missing[@]}"; fi
  exit 0
fi
if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
