#!/usr/bin/env bash
# ./build.sh firmware   build the firmware image (build/firmware/) and print its memory table
# ./build.sh test       build and run every test: host tests under ASan/UBSan (with the
#                       firmware image in emulation), the firmware build with its memory
#                       limits, and the static analysis
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-}" in
  firmware)
    scripts/install-deps.sh firmware
    cmake --workflow --preset firmware
    ;;
  test)
    scripts/install-deps.sh test
    cmake --workflow --preset firmware
    cmake --workflow --preset host
    scripts/static-analysis.sh
    ;;
  *)
    echo "usage: $0 firmware|test" >&2
    exit 2
    ;;
esac
