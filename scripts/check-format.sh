#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it (the committed
# .clang-format), naming each such file; `--fix` rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
jobs=$(nproc 2>/dev/null || echo 2)
if [ "${1:-}" = "--fix" ]; then
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r -n 100 -P "$jobs" clang-format -i
  exit 0
fi
status=0
report=$(git ls-files -z -- '*.cpp' '*.h' |
  xargs -0 -r -n 100 -P "$jobs" clang-format --dry-run -Werror --ferror-limit=1 2>&1) || status=$?
differ=$(printf '%s\n' "$report" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$differ" ]; then
  echo "check-format: these files differ from clang-format (scripts/check-format.sh --fix):" >&2
  printf '%s\n' "$differ" | sed 's/^/  /' >&2
  exit 1
fi
# A failure that names no file (an unreadable .clang-format, say) is a failure too.
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$report" >&2
  exit 1
fi
