#!/usr/bin/env bash
# What a user installs and downloads: `cmake --install` puts exactly the DLL,
# regscript, the host, the README, the guide and its INF beside the registry
# scripts into the prefix, the DLL and the INF as they are, and `cpack` zips
# the same files into one folder.
#   check-install.sh BUILD_DIR SCRATCH_DIR
set -uo pipefail
build=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expected='README.md
bin/BrevonFxHost.exe
bin/BrevonUI.dll
bin/regscript.exe
docs/guide.md
docs/page.png
driver/BrevonAPOPropPage.rgs
driver/BrevonUI.rgs
driver/brevonfx.inf'

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 || fail "cmake --install: $(cat "$scratch/install.log")"
installed=$(cd "$scratch/prefix" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed [$(echo $installed)], expected [$(echo $expected)]"
cmp -s "$build/BrevonUI.dll" "$scratch/prefix/bin/BrevonUI.dll" || fail "the installed DLL is not the one built"
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
cmp -s "$source/driver/brevonfx.inf" "$scratch/prefix/driver/brevonfx.inf" || fail "the installed INF is not the guide's"

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/package") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log")"
zip=$(ls "$scratch"/package/BrevonUI-*-win64.zip 2>/dev/null | head -n 1)
if [ -z "$zip" ]; then
  fail "cpack wrote no BrevonUI-VERSION-win64.zip: $(ls "$scratch/package" 2>&1)"
else
  folder=$(basename "$zip" .zip)
  packed=$(cmake -E tar tf "$zip" | grep -v '/$' | sed "s|^$folder/||" | LC_ALL=C sort)
  [ "$packed" = "$expected" ] || fail "the zip holds [$(echo $packed)], expected [$(echo $expected)] in $folder/"
fi

rm -rf "$scratch"
[ "$failures" -eq 0 ] && echo "installed and packed: $(echo $expected)"
exit $(( failures > 0 ))
