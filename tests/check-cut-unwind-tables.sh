#!/usr/bin/env bash
# Fails unless check-binary-tables.sh refuses a copy of the DLL whose
# exception directory keeps only the unwind entries of its exports, so that
# every other function that calls has lost its entry, and accepts the
# unchanged copy. (Only GNU ld's links are held to the rule.)
#   check-cut-unwind-tables.sh OBJDUMP DLL [MACHINE]
set -euo pipefail
objdump=$1 dll=$2 machine=${3:-x86-64}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$here/check-binary-tables.sh" "$objdump" "$dll" "$machine" >/dev/null ||
  { echo "FAIL: the unchanged DLL is refused" >&2; exit 1; }

python3 - "$dll" "$scratch/cut.dll" "$([ "$machine" = ARM64 ] && echo 8 || echo 12)" <<'PY'
import struct, sys
source, target, entry_size = sys.argv[1], sys.argv[2], int(sys.argv[3])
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
functions = file(u32(exports + 28))
exported = {u32(functions + 4 * i) for i in range(u32(exports + 20))}
pdata = file(u32(optional + 136)); size = u32(optional + 140)
entries = [bytes(image[at:at + entry_size]) for at in range(pdata, pdata + size, entry_size)]
kept = [entry for entry in entries if struct.unpack_from('<I', entry)[0] in exported]
image[pdata:pdata + size] = b''.join(kept).ljust(size, b'\0')
struct.pack_into('<I', image, optional + 140, len(kept) * entry_size)
open(target, 'wb').write(image)
PY
if output=$("$here/check-binary-tables.sh" "$objdump" "$scratch/cut.dll" "$machine" 2>&1); then
  echo "FAIL: a DLL with only its exports' unwind entries is accepted" >&2; exit 1
fi
grep -q "calls lie in no function's unwind entry" <<<"$output" ||
  { echo "FAIL: a DLL with only its exports' unwind entries is refused for another reason: $output" >&2; exit 1; }
echo "cut unwind tables: refused ($output)"
