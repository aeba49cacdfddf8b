#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is
# missing, so that a second run costs a single dpkg query.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-qpa-plugins libgl1-mesa-dev
  zlib1g-dev libbz2-dev libcrypto++-dev libicu-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libsqlite3-dev
  libedit-dev
  fonts-liberation fonts-dejavu-core
  python3 openssl desktop-file-utils poppler-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
