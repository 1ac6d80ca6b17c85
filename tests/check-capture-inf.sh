#!/usr/bin/env bash
# regscript capture's INF against regsvr32, each in a fresh Wine prefix made
# below SCRATCH_DIR: the INF, installed with Wine's setupapi, leaves the
# classes root with the same keys and values, byte for byte, as regsvr32 of the
# DLL (the DLL's path aside, and the keys the capture names as written outside
# its redirection); capturing itself leaves no trace; the page opens from an
# endpoint's effect store; the INF's DelReg lines remove everything again; the
# .reg text, imported, gives the same classes root as regsvr32 too.
#   check-capture-inf.sh prepare|check|clean SOURCE_DIR BUILD_DIR SCRATCH_DIR
# prepare makes the two prefixes and leaves their servers running (CTest's
# set-up of the check); check runs the check in them, preparing them first
# when that has not been done, and ends their servers; clean ends what a
# prepare left.
set -uo pipefail
mode=$1 source=$2 build=$3 scratch=$4
# Failures are counted in a file: the two prefixes' first steps run side by side.
fail() { echo "FAIL: $*" >&2; echo >>"$scratch/failures"; }
failure_count() { cat "$scratch/failures" 2>/dev/null | wc -l; }
export BREVON_BUILD_DIR=$build
page_class='{56AF6412-BE76-4FFC-A97E-DB94A5637E87}'
by_regsvr32=$scratch/by-regsvr32 by_inf=$scratch/by-inf

# Runs a program in one of the two prefixes.
in_prefix() { BREVON_WINE_PREFIX=$1 "$source/tools/wine-run" "${@:2}"; }
windows_path() { echo "Z:${1//\//\\}"; }

# The prefix's classes root as .reg text, UTF-8, with the DLL's path and folder
# (as regedit escapes them) in place of the prefix's own.
export_classes() {
  local prefix=$1 out=$2 dll=${3:-}
  in_prefix "$prefix" reg export 'HKLM\Software\Classes' "$(windows_path "$out.utf16")" /y >/dev/null ||
    { fail "reg export in $(basename "$prefix")"; : >"$out"; return; }
  iconv -f UTF-16 -t UTF-8 "$out.utf16" | tr -d '\r' >"$out.full"
  rm -f "$out.utf16"
  if [ -n "$dll" ]; then
    local escaped=${dll//\\/\\\\\\\\}
    local folder=${escaped%\\\\\\\\*}
    sed -e "s|$escaped|@DLL@|Ig" -e "s|\"$folder\"|\"@FOLDER@\"|Ig" "$out.full" >"$out"
  else
    mv "$out.full" "$out"
  fi
  rm -f "$out.full"
}

# Drops the sections of the keys below Software\Classes that are named, with their subkeys.
drop_keys() {
  local file=$1
  shift
  awk -v names="$(printf '%s\n' "$@")" '
    BEGIN { RS = ""; ORS = "\n\n"; n = split(names, list, "\n")
            for (i = 1; i <= n; ++i) if (list[i] != "") drop[tolower("[HKEY_LOCAL_MACHINE\\Software\\Classes\\" list[i])] = 1 }
    { head = tolower($1); keep = 1
      for (d in drop) if (head == d "]" || index(head, d "\\") == 1) keep = 0
      if (keep) print }' "$file"
}

# A virtual display of the check's own, so that the sheet the host shows
# takes no turn on the test run's. Two fresh prefixes, made side by side, each
# with its Wine server and its own processes started on that display to stay
# until the end: otherwise each program's output would be held open by them
# until its server ended, seconds after it.
export BREVON_VIRTUAL_DISPLAY_FILE=$scratch/display
stop_servers() {
  for prefix in "$by_regsvr32" "$by_inf"; do
    [ ! -d "$prefix" ] || in_prefix "$prefix" --stop-server
  done
  "$source/tools/virtual-display" stop "$scratch/display"
}
prepare_prefixes() {
  [ ! -d "$scratch" ] || stop_servers
  rm -rf "$scratch" && mkdir -p "$scratch"
  "$source/tools/virtual-display" start "$scratch/display" >/dev/null &&
    { in_prefix "$by_regsvr32" --start-server & in_prefix "$by_inf" --start-server && wait $!; } &&
    [ -f "$by_regsvr32/.brevon-ready" ] && [ -f "$by_inf/.brevon-ready" ]
}
case $mode in
  prepare)
    prepare_prefixes || { echo "FAIL: could not make the two prefixes" >&2; stop_servers; exit 1; }
    exit 0 ;;
  clean) [ ! -d "$scratch" ] || stop_servers; exit 0 ;;
  check)
    if [ ! -f "$scratch/display" ] || [ -f "$scratch/failures" ]; then
      prepare_prefixes || { echo "FAIL: could not make the two prefixes" >&2; stop_servers; exit 1; }
    fi ;;
  *) echo "usage: $0 prepare|check|clean SOURCE_DIR BUILD_DIR SCRATCH_DIR" >&2; exit 2 ;;
esac
trap stop_servers EXIT

dll=$(windows_path "$build/BrevonUI.dll")

# regsvr32 in the first, beside the capture in the second.
register_with_regsvr32() {
  in_prefix "$by_regsvr32" regsvr32 /s "$dll" || fail "regsvr32 failed"
  export_classes "$by_regsvr32" "$scratch/regsvr32.reg" "$dll"

  # A capture where the DLL is registered already leaves every key as it was,
  # also the ones its unregistration reaches past the redirection.
  in_prefix "$by_regsvr32" "$build/tools/regscript.exe" capture --delreg "$dll" >"$scratch/capture-registered.inf" 2>&1 ||
    fail "regscript capture where the DLL is registered: $(cat "$scratch/capture-registered.inf")"
  grep -q '^;   HKCR\\Wow6432Node\\Interface\\.*: was there before' "$scratch/capture-registered.inf" ||
    fail "the capture does not name the key that was there before: $(grep '^;   ' "$scratch/capture-registered.inf")"
  export_classes "$by_regsvr32" "$scratch/regsvr32-after-capture.reg" "$dll"
  cmp -s "$scratch/regsvr32.reg" "$scratch/regsvr32-after-capture.reg" ||
    fail "the capture changed a registered classes root: $(diff "$scratch/regsvr32.reg" "$scratch/regsvr32-after-capture.reg" | head -20)"
}
register_with_regsvr32 &
registering=$!

# The capture in the second, which must leave it as it was.
export_classes "$by_inf" "$scratch/fresh.reg"
in_prefix "$by_inf" "$build/tools/regscript.exe" capture --delreg "$dll" >"$scratch/capture.inf" 2>"$scratch/capture.err" ||
  fail "regscript capture: $(cat "$scratch/capture.err")"
export_classes "$by_inf" "$scratch/after-capture.reg"
cmp -s "$scratch/fresh.reg" "$scratch/after-capture.reg" ||
  fail "the capture changed the classes root: $(diff "$scratch/fresh.reg" "$scratch/after-capture.reg" | head -20)"
in_prefix "$by_inf" reg query 'HKCU\Software\BrevonRegscript' >/dev/null 2>&1 && fail "the capture left its scratch keys"
grep -q '^\[BrevonUI.AddReg\]$' "$scratch/capture.inf" || fail "the capture has no [BrevonUI.AddReg]: $(cat "$scratch/capture.inf")"

wait "$registering"

# What the capture names as written outside its redirection, below HKCR.
mapfile -t outside < <(sed -n 's/^;   HKCR\\\([^:]*\): .*/\1/p' "$scratch/capture.inf")
[ ${#outside[@]} -gt 0 ] || fail "the capture names no write outside its redirection (Wine's type library registration makes one)"

# An INF around the captured sections, installed from a folder with the DLL.
mkdir -p "$scratch/package"
cp "$build/BrevonUI.dll" "$scratch/package/"
{
  printf '%s\n' '[Version]' 'Signature = "$Windows NT$"' '' '[SourceDisksNames]' '1 = "BrevonUI"' '' \
    '[SourceDisksFiles]' 'BrevonUI.dll = 1' '' '[DestinationDirs]' 'BrevonUI.CopyFiles = 13' '' \
    '[DefaultInstall]' 'CopyFiles = BrevonUI.CopyFiles' 'AddReg = BrevonUI.AddReg' '' \
    '[DefaultUninstall]' 'DelReg = BrevonUI.DelReg' '' '[BrevonUI.CopyFiles]' 'BrevonUI.dll' ''
  cat "$scratch/capture.inf"
} >"$scratch/package/brevonui.inf"
inf=$(windows_path "$scratch/package/brevonui.inf")
in_prefix "$by_inf" rundll32 setupapi.dll,InstallHinfSection DefaultInstall 128 "$inf" || fail "installing the INF"
installed=$(in_prefix "$by_inf" reg query "HKCR\\CLSID\\$page_class\\InprocServer32" /ve 2>/dev/null |
  sed -n 's/.*REG_SZ[[:space:]]*//p' | tr -d '\r')
[ -n "$installed" ] || fail "the INF registered no InprocServer32"
export_classes "$by_inf" "$scratch/inf.reg" "$installed"
drop_keys "$scratch/regsvr32.reg" "${outside[@]}" >"$scratch/regsvr32-inside.reg"
drop_keys "$scratch/inf.reg" >"$scratch/inf-inside.reg"
cmp -s "$scratch/regsvr32-inside.reg" "$scratch/inf-inside.reg" ||
  fail "the INF's classes root differs from regsvr32's: $(diff "$scratch/regsvr32-inside.reg" "$scratch/inf-inside.reg" | head -30)"
cmp -s "$scratch/regsvr32.reg" "$scratch/regsvr32-inside.reg" && fail "regsvr32 wrote none of the keys named outside"

# The page opens from an endpoint's effect store, through the INF's registration.
host=$build/tools/BrevonFxHost.exe
in_prefix "$by_inf" "$host" Speakers --set-page-class "$page_class" >/dev/null || fail "naming the page class"
shown=$(in_prefix "$by_inf" "$host" Speakers --press 1 --close 2>&1)
[ "$shown" = $'status: Brevon Virtual Surround Effect ON\nbutton: Turn OFF' ] || fail "the host showed [$shown]"

# The DelReg lines remove the registration again.
in_prefix "$by_inf" rundll32 setupapi.dll,InstallHinfSection DefaultUninstall 128 "$inf" || fail "uninstalling the INF"
export_classes "$by_inf" "$scratch/uninstalled.reg"
cmp -s "$scratch/fresh.reg" "$scratch/uninstalled.reg" ||
  fail "the DelReg lines left: $(diff "$scratch/fresh.reg" "$scratch/uninstalled.reg" | head -20)"

# The .reg file, written as regedit writes one (UTF-16 with its mark), gives
# regsvr32's classes root with the real path; standard output gets the same bytes.
in_prefix "$by_inf" "$build/tools/regscript.exe" capture --format reg --output "$(windows_path "$scratch/capture.reg")" "$dll" ||
  fail "regscript capture --format reg --output"
in_prefix "$by_inf" "$build/tools/regscript.exe" capture --format reg "$dll" >"$scratch/capture-stdout.reg" ||
  fail "regscript capture --format reg"
[ "$(head -c 2 "$scratch/capture.reg" | od -An -tx1 | tr -d ' ')" = fffe ] || fail "the .reg file has no UTF-16 mark"
cmp -s "$scratch/capture.reg" "$scratch/capture-stdout.reg" || fail "the .reg text on standard output differs from --output's"
in_prefix "$by_inf" reg import "$(windows_path "$scratch/capture.reg")" >/dev/null 2>&1 || fail "reg import of the .reg text"
export_classes "$by_inf" "$scratch/imported.reg" "$dll"
drop_keys "$scratch/imported.reg" >"$scratch/imported-inside.reg"
cmp -s "$scratch/regsvr32-inside.reg" "$scratch/imported-inside.reg" ||
  fail "the .reg text's classes root differs from regsvr32's: $(diff "$scratch/regsvr32-inside.reg" "$scratch/imported-inside.reg" | head -30)"

stop_servers
trap - EXIT
[ "$(failure_count)" -eq 0 ] && echo "capture: $(grep -c '^HKCR,' "$scratch/capture.inf") lines; outside: ${outside[*]}"
# The prefixes are big; the texts stay for a look after a failure.
rm -rf "$by_regsvr32" "$by_inf"
failures=$(failure_count)
[ "$failures" -eq 0 ] && rm -rf "$scratch"
exit $(( failures > 0 ))
