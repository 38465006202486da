#!/usr/bin/env bash
# Installs the Debian packages Vantorell needs to build, run and test. Idempotent: when every
# package is present it prints nothing and touches nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libwxgtk3.2-dev
  libpoco-dev libssl-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils
  zsh fonts-dejavu-core
  python3 python3-venv
  libsecret-1-dev gnome-keyring dbus dbus-x11 openssl ca-certificates
  xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
