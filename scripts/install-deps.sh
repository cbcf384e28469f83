#!/usr/bin/env bash
# Installs every system package Zelvane needs to build, run and test.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build git pkg-config ccache
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # runtime libraries
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev
  libffi-dev
  libjack-jackd2-dev jackd2
  libasound2-dev
  libgl-dev libgl1-mesa-dri libglx-mesa0 mesa-utils
  # headless desktop for GUI tests
  xvfb xdotool x11-utils imagemagick
  # the free TrueType font the program ships under resources/
  fonts-dejavu-core
  # sound measurement and benchmark peers
  sox lua5.4 python3 valgrind
  # the manual: groff typesets it as a PDF, xdg-open shows it (F1) and the
  # requesters' Browse opens folders with it; pdfinfo checks the PDF
  groff xdg-utils poppler-utils
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo -E); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${SUDO[@]}" debconf-set-selections 2>/dev/null || true
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
