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
  python3 - "$dll" "$1" "$2" <<'EOF'
import struct, sys
source, case, target = sys.argv[1:]
image = bytearray(open(source, 'rb').read())
u16 = lambda at: struct.unpack_from('<H', image, at)[0]
u32 = lambda at: struct.unpack_from('<I', image, at)[0]
pe = u32(60); optional = pe + 24; table = optional + u16(pe + 20)
sections = [table + 40 * i for i in range(u16(pe + 6))]
def file(rva):
    for at in sections:
        if u32(at + 12) <= rva < u32(at + 12) + max(u32(at + 8), u32(at + 16)):
            return rva - u32(at + 12) + u32(at + 20)
    raise SystemExit('address %#x in no section' % rva)
exports = file(u32(optional + 112))
functions = file(u32(exports + 28)); ordinals = file(u32(exports + 36))
first = functions + 4 * u16(ordinals); second = functions + 4 * u16(ordinals + 2)
moved = {
    'inside': lambda: u32(first) + 1,
    'data': lambda: next(u32(at + 12) for at in sections if not u32(at + 36) & 0x20),
    'nowhere': lambda: u32(optional + 56),  # SizeOfImage
    'twin': lambda: u32(second),
}[case]()
struct.pack_into('<I', image, first, moved)
open(target, 'wb').write(image)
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
