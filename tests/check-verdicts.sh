#!/usr/bin/env bash
# The suite's own verdicts, on a program whose cases end as broken test
# programs do (tests/fixtures/VerdictProbe.cpp). A case that faults under
# tools/wine-run ends at once with its exception code: no debugger starts to
# hold its output open. Registered as the suite registers every program's
# cases (tests/verdicts/, a project of its own) and run by ctest, each case is
# reported as what happened: a failure printed before an exit code of 0, a
# process that ends before GoogleTest's summary, a case that the program does
# not have, a fault, each fails; a skip is a skip, and a failure beside a skip
# is a failure. And every GoogleTest program of the suite is judged so.
#   check-verdicts.sh SOURCE_DIR PROBE.exe SUITE_CTESTTESTFILE SCRATCH_DIR
set -uo pipefail
source_dir=$1 probe=$2 suite_tests=$3 scratch=$4
wine_run=$source_dir/tools/wine-run
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
rm -rf "$scratch" && mkdir -p "$scratch"

# The output goes to a file: a debugger that held a pipe would hold the reader
# too, while timeout ends the run at its limit.
started=$(date +%s)
timeout 30 "$wine_run" "$probe" --gtest_filter=Verdict.Crashes >"$scratch/crash.txt" 2>&1
status=$? seconds=$(($(date +%s) - started))
[ "$status" -eq 5 ] || fail "a write fault ended the program with $status, not 5 (0xC0000005's low byte)"
[ "$seconds" -le 15 ] || fail "the faulting program took $seconds s to end"
grep -q 'Unhandled page fault on write access' "$scratch/crash.txt" || fail "Wine did not name the fault"
! grep -q '^Backtrace:' "$scratch/crash.txt" || fail "a debugger wrote into the faulting program's output: $(cat "$scratch/crash.txt")"

# Each case, CTest's verdict, and what its output says last.
expected="Verdict.Passes|Passed|[  PASSED  ] 1 test.
Verdict.Skips|Skipped|gtest-verdict: skipped: every case that ran was skipped
Verdict.FailsAndThenTheProcessExitsWithZero|Failed|gtest-verdict: failed, though the program exited with 0: it printed a failure
Verdict.EndsWithZeroInTheMiddle|Failed|gtest-verdict: failed, though the program exited with 0: no summary
Verdict.Crashes|Failed|wine: Unhandled page fault on write access
*/VerdictRows.OneSkipsOneFails/*|Failed|1 FAILED TEST
Verdict.IsCompiledOut|Failed|gtest-verdict: failed, though the program exited with 0: no case ran"
project=$scratch/project
cmake -G Ninja -S "$source_dir/tests/verdicts" -B "$project" -D PROBE="$probe" -D EMULATOR="$wine_run" \
  >"$scratch/configure.txt" 2>&1 || { cat "$scratch/configure.txt" >&2; exit 1; }
ctest --test-dir "$project" -j 8 --timeout 30 >"$scratch/ctest.txt" 2>&1
log=$project/Testing/Temporary/LastTest.log
while IFS='|' read -r name verdict last; do
  line=$(grep -F " Test #" "$scratch/ctest.txt" | grep -F ": $name " | head -n 1)
  [ -n "$line" ] || { fail "ctest did not run $name"; continue; }
  got=$(echo "$line" | sed -E 's/.*\.\.\. *(\*\*\*)?//; s/ +[0-9.]+ sec$//')
  [ "$got" = "$verdict" ] || fail "$name: CTest says $got, not $verdict: $line"
  took=$(echo "$line" | sed -E 's/.* ([0-9.]+) sec$/\1/')
  awk -v took="$took" 'BEGIN { exit !(took > 15) }' && fail "$name took $took s"
  output=$(awk -v name="$name" '$0 ~ /^[0-9]+\/[0-9]+ Test: / { on = (substr($0, index($0, ": ") + 2) == name) }
    on && /^<end of output>$/ { on = 0 } on' "$log" | tr -d '\r' | grep -v -e '^$' -e '^Test time' | tail -n 1 | sed 's/^ *//')
  [[ $output == "$last"* ]] || fail "$name: its output ends with [$output], not [$last...]"
done <<<"$expected"
grep -q 'tests passed, 5 tests failed out of 7' "$scratch/ctest.txt" || fail "ctest's count: $(grep 'tests passed' "$scratch/ctest.txt")"

# Every test of the suite that runs a program of the build under Wine with a
# GoogleTest filter runs it through the judge.
unjudged=$(grep '^add_test(' "$suite_tests" | grep -e '--gtest_filter=' | grep -v -F '/support/gtest-verdict.sh"' |
  sed -E 's/^add_test\(\[=\[([^]]*)\]=\].*/\1/')
[ -z "$unjudged" ] || fail "cases that CTest judges by the exit code alone: $(echo $unjudged)"
grep -q -F '/support/gtest-verdict.sh"' "$suite_tests" || fail "no test of the suite runs through gtest-verdict.sh"

if [ "$failures" -eq 0 ]; then
  echo "a faulting case ended in $seconds s with its exception code, no debugger started; CTest reported each planted case as what it did"
  rm -rf "$scratch"
else
  echo "the planted cases' run: $scratch/ctest.txt, $log" >&2
fi
exit $((failures > 0))
