#!/usr/bin/env bash
# cppcheck over our own code (firmware, platform, tools; not the test programs); any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/host/compile_commands.json ] || cmake --preset host >/dev/null
mkdir -p build/cppcheck
python3 - <<'PY'
import json, os
root = os.getcwd()
keep = tuple(os.path.join(root, d) + os.sep for d in ("board", "acquisition", "display", "app", "platform", "tools"))
tests = tuple(os.path.join(root, d) + os.sep for d in ("tools/emu/tests",))
cmds = [c for c in json.load(open("build/host/compile_commands.json"))
        if c["file"].startswith(keep) and not c["file"].startswith(tests)]
json.dump(cmds, open("build/cppcheck/compile_commands.json", "w"), indent=1)
PY
cppcheck --project=build/cppcheck/compile_commands.json \
  --enable=warning,performance,portability \
  --std=c++20 --language=c++ \
  --suppress=missingIncludeSystem \
  --cppcheck-build-dir=build/cppcheck \
  --error-exitcode=1 --quiet -j 2
echo "cppcheck: clean"
