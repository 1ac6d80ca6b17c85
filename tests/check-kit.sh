#!/usr/bin/env bash
# The test kit as a Windows user gets it: unzipped into a fresh folder and run
# with `wine cmd /c run-tests.cmd /quick` in a fresh Wine prefix, with no
# project tool on the path and no display helper but a plain X server. Quick,
# since the suite runs every case itself: each program starts from the kit's
# folder and passes its share of cases there (GoogleTest's first shard of 16;
# and a short fuzz round), with an XML report each; no case that only Wine
# allows runs, and the closing line counts them all. Since most cases do not
# run, the kit must hold every file below the build's tests/data that the
# programs read, and every program CTest runs. With BREVON_KIT_RUN=full
# (.ci/run) the whole kit runs instead, and every case that CTest runs but
# the Wine-only ones must pass in it: a kit missing anything a case reads
# fails there. Then the runner's
# verdicts in a copy of the kit with four programs, one that passes, one that
# fails, one that runs past the time limit and one that prints a failure and
# exits with 0 (beside the quick run): the run
# goes on after each, names each, counts them and exits 1; a bad option is
# refused.
#   check-kit.sh KIT.zip BUILT.dll CTestTestfile.cmake SCRATCH_DIR
set -uo pipefail
zip=$1 dll=$2 ctest_file=$3 scratch=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$scratch" && mkdir -p "$scratch/home"
[ -f "$zip" ] || { echo "FAIL: no kit $zip (build the kit target)" >&2; exit 1; }
(cd "$scratch" && cmake -E tar xf "$zip") || { echo "FAIL: cannot unzip $zip" >&2; exit 1; }
kit=$scratch/$(basename "$zip" .zip)
[ -f "$kit/run-tests.cmd" ] || { echo "FAIL: the kit has no $(basename "$kit")/run-tests.cmd" >&2; exit 1; }
cmp -s "$dll" "$kit/BrevonUI.dll" || fail "the kit's BrevonUI.dll is not the one built"
case ${BREVON_KIT_RUN:-quick} in
  quick) run_options=(/quick) ;;
  full) run_options=() ;;
  *) echo "FAIL: BREVON_KIT_RUN=$BREVON_KIT_RUN: quick (the default) or full" >&2; exit 1 ;;
esac

# What the build's programs read beside themselves, and the programs CTest
# runs, are all in the kit.
built_tests=$(dirname "$ctest_file")
[ -d "$built_tests/data" ] || fail "no $built_tests/data"
missing_data=$(cd "$built_tests/data" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
  while read -r file; do [ -f "$kit/tests/data/$file" ] || echo "$file"; done)
[ -z "$missing_data" ] || fail "the kit has no tests/data/ copy of: $(echo $missing_data)"
programs_run=$(sed -n 's|^add_test(\[=\[[^]]*\]=\] .*/\([^"/]*\.exe\)" "--gtest_filter=.*|\1|p' "$ctest_file" | LC_ALL=C sort -u)
[ -n "$programs_run" ] || fail "no GoogleTest program found in $ctest_file"
missing_programs=$(echo "$programs_run" |
  while read -r program; do [ -f "$kit/tests/$program" ] || echo "$program"; done)
[ -z "$missing_programs" ] || fail "the kit has no tests/ copy of: $(echo $missing_programs)"

# A plain X server of the check's own, on a free display.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" </dev/null >/dev/null 2>&1 &
server=$!
for _ in $(seq 200); do [ -s "$scratch/display" ] && break; sleep 0.05; done
display=$(head -n 1 "$scratch/display")
prefix=$scratch/prefix
stop_server() {
  env -i PATH=/usr/bin:/bin HOME="$scratch/home" WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
}
trap stop_server EXIT
[ -n "$display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }

# Only what Wine itself needs: its prefix, no installers for Mono or Gecko,
# no menu builder (it would write into HOME), and the fixed address layout
# that tools/wine-run explains.
layout=()
setarch "$(uname -m)" -R true 2>/dev/null && layout=(setarch "$(uname -m)" -R)
# Runs a command under the kit's Wine, from folder; its output goes to
# $scratch/NAME.txt (without CRs), its exit status to $scratch/NAME.status.
in_wine() {
  local folder=$1 name=$2
  shift 2
  (cd "$folder" && env -i PATH=/usr/bin:/bin HOME="$scratch/home" DISPLAY=":$display" WINEPREFIX="$prefix" \
    WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' \
    "${layout[@]}" wine "$@" </dev/null >"$scratch/$name.out" 2>"$scratch/$name.err")
  echo $? >"$scratch/$name.status"
  tr -d '\r' <"$scratch/$name.out" >"$scratch/$name.txt"
}
status_of() { cat "$scratch/$1.status"; }

# The runner's verdicts, in a copy of the kit whose tests/ holds a program
# that passes, one that fails (regscript.exe refuses GoogleTest's options) and
# one that runs past the limit (the whole of ScriptRandomTest takes far longer
# than 3 s), and one that prints a failure and then exits with 0 (the suite's
# VerdictProbe), in that order; the fuzzer's place holds a program that passes.
verdicts=$scratch/verdicts
mkdir -p "$verdicts/tests"
cp -r "$kit/run-tests.cmd" "$kit/tools" "$verdicts/"
cp -r "$kit/tests/wine-only.txt" "$kit/tests/data" "$verdicts/tests/"
cp "$kit/tests/ScriptTokenTest.exe" "$verdicts/tests/APassingTest.exe"
cp "$kit/tools/regscript.exe" "$verdicts/tests/BFailingTest.exe"
cp "$kit/tests/ScriptRandomTest.exe" "$verdicts/tests/CHangingTest.exe"
cp "$(dirname "$ctest_file")/VerdictProbe.exe" "$verdicts/tests/DZeroAfterFailureTest.exe"
cp "$kit/tests/ScriptTokenTest.exe" "$verdicts/tools/ScriptFuzz.exe"

# True once Wine has set the fresh prefix up: the first program in it returns
# while wineboot and rundll32 (installing wine.inf) go on for about 2 s more
# here, longer under load, writing the prefix's registry.
is_prefix_set_up() {
  local pid
  for pid in $(pgrep -f -- '(wineboot|rundll32)\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && return 1
  done
  return 0
}
wait_for_prefix_set_up() {
  for _ in $(seq 600); do is_prefix_set_up && return 0; sleep 0.1; done
  return 1
}

# The fresh prefix is made first; then the quick run and the verdicts' run go
# side by side in it (the verdicts' programs use scratch keys of their own).
# The verdicts' run, a few seconds long, waits for the prefix's set-up rather
# than run through it, and first tells the prefix to start no debugger on a
# crash (tools/wine-run says why; wine.inf's set-up would write it over), for
# the quick run's later programs too.
started=$(date +%s)
in_wine "$kit" make-prefix cmd /c exit
[ "$(status_of make-prefix)" -eq 0 ] ||
  { echo "FAIL: wine cmd /c exit in a fresh prefix exited with $(status_of make-prefix): $(cat "$scratch/make-prefix.err")" >&2; exit 1; }
debugger='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
{
  wait_for_prefix_set_up || echo "Wine did not finish setting up $prefix in 60 s" >"$scratch/set-up.txt"
  in_wine "$kit" no-debugger reg add "$debugger" /v Debugger /t REG_SZ /d "" /f
  in_wine "$verdicts" verdicts cmd /c run-tests.cmd /limit 3
} &
verdicts_run=$!
in_wine "$kit" run cmd /c run-tests.cmd "${run_options[@]}"
wait "$verdicts_run"
seconds=$(( $(date +%s) - started ))
[ ! -s "$scratch/set-up.txt" ] || fail "$(cat "$scratch/set-up.txt")"
[ "$(status_of no-debugger)" -eq 0 ] || fail "the kit's prefix did not take AeDebug's empty Debugger: $(cat "$scratch/no-debugger.txt")"
[ "$(status_of run)" -eq 0 ] || fail "run-tests.cmd${run_options[*]:+ ${run_options[*]}} exited with $(status_of run): $(cat "$scratch/run.txt")"

programs=$(cd "$kit/tests" && ls ./*Test.exe | sed 's|^\./||; s|\.exe$||')
for program in $programs ScriptFuzz; do
  grep -q "^PASS  $program " "$scratch/run.txt" || fail "no passing line for $program: $(grep " $program" "$scratch/run.txt")"
done
count=$(echo "$programs" | wc -l)
grep -qx "programs: $((count + 1)) passed, 0 failed, 0 skipped" "$scratch/run.txt" ||
  fail "closing line: $(tail -n 1 "$scratch/run.txt"), expected $((count + 1)) passed"

# Passed cases from the reports, named as CTest names them: a parameterised
# case Prefix/Suite.Case/N is the one test Suite.Case. Each program passed at
# least one; each is a case CTest runs, and none is one that only Wine allows.
for program in $programs; do
  [ -f "$kit/results/$program.xml" ] || { fail "no report results/$program.xml"; continue; }
  grep -q '<testcase ' "$kit/results/$program.xml" || fail "results/$program.xml holds no case"
done
cat "$kit"/results/*.xml 2>/dev/null | awk '
  /<testcase / {
    name = $0; sub(/.* name="/, "", name); sub(/".*/, "", name); sub(/\/.*$/, "", name)
    suite = $0; sub(/.* classname="/, "", suite); sub(/".*/, "", suite); sub(/^.*\//, "", suite)
    result = $0; sub(/.* result="/, "", result); sub(/".*/, "", result)
    current = suite "." name; bad[current] += 0
    if (result != "completed") bad[current]++
    if ($0 ~ /\/>[ \t]*$/) current = ""
  }
  /<failure/ && current != "" { bad[current]++ }
  /<\/testcase>/ { current = "" }
  END { for (c in bad) if (!bad[c]) print c }' | LC_ALL=C sort -u >"$scratch/kit-cases"
# A parameterised case is CTest's */Suite.Case/*; a program's shared run
# (--record) is no case.
grep -v -F '"--record"' "$ctest_file" | sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*--gtest_filter=.*/\1/p' | sed 's|^\*/||; s|/\*$||' |
  LC_ALL=C sort -u >"$scratch/ctest-cases"
extra=$(LC_ALL=C comm -13 "$scratch/ctest-cases" "$scratch/kit-cases")
[ -z "$extra" ] || fail "cases that passed in the kit but CTest does not know: $(echo $extra)"
[ -s "$scratch/kit-cases" ] || fail "no case passed in the kit"
if [ "${run_options[*]}" != /quick ]; then
  not_passed=$(LC_ALL=C comm -23 "$scratch/ctest-cases" "$scratch/kit-cases" | grep -v 'UnderWine$')
  [ -z "$not_passed" ] || fail "cases that CTest runs but did not pass in the kit: $(echo $not_passed)"
fi
wine_only=$(grep 'UnderWine$' "$scratch/kit-cases")
[ -z "$wine_only" ] || fail "cases that only Wine allows ran in the kit: $(echo $wine_only)"
# The kit names the cases that only Wine allows, as CTest labels them.
sed -n 's/^set_tests_properties(\[=\[\([^]]*UnderWine\)\]=\].*/\1/p' "$ctest_file" | LC_ALL=C sort -u >"$scratch/ctest-wine-only"
tr -d '\r' <"$kit/tests/wine-only.txt" | cut -d' ' -f2 | LC_ALL=C sort -u >"$scratch/kit-wine-only"
cmp -s "$scratch/ctest-wine-only" "$scratch/kit-wine-only" ||
  fail "tests/wine-only.txt names [$(echo $(cat "$scratch/kit-wine-only"))], CTest [$(echo $(cat "$scratch/ctest-wine-only"))]"
[ -s "$scratch/kit-wine-only" ] || fail "CTest has no case named ...UnderWine: the check of their leaving out checks nothing"
while read -r program case; do
  grep -q "^PASS  $program (.*cases left out that only Wine allows" "$scratch/run.txt" ||
    fail "the runner's line for $program does not say that it left out $case"
done < <(tr -d '\r' <"$kit/tests/wine-only.txt")

[ "$(status_of verdicts)" -eq 1 ] || fail "the runner with a failed program exited with $(status_of verdicts)"
grep -q '^PASS  APassingTest ' "$scratch/verdicts.txt" || fail "no passing line for APassingTest: $(cat "$scratch/verdicts.txt")"
grep -q '^FAIL  BFailingTest (exit code 2, no summary' "$scratch/verdicts.txt" ||
  fail "no failing line for BFailingTest: $(cat "$scratch/verdicts.txt")"
grep -q '^FAIL  CHangingTest (timed out after 3 s and ended' "$scratch/verdicts.txt" ||
  fail "no time-out line for CHangingTest: $(cat "$scratch/verdicts.txt")"
grep -q '^FAIL  DZeroAfterFailureTest (exit code 0, but it printed a failure' "$scratch/verdicts.txt" ||
  fail "no failing line for DZeroAfterFailureTest, which printed a failure and exited with 0: $(cat "$scratch/verdicts.txt")"
grep -q '^PASS  ScriptFuzz ' "$scratch/verdicts.txt" || fail "the run did not go on after the time-out: $(cat "$scratch/verdicts.txt")"
grep -qx 'programs: 2 passed, 3 failed, 0 skipped' "$scratch/verdicts.txt" ||
  fail "closing line of the verdicts' run: $(tail -n 1 "$scratch/verdicts.txt")"
in_wine "$verdicts" bad-option cmd /c run-tests.cmd /limit soon
[ "$(status_of bad-option)" -eq 2 ] && grep -q 'bad option /limit soon' "$scratch/bad-option.txt" ||
  fail "run-tests.cmd /limit soon: exit $(status_of bad-option), $(cat "$scratch/bad-option.txt")"

# Without administrator rights the runner leaves out the programs named
# *SystemTest and, of the others, the cases that change the machine's registry:
# the ones CTest lets take turns on it (RESOURCE_LOCK prefix-registry).
grep 'RESOURCE_LOCK "[^"]*prefix-registry' "$ctest_file" | grep -v 'LABELS "[A-Za-z]*SystemTest;' |
  sed -n 's/^set_tests_properties(\[=\[\([^]]*\)\]=\].*/\1/p' | grep -vx ScriptFuzzTest | LC_ALL=C sort -u >"$scratch/admin-cases"
tr -d '\r' <"$kit/run-tests.cmd" | sed -n 's/^set "admin_cases=\([^"]*\)"$/\1/p' | tr ':' '\n' | LC_ALL=C sort -u >"$scratch/skipped-cases"
cmp -s "$scratch/admin-cases" "$scratch/skipped-cases" ||
  fail "run-tests.cmd leaves out [$(echo $(cat "$scratch/skipped-cases"))] without administrator rights, but the cases that change the machine's registry are [$(echo $(cat "$scratch/admin-cases"))]"

cat "$scratch/run.txt"
if [ "$failures" -eq 0 ]; then
  echo "the kit's ${BREVON_KIT_RUN:-quick} run passed $(wc -l <"$scratch/kit-cases") cases in $((count + 1)) programs under wine cmd in $seconds s; its runner's verdicts hold"
  rm -rf "$scratch"
else
  echo "kit output: $scratch/run.txt, reports: $kit/results" >&2
fi
exit $(( failures > 0 ))
