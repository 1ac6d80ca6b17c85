#!/usr/bin/env bash
# Fails unless the DLL is PE32+ for x86-64, exports exactly the four COM server
# functions and imports only the platform's system DLLs, through its import
# table or its delay-import table.
set -euo pipefail
objdump=$1 dll=$2
tools=${objdump%objdump}
headers=$("$objdump" -p "$dll")
fail() { echo "FAIL: $*" >&2; exit 1; }

grep -q 'file format pei-x86-64' <<<"$headers" || fail "$dll is not PE32+ x86-64"

# The delay-import descriptors, found in the image itself (the GNU linker
# leaves the header's delay-import directory entry empty and puts them among
# the code): one line per library, "name function function ...". A descriptor
# is eight 32-bit words: attributes (1: addresses are RVAs), name, module
# handle, address table, name table, bound table, unload table, time stamp.
delay_imports() {
  local first base image scratch
  first=$("$objdump" -h "$dll" | awk '$1 ~ /^[0-9]+$/ { print $4; exit }')
  image=$(awk '$1 == "ImageBase" { print $2 }' <<<"$headers")
  base=$(( 0x$first - 0x$image ))
  scratch=$(mktemp)
  "${tools}objcopy" -O binary "$dll" "$scratch"
  od -An -tu1 -v "$scratch" | awk -v base="$base" '
    { for (i = 1; i <= NF; ++i) byte[n++] = $i }
    function word(at) { return byte[at] + 256 * (byte[at + 1] + 256 * (byte[at + 2] + 256 * byte[at + 3])) }
    function text(at,   s) { s = ""; while (at < n && byte[at] != 0) s = s sprintf("%c", byte[at++]); return s }
    function inside(rva) { return rva >= base && rva < base + n }
    END {
      for (at = 0; at + 32 <= n; at += 4) {
        if (word(at) != 1 || !inside(word(at + 4)) || !inside(word(at + 16))) continue
        name = text(word(at + 4) - base)
        if (tolower(name) !~ /^[a-z0-9_]+\.dll$/) continue
        line = name
        for (entry = word(at + 16) - base; entry + 8 <= n && word(entry) != 0; entry += 8)
          line = line " " text(word(entry) - base + 2)
        print line
      }
    }'
  rm -f "$scratch"
}

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
delayed=$(delay_imports)
delayed_names=$(cut -d' ' -f1 <<<"$delayed" | sed '/^$/d' | tr 'A-Z' 'a-z' | sort -u)
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|comctl32|msvcrt)\.dll$'
bad=$(printf '%s\n' "$imports" "$delayed_names" | sed '/^$/d' | grep -vE "$allowed" || true)
[ -z "$bad" ] || fail "imports beyond the system DLLs: $bad"

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | sort)
expected=$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
[ "$exports" = "$expected" ] || fail "exports are [$(echo $exports)], expected [$(echo $expected)]"

echo "imports: $(echo $imports)"
echo "delay imports: $(echo $delayed_names)"
[ -z "$delayed" ] || sed 's/^/  /' <<<"$delayed"
echo "exports: $(echo $exports)"
