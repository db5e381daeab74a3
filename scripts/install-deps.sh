#!/usr/bin/env bash
# Installs the Debian packages a build needs when they are missing.
# Usage: scripts/install-deps.sh firmware|test|debug|web|flash
#        scripts/install-deps.sh --list firmware|test|debug|web|flash   (the names only; the README's
#        package list is checked against this by scripts/doc_commands.py)
set -euo pipefail

list_only=0
if [ "${1:-}" = --list ]; then
  list_only=1
  shift
fi

# python3: the build generates the font table with display/font_gen.py.
firmware_pkgs=(cmake ninja-build gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib python3)
test_pkgs=("${firmware_pkgs[@]}" g++ pkg-config python3 libgtest-dev libgmock-dev libpng-dev libncurses-dev
           libunicorn-dev cppcheck clang-tidy clang-format libcpp-httplib-dev nlohmann-json3-dev chromium yamllint emscripten
           stm32flash clang libclang-rt-14-dev)
# (stm32flash: the emulated ROM loader's tests run it as the real peer; clang and
# its runtime: the fuzzers' libFuzzer.)
# The static page: Debian's emscripten (its node needs Debian's acorn, which it brings),
# the cross compiler for the release image the page carries, and python3, which
# writes its build.html (scripts/published.py).
web_pkgs=("${firmware_pkgs[@]}" nlohmann-json3-dev emscripten)
# What flashing and debugging a board take (FLASHING.md names them from here).
flash_pkgs=(openocd gdb-multiarch stlink-tools stm32flash)
debug_pkgs=("${firmware_pkgs[@]}" "${flash_pkgs[@]}")

case "${1:-}" in
  firmware) wanted=("${firmware_pkgs[@]}") ;;
  test) wanted=("${test_pkgs[@]}") ;;
  debug) wanted=("${debug_pkgs[@]}") ;;
  web) wanted=("${web_pkgs[@]}") ;;
  flash) wanted=("${flash_pkgs[@]}") ;;
  *) echo "usage: $0 [--list] firmware|test|debug|web|flash" >&2; exit 2 ;;
esac
# The browser test's driver runs on Node.js: a machine without npm gets
# Debian's (Node.js 18 on Debian 12, which the locked playwright-core accepts).
node_pkgs=(nodejs npm)
if [ $list_only -eq 1 ]; then
  printf '%s\n' "${wanted[@]}"
  if [ "$1" = test ]; then printf '%s\n' "${node_pkgs[@]}"; fi
  exit 0
fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ "$1" = test ] && ! command -v npm >/dev/null; then
  missing+=("${node_pkgs[@]}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  started=$SECONDS
  # Through env: sudo would drop an exported DEBIAN_FRONTEND, and debconf then asks.
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  echo "install-deps: ${#missing[@]} packages installed in $((SECONDS - started)) s"
fi

# The browser test's npm packages, exactly as locked (playwright-core only: it
# drives the system's Chromium and downloads no browser).
if [ "$1" = test ]; then
  npm ci --prefix "$(dirname "$0")/../tools/amp_sim/web/test" --no-audit --no-fund --loglevel=error
fi
