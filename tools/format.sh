#!/usr/bin/env bash
# Formats every tracked C++ file with .clang-format, or with --check lists the
# files that are not formatted and fails. Debian 12's clang-format (14) is the
# reference: another version may format a few constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t FILES < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  if ! clang-format --dry-run --Werror "${FILES[@]}" 2>/dev/null; then
    clang-format --dry-run "${FILES[@]}" 2>&1 | grep -oE '^[^:]+\.(cpp|h)' | sort -u | sed 's/^/not formatted: /'
    echo "run tools/format.sh to format them"
    exit 1
  fi
  echo "all ${#FILES[@]} files formatted"
else
  clang-format -i "${FILES[@]}"
fi
