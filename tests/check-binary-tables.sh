#!/usr/bin/env bash
# Fails unless the DLL is PE32+ for x86-64, exports exactly the four COM server
# functions and imports only the platform's system DLLs.
set -euo pipefail
objdump=$1 dll=$2
headers=$("$objdump" -p "$dll")
fail() { echo "FAIL: $*" >&2; exit 1; }

grep -q 'file format pei-x86-64' <<<"$headers" || fail "$dll is not PE32+ x86-64"

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|comctl32|msvcrt)\.dll$'
bad=$(grep -vE "$allowed" <<<"$imports" || true)
[ -z "$bad" ] || fail "imports beyond the system DLLs: $bad"

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | sort)
expected=$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
[ "$exports" = "$expected" ] || fail "exports are [$(echo $exports)], expected [$(echo $expected)]"

echo "imports: $(echo $imports)"
echo "exports: $(echo $exports)"
