#!/usr/bin/env bash
# Installs the Debian packages a build needs when they are missing.
# Usage: scripts/install-deps.sh firmware|test|debug|web
set -euo pipefail

firmware_pkgs=(cmake ninja-build gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib)
test_pkgs=("${firmware_pkgs[@]}" g++ pkg-config python3 libgtest-dev libgmock-dev libpng-dev libncurses-dev
           libunicorn-dev cppcheck clang-tidy clang-format libcpp-httplib-dev nlohmann-json3-dev chromium yamllint emscripten
           clang libclang-rt-14-dev)
# The static page: Debian's emscripten (its node needs Debian's acorn, which it brings).
web_pkgs=(cmake ninja-build nlohmann-json3-dev emscripten)
debug_pkgs=("${firmware_pkgs[@]}" openocd gdb-multiarch stlink-tools stm32flash)

case "${1:-}" in
  firmware) wanted=("${firmware_pkgs[@]}") ;;
  test) wanted=("${test_pkgs[@]}") ;;
  debug) wanted=("${debug_pkgs[@]}") ;;
  web) wanted=("${web_pkgs[@]}") ;;
  *) echo "usage: $0 firmware|test|debug|web" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# The browser test's driver runs on Node.js; a machine without it gets Debian's.
if [ "$1" = test ] && ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser test's npm packages, exactly as locked (playwright-core only: it
# drives the system's Chromium and downloads no browser).
if [ "$1" = test ]; then
  npm ci --prefix "$(dirname "$0")/../tools/amp_sim/web/test" --no-audit --no-fund --loglevel=error
fi
