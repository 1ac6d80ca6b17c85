#!/usr/bin/env bash
# Fails unless the DLL is PE32+ for the machine named (x86-64 or ARM64),
# exports exactly the four COM server functions, imports at load time only
# kernel32 and the C run time, and imports ole32, oleaut32, user32 and
# advapi32 through its delay-import table (comctl32 it loads itself).
#   check-binary-tables.sh OBJDUMP DLL [MACHINE]   (MACHINE: x86-64, the default, or ARM64)
# OBJDUMP is GNU objdump or llvm-objdump; the objcopy of the same kind is used.
set -euo pipefail
objdump=$1 dll=$2 machine=${3:-x86-64}
objcopy=$(dirname "$objdump")/$(basename "$objdump" | sed 's/objdump/objcopy/')
[ "$(dirname "$objdump")" = . ] && objcopy=${objcopy#./}
headers=$("$objdump" -p "$dll")
fail() { echo "FAIL: $*" >&2; exit 1; }

# The COFF header's machine field, read from the image itself.
pe=$(od -An -tu4 -j 60 -N 4 "$dll" | tr -d ' ')
case $(od -An -tx2 -j $((pe + 4)) -N 2 "$dll" | tr -d ' ') in
  8664) actual=x86-64 ;;
  aa64) actual=ARM64 ;;
  *) actual=other ;;
esac
[ "$(od -An -tx2 -j $((pe + 24)) -N 2 "$dll" | tr -d ' ')" = 020b ] || fail "$dll is not PE32+"
[ "$actual" = "$machine" ] || fail "$dll is for $actual, expected $machine"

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
  "$objcopy" -O binary "$dll" "$scratch"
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
expected_imports=$(printf '%s\n' kernel32.dll msvcrt.dll)
expected_delayed=$(printf '%s\n' advapi32.dll ole32.dll oleaut32.dll user32.dll)
[ "$imports" = "$expected_imports" ] ||
  fail "load-time imports are [$(echo $imports)], expected [$(echo $expected_imports)]"
[ "$delayed_names" = "$expected_delayed" ] ||
  fail "delay-load imports are [$(echo $delayed_names)], expected [$(echo $expected_delayed)]"

# GNU objdump lists the names as "[   0] Name", llvm-objdump as "1   0x1000  Name".
exports=$(sed -n -e '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' -e '/^Export Table:/,/^$/p' <<<"$headers" |
  sed -n -e 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' -e 's/^[[:space:]]*[0-9][0-9]*[[:space:]]*0x[0-9a-f]*[[:space:]]*//p' | sort)
expected=$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
[ "$exports" = "$expected" ] || fail "exports are [$(echo $exports)], expected [$(echo $expected)]"

echo "machine: $actual"
echo "imports: $(echo $imports)"
echo "delay imports: $(echo $delayed_names)"
sed 's/^/  /' <<<"$delayed"
echo "exports: $(echo $exports)"
