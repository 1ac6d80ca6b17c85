#!/usr/bin/env bash
# What a user installs and downloads: `cmake --install` puts exactly the driver
# package folder (the INF with the DLLs where its SourceDisksFiles sections
# name them), the tools, the test machine's removal INF and the documents into
# the prefix, each file as built, and `cpack` zips the same files into one
# folder, named for x64 and ARM64 or for x64 only. The ARM64 files are all
# there or none; without them the install says the package is x64 only; with
# some of them it refuses. Wine's setupapi, in a fresh prefix, installs the
# INF's x64 section from the staged folder, and the page's class then names a
# copy of the built DLL.
#   check-install.sh BUILD_DIR SCRATCH_DIR
# With BREVON_REQUIRE_ARM64=1 (.ci/run) a package without the ARM64 files fails.
set -uo pipefail
build=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
arm64_build=$(sed -n 's/^BREVON_ARM64_BUILD_DIR:PATH=//p' "$build/CMakeCache.txt")
x64_files='README.md
bin/BrevonFxHost.exe
bin/regscript.exe
docs/arm64.md
docs/bench.md
docs/building.md
docs/guide.md
docs/page.png
docs/testing.md
docs/tools.md
driver/BrevonAPOPropPage.rgs
driver/BrevonUI.rgs
driver/amd64/BrevonUI.dll
driver/brevonfx.inf
test-machine/brevonui-remove.inf'
arm64_files='bin/arm64/BrevonFxHost.exe
bin/arm64/regscript.exe
driver/arm64/BrevonUI.dll'
all_files=$(printf '%s\n' "$x64_files" "$arm64_files" | LC_ALL=C sort)
# Where each packaged file comes from.
origin() {
  case $1 in
    driver/amd64/BrevonUI.dll) echo "$build/BrevonUI.dll" ;;
    bin/regscript.exe | bin/BrevonFxHost.exe) echo "$build/tools/${1#bin/}" ;;
    driver/arm64/BrevonUI.dll) echo "$arm64_build/BrevonUI.dll" ;;
    bin/arm64/*) echo "$arm64_build/tools/${1#bin/arm64/}" ;;
    driver/*.rgs) echo "$source/resources/${1#driver/}" ;;
    driver/brevonfx.inf) echo "$source/driver/brevonfx.inf" ;;
    test-machine/*) echo "$source/driver/$1" ;;
    *) echo "$source/$1" ;;
  esac
}
# Whether CMake's log says the text (it wraps its messages' lines).
says() { tr -s ' \n' '  ' <"$1" | grep -q "$2"; }
files_below() { (cd "$1" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
# The PE machine field: 8664 for x64, aa64 for ARM64.
pe_machine() {
  local at
  at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' '
}

has_arm64=
[ -f "$arm64_build/BrevonUI.dll" ] && has_arm64=1
if [ -n "$has_arm64" ]; then
  expected=$all_files zip_name=win64
else
  expected=$x64_files zip_name=win64-x64-only
  [ "${BREVON_REQUIRE_ARM64:-}" = 1 ] && fail "no ARM64 build in $arm64_build: the package would be x64 only"
fi

# The install as it is.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || fail "cmake --install: $(cat "$scratch/install.log")"
installed=$(files_below "$prefix")
[ "$installed" = "$expected" ] || fail "installed [$(echo $installed)], expected [$(echo $expected)]"
for file in $installed; do
  cmp -s "$(origin "$file")" "$prefix/$file" || fail "the installed $file is not $(origin "$file")"
done
if [ -z "$has_arm64" ]; then
  says "$scratch/install.log" 'This package is for x64 only' || fail "the x64-only install does not say so: $(cat "$scratch/install.log")"
fi

# Every file the INF's SourceDisksFiles sections name is in the driver folder,
# of its section's machine type.
inf=$prefix/driver/brevonfx.inf
named=$(awk '
  /^\[/ { section = tolower($0); next }
  section ~ /^\[sourcedisksfiles(\.(amd64|arm64))?\]$/ && $0 !~ /^[ \t]*(;|$)/ {
    split($0, sides, "="); split(sides[2], fields, ",")
    file = sides[1]; folder = fields[2]; gsub(/[ \t\r]/, "", file); gsub(/[ \t\r]/, "", folder)
    machine = section ~ /arm64/ ? "aa64" : "8664"
    print machine " " (folder == "" ? "" : folder "/") file }' "$inf")
[ "$(echo "$named" | wc -l)" -eq 2 ] || fail "the INF's SourceDisksFiles sections name [$named], not one x64 and one ARM64 file"
inf_failures=$failures
while read -r machine file; do
  if [ ! -f "$prefix/driver/$file" ]; then
    [ "$machine" = aa64 ] && [ -z "$has_arm64" ] || fail "the INF names driver/$file, which the package lacks"
  elif [ "$(pe_machine "$prefix/driver/$file")" != "$machine" ]; then
    fail "driver/$file is of machine $(pe_machine "$prefix/driver/$file"), not $machine as the INF's section says"
  fi
done <<<"$named"
inf_failures=$((failures - inf_failures))

# The zip holds the same files in one folder, named after what it holds.
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/package") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log")"
folder=$(basename "$(ls "$scratch"/package/BrevonUI-*.zip 2>/dev/null | head -n 1)" .zip)
if [ "$folder" != "BrevonUI-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-$zip_name" ]; then
  fail "cpack wrote [$(ls "$scratch/package" 2>&1)], not BrevonUI-VERSION-$zip_name.zip"
else
  packed=$(cmake -E tar tf "$scratch/package/$folder.zip" | grep -v '/$' | sed "s|^$folder/||" | LC_ALL=C sort)
  [ "$packed" = "$expected" ] || fail "the zip holds [$(echo $packed)], expected [$(echo $expected)] in $folder/"
fi

# The install's ARM64 step with no ARM64 build, a part of one and a whole one
# (stand-in files), run as cmake --install runs it.
stand_in=$scratch/arm64-build
mkdir -p "$stand_in/tools"
install_with_arm64() { cmake -D "CMAKE_INSTALL_PREFIX=$scratch/$1" -D "BREVON_ARM64_BUILD_DIR=$stand_in" \
  -P "$build/cmake_install.cmake" >"$scratch/$1.log" 2>&1; }
install_with_arm64 none || fail "the install without an ARM64 build failed: $(cat "$scratch/none.log")"
says "$scratch/none.log" 'This package is for x64 only' || fail "the install without an ARM64 build does not say it is x64 only"
[ "$(files_below "$scratch/none")" = "$x64_files" ] || fail "without an ARM64 build the install gave [$(echo $(files_below "$scratch/none"))]"
echo dll >"$stand_in/BrevonUI.dll"
install_with_arm64 part && fail "the install with only the ARM64 DLL succeeded"
says "$scratch/part.log" 'is incomplete, it lacks' || fail "the install with only the ARM64 DLL does not say what it lacks: $(cat "$scratch/part.log")"
echo regscript >"$stand_in/tools/regscript.exe" && echo host >"$stand_in/tools/BrevonFxHost.exe"
install_with_arm64 whole || fail "the install with a whole ARM64 build failed: $(cat "$scratch/whole.log")"
[ "$(files_below "$scratch/whole")" = "$all_files" ] || fail "with a whole ARM64 build the install gave [$(echo $(files_below "$scratch/whole"))]"
says "$scratch/whole.log" 'x64 only' && fail "the install with a whole ARM64 build says it is x64 only"

# Wine's setupapi installs the INF's x64 section from the staged folder, in a
# fresh prefix: the page's class names a copy of the built DLL (Wine's setupapi
# copies it to its DIRID 13 folder; DriverStoreSystemTest models the driver
# store Windows runs the package from). Not tried when
# a file the INF names is missing: setupapi would ask for the disk and wait.
export BREVON_BUILD_DIR=$build BREVON_WINE_PREFIX=$scratch/wineprefix
page_class='{56AF6412-BE76-4FFC-A97E-DB94A5637E87}'
if [ "$inf_failures" -gt 0 ]; then
  fail "setupapi's install of the staged INF not tried"
elif ! timeout 300 "$source/tools/wine-run" rundll32 setupapi.dll,InstallHinfSection BrevonFx_Install.NTamd64 128 \
  "Z:${inf//\//\\}" >"$scratch/setupapi.log" 2>&1; then
  fail "setupapi's install of the staged INF: $(cat "$scratch/setupapi.log")"
fi
server=$("$source/tools/wine-run" reg query "HKCR\\CLSID\\$page_class\\InprocServer32" /ve 2>/dev/null |
  sed -n 's/.*REG_SZ[[:space:]]*//p' | tr -d '\r')
if [ "$inf_failures" -gt 0 ]; then
  :
elif [ -z "$server" ]; then
  fail "after setupapi's install of the staged INF the page class has no InprocServer32"
else
  server_file=$(WINEPREFIX=$BREVON_WINE_PREFIX winepath -u "$server" 2>/dev/null)
  cmp -s "$build/BrevonUI.dll" "$server_file" || fail "InprocServer32 names $server, not a copy of $build/BrevonUI.dll"
  case $server_file in "$prefix"/*) fail "InprocServer32 names the staged file itself, not a copy in the driver store" ;; esac
fi

# regscript check-inf passes the staged package as it stands: with the ARM64
# files, every rule; for x64 only, all but the ARM64 file it lacks.
"$source/tools/wine-run" "$build/tools/regscript.exe" check-inf "Z:${inf//\//\\}" >"$scratch/check-inf.log" 2>&1
checked=$?
if [ -n "$has_arm64" ]; then
  [ "$checked" -eq 0 ] || fail "regscript check-inf refuses the staged package: $(cat "$scratch/check-inf.log")"
else
  refused=$(grep -v ': warning: ' "$scratch/check-inf.log" | tr -d '\r')
  [ "$checked" -eq 1 ] && [ "$(echo "$refused" | wc -l)" -eq 1 ] &&
    echo "$refused" | grep -q ': source-file: the package has no arm64\\BrevonUI.dll ' ||
    fail "regscript check-inf on the x64-only package: $(cat "$scratch/check-inf.log")"
fi
WINEPREFIX=$BREVON_WINE_PREFIX wineserver -k 2>/dev/null
WINEPREFIX=$BREVON_WINE_PREFIX wineserver -w

rm -rf "$scratch"
[ "$failures" -eq 0 ] && echo "installed and packed ($zip_name): $(echo $expected)"
exit $(( failures > 0 ))
