#!/usr/bin/env bash
# The test kit as a Windows user gets it: unzipped into a fresh folder and run
# with `wine cmd /c run-tests.cmd` in a fresh Wine prefix, with no project tool
# on the path and no display helper but a plain X server. It must hold the DLL
# as built, run every program, pass the same GoogleTest cases that CTest runs,
# write one XML report per program and close with its counts.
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
started=$(date +%s)
(cd "$kit" && env -i PATH=/usr/bin:/bin HOME="$scratch/home" DISPLAY=":$display" WINEPREFIX="$prefix" \
  WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' \
  "${layout[@]}" wine cmd /c run-tests.cmd </dev/null >"$scratch/run.out" 2>"$scratch/run.err")
status=$?
seconds=$(( $(date +%s) - started ))
tr -d '\r' <"$scratch/run.out" >"$scratch/run.txt"
[ "$status" -eq 0 ] || fail "run-tests.cmd exited with $status: $(cat "$scratch/run.txt")"

programs=$(cd "$kit/tests" && ls ./*Test.exe | sed 's|^\./||; s|\.exe$||')
for program in $programs ScriptFuzz; do
  grep -q "^PASS  $program " "$scratch/run.txt" || fail "no passing line for $program: $(grep " $program" "$scratch/run.txt")"
done
count=$(echo "$programs" | wc -l)
grep -qx "programs: $((count + 1)) passed, 0 failed, 0 skipped" "$scratch/run.txt" ||
  fail "closing line: $(tail -n 1 "$scratch/run.txt"), expected $((count + 1)) passed"

# Passed cases from the reports, named as CTest names them: a parameterised
# case Prefix/Suite.Case/N is the one test Suite.Case.
for program in $programs; do
  [ -f "$kit/results/$program.xml" ] || fail "no report results/$program.xml"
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
sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*--gtest_filter=.*/\1/p' "$ctest_file" | LC_ALL=C sort -u >"$scratch/ctest-cases"
missing=$(LC_ALL=C comm -23 "$scratch/ctest-cases" "$scratch/kit-cases")
extra=$(LC_ALL=C comm -13 "$scratch/ctest-cases" "$scratch/kit-cases")
[ -z "$missing" ] || fail "cases that CTest runs but did not pass in the kit: $(echo $missing)"
[ -z "$extra" ] || fail "cases that passed in the kit but CTest does not know: $(echo $extra)"

# Without administrator rights the runner leaves out the programs named
# *SystemTest and, of the others, the cases that change the machine's registry:
# the ones CTest lets take turns on it (RESOURCE_LOCK prefix-registry).
grep 'RESOURCE_LOCK "[^"]*prefix-registry' "$ctest_file" | grep -v 'LABELS "[A-Za-z]*SystemTest;' |
  sed -n 's/^set_tests_properties(\[=\[\([^]]*\)\]=\].*/\1/p' | grep -vx ScriptFuzzTest | LC_ALL=C sort -u >"$scratch/admin-cases"
tr -d '\r' <"$kit/run-tests.cmd" | sed -n 's/.*--gtest_filter=-\([^"]*\)".*/\1/p' | tr ':' '\n' | LC_ALL=C sort -u >"$scratch/skipped-cases"
cmp -s "$scratch/admin-cases" "$scratch/skipped-cases" ||
  fail "run-tests.cmd leaves out [$(echo $(cat "$scratch/skipped-cases"))] without administrator rights, but the cases that change the machine's registry are [$(echo $(cat "$scratch/admin-cases"))]"

cat "$scratch/run.txt"
if [ "$failures" -eq 0 ]; then
  echo "the kit ran $(wc -l <"$scratch/kit-cases") cases in $((count + 1)) programs under wine cmd in $seconds s, as CTest runs them"
  rm -rf "$scratch"
else
  echo "kit output: $scratch/run.txt, reports: $kit/results" >&2
fi
exit $(( failures > 0 ))
