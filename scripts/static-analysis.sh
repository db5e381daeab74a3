#!/usr/bin/env bash
# Static analysis of our own code (firmware, platform, part models, tools; not the tests)
# over both builds, so each platform backend is checked: the host build (simulated
# board, tools) and the firmware build (register backend, start-up code); and the
# browser build's own sources (the static page's module), which neither compiles.
#   cppcheck    both compile databases
#   clang-tidy  both compile databases (the firmware code and register backend
#               as the chip runs them; the simulated board and the tools), the
#               checks in .clang-tidy
# Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Configuring is enough: no source of ours includes a generated header.
[ -f build/host/compile_commands.json ] || cmake --preset host >/dev/null
[ -f build/firmware/compile_commands.json ] || cmake --preset firmware >/dev/null
# Debian's emscripten runs its tools with Debian's Node.js modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
[ -f build/web-build/compile_commands.json ] || cmake --preset web >/dev/null

# Our own entries of a compile database, into build/static-analysis/<name>/.
select_ours() {
  mkdir -p "build/static-analysis/$2"
  python3 - "$1" "build/static-analysis/$2/compile_commands.json" <<'PY'
import json, os, sys
root = os.getcwd()
keep = tuple(os.path.join(root, d) + os.sep for d in ("board", "acquisition", "display", "app", "platform", "parts", "tools"))
cmds = [c for c in json.load(open(sys.argv[1]))
        if c["file"].startswith(keep) and os.sep + "tests" + os.sep not in c["file"][len(root):]]
json.dump(cmds, open(sys.argv[2], "w"), indent=1)
PY
}
select_ours build/host/compile_commands.json host
select_ours build/firmware/compile_commands.json firmware
# The browser build: only what the host build does not compile already (the
# module the page calls into), and not its test programs.
select_ours build/web-build/compile_commands.json web
python3 - build/static-analysis/web/compile_commands.json build/static-analysis/host/compile_commands.json <<'PY'
import json, sys
host = {c["file"] for c in json.load(open(sys.argv[2]))}
cmds = [c for c in json.load(open(sys.argv[1])) if c["file"] not in host and not c["file"].endswith("_test.cpp")]
json.dump(cmds, open(sys.argv[1], "w"), indent=1)
PY

run_cppcheck() {  # name, platform, extra arguments...
  local name=$1 platform=$2
  shift 2
  cppcheck --project="build/static-analysis/$name/compile_commands.json" \
    --enable=warning,performance,portability \
    --std=c++20 --language=c++ --platform="$platform" \
    --suppress=missingIncludeSystem "$@" \
    --cppcheck-build-dir="build/static-analysis/$name" \
    --error-exitcode=1 --quiet -j 2
}
run_cppcheck host native
run_cppcheck firmware unix32  # ILP32 like the Cortex-M3
# The browser build reads nlohmann-json from a copy in its build folder (the
# compiler's sysroot cannot see /usr/include): that copy is not ours.
run_cppcheck web unix32 -D__EMSCRIPTEN__ "--suppress=*:build/web-build/*"  # wasm32 is ILP32
echo "cppcheck: clean (host, firmware and browser builds)"

# clang-tidy reads the firmware's commands with clang: aim it at the core and
# give it the cross compiler's own header directories in their order.
fw_args=(--extra-arg=--target=thumbv7m-none-eabi --extra-arg=-nostdinc
         --extra-arg=-Wno-unknown-attributes)  # GCC's gnu::copy on the weak handler aliases
while read -r dir; do
  fw_args+=("--extra-arg=-isystem$(readlink -f "$dir")")
done < <(arm-none-eabi-g++ -mcpu=cortex-m3 -mthumb -xc++ -E -v /dev/null 2>&1 |
         sed -n '/#include <...> search starts here/,/End of search list/p' | grep '^ /')

# Findings go to stdout; clang-tidy's counts of filtered warnings to stderr,
# shown only when it fails.
run_clang_tidy() {  # name, header filter, extra arguments...
  local name=$1 db=build/static-analysis/$1 filter=$2
  shift 2
  python3 -c 'import json, sys; print("\n".join(c["file"] for c in json.load(open(sys.argv[1]))))' \
    "$db/compile_commands.json" |
    xargs -r -n 4 -P 2 clang-tidy -p "$db" --quiet --header-filter="$filter" "$@" \
      >"$db/clang-tidy.out" 2>"$db/clang-tidy.err" ||
    { cat "$db/clang-tidy.out"; [ -s "$db/clang-tidy.out" ] || cat "$db/clang-tidy.err"
      echo "clang-tidy: findings above ($name build)" >&2; exit 1; }
}
run_clang_tidy firmware "^$root/(board|acquisition|display|app|platform)/" "${fw_args[@]}"
echo "clang-tidy: clean (firmware build)"
# clang 14 lacks GCC's __builtin_clear_padding (the emulator compares states as
# bytes); a stand-in lets it read those two functions.
run_clang_tidy host "^$root/(board|acquisition|display|app|platform|parts|tools)/" \
  "--extra-arg=-D__builtin_clear_padding(p)=((void)(p))"
echo "clang-tidy: clean (host build)"
# The browser build's module, with emscripten's own header directories in order.
web_args=(--extra-arg=--target=wasm32-unknown-emscripten --extra-arg=-nostdinc --extra-arg=-D__EMSCRIPTEN__)
while read -r dir; do
  web_args+=("--extra-arg=-isystem$dir")
done < <(em++ -xc++ -E -v /dev/null 2>&1 |
         sed -n '/#include <...> search starts here/,/End of search list/p' | grep '^ /')
run_clang_tidy web "^$root/(platform|parts|tools)/" "${web_args[@]}"
echo "clang-tidy: clean (browser build)"
