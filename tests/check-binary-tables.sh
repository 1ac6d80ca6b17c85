#!/usr/bin/env bash
# Fails unless the DLL is PE32+ for the machine named (x86-64 or ARM64),
# exports exactly the four COM server functions, imports at load time only
# kernel32 and the C run time, and imports ole32, oleaut32, user32 and
# advapi32 through its delay-import table (comctl32 it loads itself), and
# that each export's address is the start of a function in a code section.
#   check-binary-tables.sh [--build] OBJDUMP DLL [MACHINE]   (MACHINE: x86-64, the default, or ARM64)
# OBJDUMP is GNU objdump or llvm-objdump. The build runs it on every link of
# the DLL with --build: it prints only a failure, and then deletes the DLL,
# which the build tool would otherwise take for up to date.
set -euo pipefail
build=false
[ "${1-}" != --build ] || { build=true; shift; }
objdump=$1 dll=$2 machine=${3:-x86-64}
headers=$("$objdump" -p "$dll")
fail() {
  echo "FAIL: $*" >&2
  ! $build || rm -f "$dll"
  exit 1
}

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

# The image's bytes, as od prints them, and its section table, for the awk
# programs below: u16 and u32 read the bytes at a file offset; once
# read_sections has run (in END), file maps an address to its file offset
# (-1: in no section), and optional, address, size, raw and code describe
# the optional header and each section.
image_awk='
    { for (i = 1; i <= NF; ++i) byte[n++] = $i }
    function u16(at) { return byte[at] + 256 * byte[at + 1] }
    function u32(at) { return u16(at) + 65536 * u16(at + 2) }
    function section_of(rva,   i) {
      for (i = 0; i < sections; ++i) if (rva >= address[i] && rva < address[i] + size[i]) return i
      return -1
    }
    function file(rva,   i) { i = section_of(rva); return i < 0 ? -1 : rva - address[i] + raw[i] }
    function read_sections(   pe, table, i, at) {
      pe = u32(60); sections = u16(pe + 6); optional = pe + 24; table = optional + u16(pe + 20)
      for (i = 0; i < sections; ++i) {
        at = table + 40 * i
        address[i] = u32(at + 12); size[i] = u32(at + 8) > u32(at + 16) ? u32(at + 8) : u32(at + 16)
        raw[i] = u32(at + 20); code[i] = int(u32(at + 36) / 32) % 2   # IMAGE_SCN_CNT_CODE
      }
    }'

# Each exported address, checked in the image itself: a link can succeed with
# every export pointing at one address outside the code (GNU ld's whole-program
# link, when the exports are not kept), and objdump prints that address
# without a word. The address must be in a code section and be where a
# function starts: the begin address of an entry of the exception directory
# (.pdata), which both machines' compilers write for every function (12-byte
# entries on x86-64, 8-byte ones on ARM64, the begin address first in both).
# One line per export that fails.
misplaced_exports() {
  od -An -tu1 -v "$dll" | awk -v entry_size="$([ "$machine" = ARM64 ] && echo 8 || echo 12)" "$image_awk"'
    function text(rva,   at, s) { at = file(rva); s = ""; while (at >= 0 && at < n && byte[at] != 0) s = s sprintf("%c", byte[at++]); return s }
    END {
      read_sections()
      pdata = file(u32(optional + 136)); pdata_size = u32(optional + 140)
      for (at = pdata; pdata >= 0 && at + entry_size <= pdata + pdata_size; at += entry_size) begins[u32(at)] = 1
      exports = file(u32(optional + 112))
      if (exports < 0) { print "no export directory"; exit }
      count = u32(exports + 24); functions = file(u32(exports + 28)); names = file(u32(exports + 32)); ordinals = file(u32(exports + 36))
      for (i = 0; i < count; ++i) {
        name = text(u32(names + 4 * i)); rva = u32(functions + 4 * u16(ordinals + 2 * i)); where = section_of(rva)
        if (where < 0) printf "%s at 0x%x, in no section\n", name, rva
        else if (!code[where]) printf "%s at 0x%x, outside the code\n", name, rva
        else if (!(rva in begins)) printf "%s at 0x%x, where no function starts\n", name, rva
        else if (rva in seen) printf "%s at 0x%x, the address of %s too\n", name, rva, seen[rva]
        seen[rva] = name
      }
    }'
}

# The ranges of the exception directory's entries, one "range begin end" line
# each (RVAs, end exclusive), then "data RVA" where the data that GNU ld puts
# behind the code begins. x86-64 entries hold both; an ARM64 entry holds the
# begin and either packed unwind data (flag 1 or 2, the length in 4-byte units
# in bits 2-12) or the address of its .xdata record (flag 0, the length in
# 4-byte units in bits 0-17 of the record's first word).
unwind_ranges() {
  od -An -tu1 -v "$dll" | awk -v arm64="$([ "$machine" = ARM64 ] && echo 1 || echo 0)" "$image_awk"'
    END {
      read_sections()
      pdata = file(u32(optional + 136)); pdata_size = u32(optional + 140)
      entry_size = arm64 ? 8 : 12
      for (at = pdata; pdata >= 0 && at + entry_size <= pdata + pdata_size; at += entry_size) {
        begin = u32(at); word = u32(at + 4)
        if (!arm64) end = word
        else if (word % 4 != 0) end = begin + 4 * (int(word / 4) % 2048)
        else end = begin + 4 * (u32(file(word)) % 262144)
        print "range", begin, end
        if (end > last) last = end
      }
      # GNU ld ends the code section with data: the lists of constructors and
      # destructors, each begun by a -1 of 8 bytes, and the exception tables.
      i = section_of(last)
      if (!arm64 && i >= 0) for (rva = int((last + 7) / 8) * 8; rva + 8 <= address[i] + size[i]; rva += 8) {
        at = file(rva)
        if (u32(at) == 4294967295 && u32(at + 4) == 4294967295) { print "data", rva; break }
      }
    }'
}

# Every instruction that calls, outside the functions that have an unwind
# entry: one line each, its RVA. A function that calls is no leaf: an
# exception raised beneath it unwinds through its frame, which the platform
# finds only through its entry (without it, a throw inside the DLL ends the
# process).
calls_without_unwind_entry() {
  local base
  base=$(sed -n 's/^ImageBase[[:space:]]*//p' <<<"$headers")
  { unwind_ranges
    "$objdump" -d "$dll" | sed -n -E 's/^[[:space:]]*([0-9a-f]+):.*[[:space:]](callq?|blr?)[[:space:]].*/call \1/p'
  } | awk -v base="$base" '
    function number(hex,   i, value) {
      value = 0; hex = tolower(hex)
      for (i = 1; i <= length(hex); ++i) value = value * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
      return value
    }
    $1 == "range" { begins[ranges] = $2; ends[ranges++] = $3; next }
    $1 == "data" { data = $2; next }
    { calls[count++] = number($2) - number(base) }
    END {
      for (c = 0; c < count; ++c) {
        if (data != "" && calls[c] >= data) continue  # bytes of data that read as a call
        covered = 0
        for (r = 0; r < ranges && !covered; ++r) if (calls[c] >= begins[r] && calls[c] < ends[r]) covered = 1
        if (!covered) printf "0x%x\n", calls[c]
      }
    }'
}

# Only GNU ld's links (linker version 2) are held to it. lld's (Clang's and
# Zig's, version 14) leave calls outside every entry: its delay-load thunks,
# the libstdc++ functions whose entries are in COMDAT sections of their own,
# which its section collection drops, the ARM64 DLL's delay-load stubs, and
# Clang's terminate pad.
is_gnu_link() { [ "$(sed -n 's/^MajorLinkerVersion[[:space:]]*//p' <<<"$headers")" = 2 ]; }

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
misplaced=$(misplaced_exports)
[ -z "$misplaced" ] || fail "exports are not functions of the DLL: $(paste -sd';' <<<"$misplaced" | sed 's/;/; /g')"
uncovered=$(calls_without_unwind_entry)
if is_gnu_link; then
  [ -z "$uncovered" ] ||
    fail "$(wc -l <<<"$uncovered") calls lie in no function's unwind entry, the first at $(head -1 <<<"$uncovered")"
fi

! $build || exit 0

echo "machine: $actual"
echo "imports: $(echo $imports)"
echo "delay imports: $(echo $delayed_names)"
sed 's/^/  /' <<<"$delayed"
echo "exports: $(echo $exports)"
if is_gnu_link; then
  echo "unwind entries: every call is in one"
else
  echo "unwind entries: not checked (lld's link: $(sed '/^$/d' <<<"$uncovered" | wc -l) calls outside every entry)"
fi
