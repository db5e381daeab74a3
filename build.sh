#!/usr/bin/env bash
# ./build.sh firmware   build the firmware image (build/firmware/) and print its memory table
# ./build.sh test       build and run every test: host tests under ASan/UBSan, the firmware
#                       build with its memory limits, every preset's build, the tests on the
#                       firmware image in emulation (optimised build), the image's figures
#                       against budget.txt, every command the documents show (smoke form),
#                       the static page's tests in Chromium with its budget, and the static analysis
# ./build.sh web        the front panel as a static page (build/web/): the firmware's sources on
#                       the simulated board in WebAssembly, for any static file server
# ./build.sh debug      build the image, start OpenOCD (ST-Link, STM32F1 or a clone) and
#                       gdb-multiarch: the image is loaded into flash and runs to main;
#                       quitting gdb stops OpenOCD
# ./build.sh release [--allow-dirty] [--out DIR]
#                       dist/ (or DIR): the versioned image (.elf, .bin, .hex), FLASHING.md and SHA256SUMS,
#                       after two builds in different folders came out byte-identical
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
    # Every configure preset builds, not only the two the tests use.
    for preset in $(cmake --list-presets=configure | sed -n 's/^ *"\([^"]*\)".*/\1/p'); do
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset"
    done
    # The browser build's own test in node (the firmware's side of the hand-over on a fiber),
    # then the static page (the web preset, built above) from a plain static server in
    # Chromium: the panel's tests on the page's own board, the demo's glass, the budget,
    # and the page's flasher on the emulated chip's ROM loader.
    ctest --preset web
    WEB_DIR=build/web AMP_SIM=build/host/tools/amp_sim/amp_sim REFERENCES=scenarios/demo \
      SCENARIOS=scenarios OUT_DIR=build/web-test \
      AMP_EMU=build/host-release/tools/emu/amp_emu IMAGE_DIR=build/host-release/firmware-image \
      node --test tools/amp_sim/web/test/panel.test.mjs tools/amp_sim/web/test/static.test.mjs \
        tools/amp_sim/web/test/flasher_page.test.mjs
    # The tests on the firmware image run in the optimised build: the image is
    # ARM code, the sanitizers only slowed the emulator's library down.
    ctest --preset emu
    # The image's figures against its budget: the table always, a failure on a regression
    # or when the documents' figure blocks are not the measured ones.
    build/host-release/tools/emu/amp_emu figures --check-docs
    # What the static page and the release link to (scripts/published.py).
    python3 -m unittest discover -s scripts -p 'test_*.py'
    # Every command the README and docs/ show, in a smoke form.
    scripts/doc_commands.py
    scripts/format-check.sh
    scripts/static-analysis.sh
    ;;
  web)
    scripts/install-deps.sh web
    # Debian's emscripten runs its JavaScript tools with Debian's modules; a
    # Node.js from elsewhere does not look there (the preset sets it too).
    export NODE_PATH=/usr/share/nodejs
    cmake --workflow --preset web
    # The README's command (the page shows the same one when opened from disk).
    echo "build/web: $(du -sb build/web | cut -f1) bytes; serve it with any static file server, e.g."
    echo "  $(grep -m1 -o 'python3 -m http\.server [^#]*--directory build/web [0-9]*' README.md)"
    ;;
  debug)
    scripts/install-deps.sh debug
    cmake --workflow --preset firmware
    elf=build/firmware/amp_controller.elf
    log=build/openocd.log
    # CPUTAPID 0 before the target file: OpenOCD then takes any debug-port ID,
    # so boards with a clone of the chip (another ID) are accepted too.
    # OpenOCD runs in a session of its own: Ctrl-C in gdb interrupts the
    # target, not the server; it is stopped when this script ends, however
    # gdb was left (quit, end of input, a signal to the script).
    setsid openocd -f interface/stlink.cfg -c "set CPUTAPID 0" -f target/stm32f1x.cfg >"$log" 2>&1 &
    openocd_pid=$!
    stop_openocd() { kill "$openocd_pid" 2>/dev/null || true; wait "$openocd_pid" 2>/dev/null || true; }
    trap stop_openocd EXIT
    trap 'exit 130' INT TERM HUP
    # Wait (at most 10 s) until OpenOCD has found the chip and listens for gdb.
    for _ in $(seq 50); do
      grep -q "Listening on port 3333 for gdb connections" "$log" && break
      if ! kill -0 "$openocd_pid" 2>/dev/null; then
        echo "OpenOCD stopped (ST-Link connected? board powered?); its log, $log:" >&2
        cat "$log" >&2
        exit 1
      fi
      sleep 0.2
    done
    grep -q "Listening on port 3333 for gdb connections" "$log" ||
      { echo "OpenOCD does not listen on port 3333; its log, $log:" >&2; cat "$log" >&2; exit 1; }
    # The second reset after loading starts the core from the new image's vector table
    # (stack pointer and reset vector).
    gdb-multiarch -q "$elf" \
      -ex "target extended-remote :3333" \
      -ex "monitor reset halt" \
      -ex "load" \
      -ex "monitor reset halt" \
      -ex "break main" \
      -ex "continue"
    ;;
  release)
    scripts/release.sh "${@:2}"
    ;;
  # ./build.sh mutants [--doc] [--only NAME,...]
  #   every slip of scripts/mutants.py's table, each alone in a copy of the tree
  #   under build/mutants/, built and tested: killed or survived (minutes; not in CI,
  #   which runs its --smoke); --doc rewrites docs/testing.md's result block
  mutants)
    scripts/install-deps.sh test
    scripts/mutants.py "${@:2}"
    ;;
  *)
    echo "usage: $0 firmware|test|web|debug|release [--allow-dirty] [--out DIR]" >&2
    exit 2
    ;;
esac
