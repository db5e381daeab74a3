#!/usr/bin/env bash
# The C++ sources as .clang-format lays them out: every tracked file, check
# mode; a file that differs fails, with clang-format's own account of where.
# `scripts/format-check.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: the files above differ from .clang-format (scripts/format-check.sh --fix)" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
