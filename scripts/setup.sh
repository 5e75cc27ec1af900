#!/usr/bin/env bash
# Installs every Debian package the project needs that is not yet installed.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libcurl4-openssl-dev libxerces-c-dev libpng-dev zlib1g-dev
  libxml2-utils xvfb xauth x11-utils x11-apps openbox iproute2 util-linux socat procps
  libglib2.0-dev
  libfreetype-dev fonts-dejavu-core lilypond-fonts
  lighttpd lighttpd-mod-openssl vsftpd openssl curl
  python3
)

# One query for all of them (a query each took seconds on every start).
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null | awk '/ ok installed$/ { print $1 }' || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! grep -qxF -- "$p" <<<"$installed"; then missing+=("$p"); fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
