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

PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here python3 - "$dll" "$scratch/cut.dll" "$([ "$machine" = ARM64 ] && echo 8 || echo 12)" <<'PY'
import sys
from pe_image import Image
source, target, entry_size = sys.argv[1], sys.argv[2], int(sys.argv[3])
image = Image(source)
exports = image.file(image.u32(image.optional + 112))
functions = image.file(image.u32(exports + 28))
exported = {image.u32(functions + 4 * i) for i in range(image.u32(exports + 20))}
pdata = image.file(image.u32(image.optional + 136)); size = image.u32(image.optional + 140)
entries = [bytes(image.bytes[at:at + entry_size]) for at in range(pdata, pdata + size, entry_size)]
kept = [entry for entry in entries if int.from_bytes(entry[:4], 'little') in exported]
image.bytes[pdata:pdata + size] = b''.join(kept).ljust(size, b'\0')
image.put32(image.optional + 140, len(kept) * entry_size)
image.write(target)
PY
if output=$("$here/check-binary-tables.sh" "$objdump" "$scratch/cut.dll" "$machine" 2>&1); then
  echo "FAIL: a DLL with only its exports' unwind entries is accepted" >&2; exit 1
fi
grep -q "calls lie in no function's unwind entry" <<<"$output" ||
  { echo "FAIL: a DLL with only its exports' unwind entries is refused for another reason: $output" >&2; exit 1; }
echo "cut unwind tables: refused ($output)"
