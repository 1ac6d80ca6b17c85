#!/usr/bin/env bash
# Every C++ source the project tracks holds to .clang-format: clang-format
# would change none of its lines.
#   check-format.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
command -v clang-format >/dev/null || { echo "FAIL: no clang-format (./brevon setup installs it)"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no C++ sources found (not a git checkout?)"; exit 1; }
if ! clang-format --dry-run -Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/brevon-format.$$"; then
  grep -o '^[^:]*:[0-9]*' "${TMPDIR:-/tmp}/brevon-format.$$" | sort -u | head -20 | sed 's/^/FAIL: not as .clang-format lays it out: /'
  rm -f "${TMPDIR:-/tmp}/brevon-format.$$"
  exit 1
fi
rm -f "${TMPDIR:-/tmp}/brevon-format.$$"
echo "${#files[@]} sources as .clang-format lays them out"
