#!/usr/bin/env bash
# Fails unless the DLL is PE32+ for the machine named (x86-64 or ARM64),
# exports exactly the four COM server functions, imports at load time only
# kernel32 and the C run time, and imports ole32, oleaut32, user32 and
# advapi32 through its delay-import table (comctl32 it loads itself).
#   check-binary-tables.sh OBJDUMP DLL [MACHINE]   (MACHINE: x86-64, the default, or ARM64)
# OBJDUMP is GNU objdump or llvm-objdump.
set -euo pipefail
objdump=$1 dll=$2 machine=${3:-x86-64}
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
# Addresses are mapped to the file through the section table.
delay_imports() {
  od -An -tu1 -v "$dll" | awk '
    { for (i = 1; i <= NF; ++i) byte[n++] = $i }
    function u16(at) { return byte[at] + 256 * byte[at + 1] }
    function u32(at) { return u16(at) + 65536 * u16(at + 2) }
    function file(rva,   i) {
      for (i = 0; i < sections; ++i)
        if (rva >= address[i] && rva < address[i] + size[i]) return rva - address[i] + raw[i]
      return -1
    }
    function word(rva,   at) { at = file(rva); return at < 0 ? -1 : u32(at) }
    function text(rva,   at, s) { at = file(rva); s = ""; while (at >= 0 && at < n && byte[at] != 0) s = s sprintf("%c", byte[at++]); return s }
    END {
      pe = u32(60); sections = u16(pe + 6); table = pe + 24 + u16(pe + 20)
      for (i = 0; i < sections; ++i) {
        address[i] = u32(table + 40 * i + 12); size[i] = u32(table + 40 * i + 16); raw[i] = u32(table + 40 * i + 20)
      }
      for (i = 0; i < sections; ++i) for (rva = address[i]; rva + 32 <= address[i] + size[i]; rva += 4) {
        if (word(rva) != 1 || file(word(rva + 4)) < 0 || file(word(rva + 16)) < 0) continue
        name = text(word(rva + 4))
        if (tolower(name) !~ /^[a-z0-9_]+\.dll$/) continue
        line = name
        for (entry = word(rva + 16); word(entry) > 0; entry += 8) line = line " " text(word(entry) + 2)
        print line
      }
    }'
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
