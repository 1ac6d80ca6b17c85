#!/usr/bin/env bash
# Fails unless check-binary-tables.sh refuses a copy of the DLL whose first
# export was moved, case by case, to where no function of the DLL starts, and
# accepts the unchanged copy.
#   check-misplaced-exports.sh OBJDUMP DLL [MACHINE]
set -euo pipefail
objdump=$1 dll=$2 machine=${3:-x86-64}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Writes a copy of the DLL whose first export's address is the case's:
#   inside: one byte past its own start; data: the start of the first section
#   that holds no code; nowhere: past the image; twin: the second export's.
move_first_export() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$dll" "$1" "$2" <<'EOF'
import sys
from pe_image import Image
source, case, target = sys.argv[1:]
image = Image(source)
exports = image.file(image.u32(image.optional + 112))
functions = image.file(image.u32(exports + 28)); ordinals = image.file(image.u32(exports + 36))
first = functions + 4 * image.u16(ordinals); second = functions + 4 * image.u16(ordinals + 2)
moved = {
    'inside': lambda: image.u32(first) + 1,
    'data': lambda: next(image.u32(at + 12) for at in image.sections if not image.u32(at + 36) & 0x20),
    'nowhere': lambda: image.u32(image.optional + 56),  # SizeOfImage
    'twin': lambda: image.u32(second),
}[case]()
image.put32(first, moved)
image.write(target)
EOF
}

"$here/check-binary-tables.sh" "$objdump" "$dll" "$machine" >/dev/null ||
  { echo "FAIL: the unchanged DLL is refused" >&2; exit 1; }
status=0
while read -r case reason; do
  copy=$scratch/$case.dll
  move_first_export "$case" "$copy"
  if output=$("$here/check-binary-tables.sh" "$objdump" "$copy" "$machine" 2>&1); then
    echo "FAIL: an export moved $case is accepted" >&2; status=1
  elif ! grep -q "at 0x[0-9a-f]*, $reason" <<<"$output"; then
    echo "FAIL: an export moved $case is refused for another reason: $output" >&2; status=1
  else
    echo "$case: refused ($reason)"
  fi
done <<'CASES'
inside where no function starts
data outside the code
nowhere in no section
twin the address of
CASES
exit $status
