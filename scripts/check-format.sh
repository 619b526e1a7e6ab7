#!/usr/bin/env bash
# Fails when a C++ source of the tree (tracked, or new and not ignored) differs from what
# clang-format makes of it (the committed .clang-format), naming each such file and showing the
# lines as a diff; `--fix` rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
jobs=$(nproc 2>/dev/null || echo 2)
# The sources, zero-separated: tracked ones still there and untracked ones git does not ignore.
sources() {
  git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' |
    while IFS= read -r -d '' file; do
      [ -f "$file" ] && printf '%s\0' "$file"
    done
}
if [ "${1:-}" = "--fix" ]; then
  sources | xargs -0 -r -n 100 -P "$jobs" clang-format -i
  exit 0
fi
status=0
report=$(sources | xargs -0 -r -n 100 -P "$jobs" clang-format --dry-run -Werror --ferror-limit=1 2>&1) ||
  status=$?
differ=$(printf '%s\n' "$report" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$differ" ]; then
  echo "check-format: these files differ from clang-format (scripts/check-format.sh --fix):" >&2
  printf '%s\n' "$differ" | sed 's/^/  /' >&2
  # The lines: what the file holds against what clang-format makes of it.
  while IFS= read -r file; do
    clang-format "$file" | diff -u --label "$file" --label "$file (clang-format)" "$file" - >&2 || true
  done <<< "$differ"
  exit 1
fi
# A failure that names no file (an unreadable .clang-format, say) is a failure too.
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$report" >&2
  exit 1
fi
