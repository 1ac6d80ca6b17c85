#!/usr/bin/env bash
# The command lines people type: ./brevon's commands, help and refusals, the
# demo's argument checks (made before anything is installed, built or
# started), `test` handing its arguments to ctest, tools/wine-run without a
# program, and CMake without the preset. The tools that brevon would start are
# replaced by stand-ins that note each call, so nothing is built or run.
#   check-commands.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/bin"
calls=$scratch/calls
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Stand-ins: each notes its name and arguments; ctest and cmake succeed (a
# build saying what ninja says when there is nothing to do), wine succeeds
# when STAND_IN_WINE_SUCCEEDS is set, the rest fail, dpkg-query says every
# package is installed.
for tool in cmake ctest ninja wine wine64 wineserver wineboot xvfb-run apt-get sudo dpkg-query; do
  cat >"$scratch/bin/$tool" <<STAND_IN
#!/bin/sh
printf '%s' "$tool" >>"$calls"; for a in "\$@"; do printf ' [%s]' "\$a" >>"$calls"; done; echo >>"$calls"
case $tool in
  dpkg-query) printf 'install ok installed' ;;
  cmake) [ "\$1" != --build ] || echo 'ninja: no work to do.'; exit 0 ;;
  ctest) exit 0 ;;
  wine) [ -n "\${STAND_IN_WINE_SUCCEEDS:-}" ] || exit 1 ;;
  *) exit 1 ;;
esac
STAND_IN
  chmod +x "$scratch/bin/$tool"
done

# Runs ./brevon with the stand-ins; sets status, out, err and ran (the calls).
brevon() {
  rm -f "$calls"
  out=$(PATH="$scratch/bin:$PATH" "$source_dir/brevon" "$@" 2>"$scratch/err" </dev/null)
  status=$?
  err=$(cat "$scratch/err")
  ran=$(cat "$calls" 2>/dev/null || true)
}

for help in --help help -h; do
  brevon "$help"
  [ "$status" -eq 0 ] || fail "brevon $help exits $status"
  [[ $out == *'./brevon test'* ]] || fail "brevon $help prints no usage on standard output"
  [ -z "$err" ] || fail "brevon $help writes to standard error: $err"
done

brevon nonsense
[ "$status" -eq 2 ] || fail "brevon nonsense exits $status"
[[ $err == *'unknown command "nonsense"'* ]] || fail "brevon nonsense does not say the command is unknown: $err"
[ -z "$out" ] || fail "brevon nonsense writes to standard output"
brevon
[ "$status" -eq 2 ] && [[ $err == *'./brevon test'* ]] || fail "brevon without a command: $status, $err"

# Refused before anything is installed, built or started; the message speaks
# only of what was typed.
while IFS='|' read -r arguments expected; do
  eval "set -- $arguments"
  brevon "$@"
  [ "$status" -eq 2 ] || fail "brevon $arguments exits $status"
  [[ $err == *"$expected"* ]] || fail "brevon $arguments: expected \"$expected\" in: $err"
  [[ $err != *page.png* && $err != *'Z:\'* ]] || fail "brevon $arguments speaks of the demo's own arguments: $err"
  [ -z "$ran" ] || fail "brevon $arguments ran: $ran"
done <<'CASES'
demo --bogus|unknown option --bogus
demo --press abc|--press needs a count from 0 to 1000, not "abc"
demo --press|--press needs a count
demo --press 1001|--press needs a count from 0 to 1000, not "1001"
demo --dll|--dll needs a DLL path
demo --snapshot|--snapshot needs a file name
demo --set 2|--set needs 0 or 1, not "2"
demo --set-page-class nope|--set-page-class needs a class id
demo Speakers Headphones|more than one endpoint name: Headphones
demo 'Speakers\Other'|bad endpoint name "Speakers\Other"
demo --get --close|do not go with --press, --snapshot, --close or --dll
demo --list Speakers|--list goes alone
demo --remove|--remove needs an endpoint name
demo --snapshot /no/such/dir/x.png|--snapshot /no/such/dir/x.png: there is no folder /no/such/dir
fuzz 0|fuzz takes a number of seconds from 1 up, not "0"
fuzz soon|fuzz takes a number of seconds from 1 up, not "soon"
fuzz 5 6|fuzz takes one number of seconds
bench --fast|bench takes only --record
build now|build takes no arguments
CASES

brevon demo --help
[ "$status" -eq 0 ] && [[ $out == *'--press N'* ]] || fail "brevon demo --help: $status, $out"
[ -z "$ran" ] || fail "brevon demo --help ran: $ran"

# Every argument after `test` goes to ctest as it was typed.
brevon test -R 'Fx Host' --output-on-failure -L window
expected='ctest [--preset] [default] [-R] [Fx Host] [--output-on-failure] [-L] [window]'
grep -qxF -- "$expected" <<<"$ran" || fail "brevon test did not hand its arguments to ctest: $ran"
[ "$status" -eq 0 ] || fail "brevon test exits $status"

# The demo builds only what it needs, and says nothing of a build with
# nothing to do: the store commands only the host.
brevon demo --get
grep -qxF 'cmake [--build] [--preset] [default] [--target] [BrevonFxHost]' <<<"$ran" ||
  fail "brevon demo --get builds more than the host: $ran"
[[ "$out$err" != *'no work to do'* ]] || fail "brevon demo --get speaks of the build: $out$err"
brevon demo
grep -qxF 'cmake [--build] [--preset] [default] [--target] [BrevonUI] [BrevonFxHost]' <<<"$ran" ||
  fail "brevon demo builds more than the DLL and the host: $ran"
[[ "$out$err" != *'no work to do'* ]] || fail "brevon demo speaks of a build with nothing to do: $out$err"

# A demo that fails keeps the previous picture (here in a stand-in build tree
# whose Wine always fails, with a prefix of wine-run's present settings).
fake=$scratch/build
mkdir -p "$fake/wineprefix" && touch "$fake/CMakeCache.txt" &&
  sed -n 's/^prefix_version=//p' "$source_dir/tools/wine-run" >"$fake/wineprefix/.brevon-ready"
echo 'the previous picture' >"$fake/page.png"
rm -f "$calls"
PATH="$scratch/bin:$PATH" DISPLAY=:0 BREVON_DEMO_PICTURE=1 "$source_dir/tools/demo" "$fake" >/dev/null 2>&1 </dev/null
status=$?
[ "$status" -ne 0 ] || fail "a demo whose host failed exits 0"
[ "$(cat "$fake/page.png")" = 'the previous picture' ] || fail "a failed demo replaced the previous picture"
[ ! -e "$fake/page.new.png" ] || fail "a failed demo left its unfinished picture"
grep -q '^wine .*BrevonFxHost.exe' "$calls" || fail "the stand-in demo did not reach the host: $(cat "$calls")"

# Once the DLL is registered, the host starts once: it names the page class
# in the endpoint's store and shows the page.
rm -f "$calls"
PATH="$scratch/bin:$PATH" DISPLAY=:0 BREVON_DEMO_PICTURE=1 STAND_IN_WINE_SUCCEEDS=1 "$source_dir/tools/demo" "$fake" \
  >/dev/null 2>&1 </dev/null
hosts=$(grep '^wine .*BrevonFxHost.exe' "$calls")
[ "$(grep -c . <<<"$hosts")" -eq 1 ] || fail "the demo started the host more than once: $hosts"
[[ $hosts == *'[--set-page-class] [{56AF6412-BE76-4FFC-A97E-DB94A5637E87}] [--show]'* ]] ||
  fail "the demo's one host start does not name the page class and show the page: $hosts"

# wine-run without a program prints its usage.
err=$("$source_dir/tools/wine-run" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 2 ] && [[ $err == *'wine-run PROGRAM.exe'* ]] || fail "wine-run without a program: $status, $err"

# BREVON_WINE_PREFIX may name a new or empty folder, or a prefix that wine-run
# made; any other folder (someone's own Wine prefix) is refused and left as it
# is. (Wine is the stand-in here: the new and empty folders get as far as
# wineboot, which fails.)
mkdir -p "$scratch/own-prefix/drive_c" "$scratch/empty-prefix" "$scratch/fake-build" &&
  touch "$scratch/fake-build/CMakeCache.txt" && echo mine >"$scratch/own-prefix/system.reg"
own_before=$(cd "$scratch/own-prefix" && find . | sort)
while IFS='|' read -r folder expected; do
  rm -f "$calls"
  err=$(PATH="$scratch/bin:$PATH" BREVON_WINE_RUN_DISPLAY=none BREVON_VIRTUAL_DISPLAY_FILE= BREVON_BUILD_DIR="$scratch/fake-build" BREVON_WINE_PREFIX="$scratch/$folder" \
    "$source_dir/tools/wine-run" cmd /c exit 2>&1 </dev/null >/dev/null)
  status=$?
  ran=$(cat "$calls" 2>/dev/null || true)
  case $expected in
    refused)
      [ "$status" -eq 2 ] && [[ $err == *"$scratch/$folder is not empty and is not a prefix that wine-run made"* ]] ||
        fail "wine-run with BREVON_WINE_PREFIX=$folder: $status, $err"
      [ -z "$ran" ] || fail "wine-run with BREVON_WINE_PREFIX=$folder ran: $ran" ;;
    made)
      [[ $ran == wineboot* ]] || fail "wine-run with BREVON_WINE_PREFIX=$folder did not make a prefix there: $status, $err, $ran"
      [ -d "$scratch/$folder" ] || fail "wine-run with BREVON_WINE_PREFIX=$folder left no folder" ;;
  esac
done <<'CASES'
own-prefix|refused
empty-prefix|made
new-prefix|made
CASES
[ "$(cd "$scratch/own-prefix" && find . | sort)" = "$own_before" ] &&
  [ "$(cat "$scratch/own-prefix/system.reg")" = mine ] || fail "wine-run changed a folder it refused"
[ ! -e "$scratch/own-prefix.lock" ] || fail "wine-run wrote beside a folder it refused"
# A prefix that wine-run began and did not finish (its marker says so) is made again.
rm -f "$calls"
PATH="$scratch/bin:$PATH" BREVON_WINE_RUN_DISPLAY=none BREVON_VIRTUAL_DISPLAY_FILE= BREVON_BUILD_DIR="$scratch/fake-build" BREVON_WINE_PREFIX="$scratch/empty-prefix" \
  "$source_dir/tools/wine-run" cmd /c exit >/dev/null 2>&1 </dev/null
grep -q '^wineboot' "$calls" 2>/dev/null || fail "wine-run did not make again the prefix it had begun: $(cat "$calls" 2>/dev/null)"

# CMake without the preset says to use it, before project() looks for the
# resource compiler or for make, the default generator's build program, which a
# machine that ./brevon set up does not have: also with make out of reach, on
# a PATH that holds cmake alone.
mkdir -p "$scratch/cmake-alone"
ln -s "$(command -v cmake)" "$scratch/cmake-alone/cmake"
for path in "$PATH" "$scratch/cmake-alone"; do
  rm -rf "$scratch/no-preset"
  err=$(env -u CMAKE_TOOLCHAIN_FILE -u CMAKE_GENERATOR PATH="$path" cmake -S "$source_dir" -B "$scratch/no-preset" 2>&1)
  status=$?
  err=$(tr -s ' \n' '  ' <<<"$err")
  [ "$path" = "$PATH" ] && on='' || on=' without make'
  [ "$status" -ne 0 ] || fail "cmake without the preset$on succeeded"
  [[ $err == *'cmake --preset default'* ]] || fail "cmake without the preset$on does not name it: $err"
  [[ $err != *CMAKE_RC_COMPILER* && $err != *'build program'* ]] ||
    fail "cmake without the preset$on fails in CMake's own words: $err"
done

rm -rf "$scratch"
[ "$failures" -eq 0 ] && echo "every command line behaved"
exit $(( failures > 0 ))
