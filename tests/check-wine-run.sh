#!/usr/bin/env bash
# How tools/wine-run makes and keeps a prefix named by BREVON_WINE_PREFIX, with
# stand-ins for Wine's programs (wineboot lays out a prefix as Wine's does,
# with the user's folders linked to a home of the check's own): the user's
# folders become plain folders inside the prefix, in a new prefix and in one
# made before; a making that did not finish is begun again only in a folder
# that holds nothing but what it left; a link named with a slash after it is
# refused as a link.
#   check-wine-run.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/bin" "$scratch/home" "$scratch/build"
touch "$scratch/build/CMakeCache.txt"
echo mine >"$scratch/home/notes.txt"
calls=$scratch/calls
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
user_folders=(Desktop Documents Downloads Music Pictures Videos)
version=$(sed -n 's/^prefix_version=//p' "$source_dir/tools/wine-run")

# Stand-ins that note their calls; wineboot -i makes what Wine's makes at the
# top of a prefix, and links the user's folders to the check's home.
for tool in wine wineserver wineboot; do
  cat >"$scratch/bin/$tool" <<STAND_IN
#!/bin/sh
echo "$tool \$*" >>"$calls"
if [ "$tool" = wineboot ]; then
  mkdir -p "\$WINEPREFIX/dosdevices" "\$WINEPREFIX/drive_c/users/Public" "\$WINEPREFIX/drive_c/users/someone"
  for name in ${user_folders[*]}; do ln -s "$scratch/home" "\$WINEPREFIX/drive_c/users/someone/\$name"; done
  for file in system.reg user.reg userdef.reg .update-timestamp; do echo wine >"\$WINEPREFIX/\$file"; done
fi
exit 0
STAND_IN
  chmod +x "$scratch/bin/$tool"
done

# Runs wine-run on the folder (below the scratch folder, as typed); sets
# status, err and ran (the stand-ins' calls).
wine_run() {
  rm -f "$calls"
  err=$(PATH="$scratch/bin:$PATH" BREVON_WINE_RUN_DISPLAY=none BREVON_VIRTUAL_DISPLAY_FILE= \
    BREVON_BUILD_DIR="$scratch/build" BREVON_WINE_PREFIX="$scratch/$1" "$source_dir/tools/wine-run" cmd /c exit \
    2>&1 </dev/null >/dev/null)
  status=$?
  ran=$(cat "$calls" 2>/dev/null || true)
}

# Every user folder of the prefix is a folder of its own, none a link.
check_user_folders() {
  local prefix=$scratch/$1 name
  for name in "${user_folders[@]}"; do
    [ -d "$prefix/drive_c/users/someone/$name" ] && ! [ -L "$prefix/drive_c/users/someone/$name" ] ||
      fail "$1: drive_c/users/someone/$name is not a plain folder: $(ls -ld "$prefix/drive_c/users/someone/$name" 2>&1)"
  done
  [ "$(cat "$prefix/.brevon-ready" 2>/dev/null)" = "$version" ] || fail "$1: the marker is not the settings' version"
}
check_home_kept() {
  [ "$(ls -A "$scratch/home")" = notes.txt ] && [ "$(cat "$scratch/home/notes.txt")" = mine ] ||
    fail "$1: the home that the links named changed: $(ls -A "$scratch/home")"
}

# A new prefix: its user folders are made its own.
wine_run new-prefix
[ "$status" -eq 0 ] && [[ $ran == *'wineboot -i'* ]] || fail "new-prefix was not made: $status, $err, $ran"
check_user_folders new-prefix
check_home_kept new-prefix

# A prefix made before the user folders were its own (an older marker): its
# next use makes them so.
mkdir -p "$scratch/older-prefix/drive_c/users/someone"
for name in "${user_folders[@]}"; do ln -s "$scratch/home" "$scratch/older-prefix/drive_c/users/someone/$name"; done
echo 2 >"$scratch/older-prefix/.brevon-ready"
wine_run older-prefix
[ "$status" -eq 0 ] && [[ $ran != *wineboot* ]] || fail "older-prefix was not kept: $status, $err, $ran"
check_user_folders older-prefix
check_home_kept older-prefix

# A making that did not finish (the marker says "making"): begun again where
# the folder holds only what it left, which goes; refused, and left as it is,
# where it holds anything else.
mkdir -p "$scratch/unfinished/drive_c/windows" "$scratch/unfinished/dosdevices"
echo making >"$scratch/unfinished/.brevon-ready" && echo half >"$scratch/unfinished/system.reg"
wine_run unfinished
[ "$status" -eq 0 ] && [[ $ran == *'wineboot -i'* ]] || fail "unfinished was not made again: $status, $err, $ran"
[ ! -e "$scratch/unfinished/drive_c/windows" ] && [ "$(cat "$scratch/unfinished/system.reg")" = wine ] ||
  fail "unfinished kept what the making that did not finish left"
check_user_folders unfinished
for other in notes.txt .hidden 'my files'; do
  rm -rf "$scratch/shared" && mkdir -p "$scratch/shared/drive_c" "$scratch/shared/$other"
  echo making >"$scratch/shared/.brevon-ready" && echo mine >"$scratch/shared/$other/keep"
  before=$(cd "$scratch/shared" && find . | sort)
  wine_run shared
  [ "$status" -eq 2 ] && [[ $err == *"and also $other, which wine-run did not make: it is left as it is"* ]] ||
    fail "an unfinished prefix beside $other: $status, $err"
  [ -z "$ran" ] || fail "an unfinished prefix beside $other ran: $ran"
  [ "$(cd "$scratch/shared" && find . | sort)" = "$before" ] || fail "wine-run changed the folder beside $other"
done

# A link to an empty folder is refused however it is spelled, and what it
# names stays empty.
mkdir -p "$scratch/elsewhere" && ln -s "$scratch/elsewhere" "$scratch/link"
for spelling in link link/ link// link/.; do
  wine_run "$spelling"
  [ "$status" -eq 2 ] && [[ $err == *'is not empty and is not a prefix that wine-run made'* ]] ||
    fail "BREVON_WINE_PREFIX=$spelling (a link): $status, $err"
  [ -z "$ran" ] && [ -z "$(ls -A "$scratch/elsewhere")" ] || fail "BREVON_WINE_PREFIX=$spelling made a prefix: $ran"
done

rm -rf "$scratch"
[ "$failures" -eq 0 ] && echo "wine-run made and kept every prefix as it should"
exit $((failures > 0))
