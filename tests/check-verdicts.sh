#!/usr/bin/env bash
# The suite's own verdicts, on a program whose cases end as broken test
# programs do (tests/fixtures/VerdictProbe.cpp). A case that faults under
# tools/wine-run ends at once with its exception code: no debugger starts to
# hold its output open. Registered as the suite registers every program's
# cases (tests/verdicts/, a project of its own) and run by ctest, each case is
# reported as what happened: a failure printed before an exit code of 0, a
# process that ends before GoogleTest's summary, a case that the program does
# not have, a fault, each fails; a skip is a skip, and a failure beside a skip
# is a failure. So too where the cases share one run: a case's failure is that
# case's alone, a run that ends in a case fails that case and every case after
# it, and a fault after the run's summary fails them all. And every GoogleTest
# program of the suite is judged so.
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

# Each case, CTest's verdict, and what its output says last, in each way of
# registering them: every case alone (alone), and in a shared run of the
# program that ends as a whole with failed cases (shared), ends by a fault in
# a case (crash), ends with 0 in a case (ends), or ends outside any case:
# after its summary with a code that no case accounts for (after), or between
# cases before it (between). A case left out of a way is disabled
# there, and one named alone runs so in it.
started_cases="Verdict.Passes|Passed|[       OK ] Verdict.Passes
Verdict.Skips|Skipped|gtest-case: skipped: every row that ran was skipped"
expected="alone|Verdict.Passes|Passed|[  PASSED  ] 1 test.
alone|Verdict.Skips|Skipped|gtest-verdict: skipped: every case that ran was skipped
alone|Verdict.FailsAndThenTheProcessExitsWithZero|Failed|gtest-verdict: failed, though the program exited with 0: it printed a failure
alone|Verdict.EndsWithZeroInTheMiddle|Failed|gtest-verdict: failed, though the program exited with 0: no summary
alone|Verdict.Crashes|Failed|wine: Unhandled page fault on write access
alone|Verdict.PassesAndThenTheProcessExitsWithThree|Failed|[  PASSED  ] 1 test.
alone|*/VerdictRows.OneSkipsOneFails/*|Failed|1 FAILED TEST
alone|Verdict.IsCompiledOut|Failed|gtest-verdict: failed, though the program exited with 0: no case ran
alone|VerdictTearDown.PassesAndThenItsSuiteEndsTheProcess|Failed|gtest-verdict: failed, though the program exited with 0: no summary
$(sed 's/^/shared|/' <<<"$started_cases")
shared|Verdict.FailsAndThenTheProcessExitsWithZero|Failed|[  FAILED  ] Verdict.FailsAndThenTheProcessExitsWithZero
shared|Verdict.EndsWithZeroInTheMiddle|Failed|gtest-verdict: failed, though the program exited with 0: no summary
shared|Verdict.Crashes|Failed|wine: Unhandled page fault on write access
shared|Verdict.PassesAndThenTheProcessExitsWithThree|Failed|[  PASSED  ] 1 test.
shared|*/VerdictRows.OneSkipsOneFails/*|Failed|[  SKIPPED ] Rows/VerdictRows.OneSkipsOneFails/1
shared|Verdict.IsCompiledOut|Failed|gtest-case: failed: no case ran: the program has none of that name
shared|VerdictTearDown.PassesAndThenItsSuiteEndsTheProcess|Failed|gtest-verdict: failed, though the program exited with 0: no summary
shared|VerdictProbe|Passed|gtest-verdict: recorded for the cases' tests: 2 failed
$(sed 's/^/crash|/' <<<"$started_cases")
crash|Verdict.FailsAndThenTheProcessExitsWithZero|Failed|[  FAILED  ] Verdict.FailsAndThenTheProcessExitsWithZero
crash|Verdict.Crashes|Failed|gtest-case: failed: the program ended with exit code 5 during Verdict.Crashes
crash|*/VerdictRows.OneSkipsOneFails/*|Failed|gtest-case: failed: it did not run: the program ended with exit code 5 during Verdict.Crashes
crash|Verdict.IsCompiledOut|Failed|gtest-case: failed: it did not run: the program ended with exit code 5 during Verdict.Crashes
crash|VerdictTearDown.PassesAndThenItsSuiteEndsTheProcess|Failed|gtest-case: failed: it did not run: the program ended with exit code 5 during Verdict.Crashes
crash|VerdictProbe|Passed|gtest-verdict: recorded: the program ended with exit code 5 during Verdict.Crashes
$(sed 's/^/ends|/' <<<"$started_cases")
ends|Verdict.FailsAndThenTheProcessExitsWithZero|Failed|[  FAILED  ] Verdict.FailsAndThenTheProcessExitsWithZero
ends|Verdict.EndsWithZeroInTheMiddle|Failed|gtest-case: failed: the program ended with exit code 0 during Verdict.EndsWithZeroInTheMiddle
ends|*/VerdictRows.OneSkipsOneFails/*|Failed|gtest-case: failed: it did not run: the program ended with exit code 0 during Verdict.EndsWithZeroInTheMiddle
ends|VerdictTearDown.PassesAndThenItsSuiteEndsTheProcess|Failed|gtest-case: failed: it did not run: the program ended with exit code 0 during Verdict.EndsWithZeroInTheMiddle
ends|VerdictProbe|Passed|gtest-verdict: recorded: the program ended with exit code 0 during Verdict.EndsWithZeroInTheMiddle
after|Verdict.Passes|Not Run|
after|Verdict.PassesAndThenTheProcessExitsWithThree|Not Run|
after|VerdictProbe|Failed|gtest-verdict: failed: the program exited with 3 after its summary, which 0 failed cases do not account for
between|Verdict.Passes|Not Run|
between|VerdictTearDown.PassesAndThenItsSuiteEndsTheProcess|Not Run|
between|VerdictProbe|Failed|gtest-verdict: failed: the program ended with exit code 0 outside any case, before GoogleTest's summary"
alone_shared="Verdict.EndsWithZeroInTheMiddle;Verdict.Crashes;Verdict.PassesAndThenTheProcessExitsWithThree;VerdictTearDown.PassesAndThenItsSuiteEndsTheProcess"
only_passes="Verdict.Skips;Verdict.FailsAndThenTheProcessExitsWithZero;Verdict.EndsWithZeroInTheMiddle;Verdict.Crashes;*/VerdictRows.OneSkipsOneFails/*;Verdict.IsCompiledOut"
declare -A ways=(
  [alone]="-D EACH_ALONE=ON"
  [shared]="-D ALONE=$alone_shared"
  [crash]="-D LEFT_OUT=Verdict.EndsWithZeroInTheMiddle;Verdict.PassesAndThenTheProcessExitsWithThree"
  [ends]="-D LEFT_OUT=Verdict.Crashes;Verdict.PassesAndThenTheProcessExitsWithThree;Verdict.IsCompiledOut"
  [after]="-D LEFT_OUT=$only_passes;VerdictTearDown.PassesAndThenItsSuiteEndsTheProcess"
  [between]="-D LEFT_OUT=$only_passes;Verdict.PassesAndThenTheProcessExitsWithThree")

# The ways run side by side, each a project and a ctest run of its own.
run_way() {
  local way=$1 project=$scratch/$1
  cmake -G Ninja -S "$source_dir/tests/verdicts" -B "$project" -D PROBE="$probe" -D EMULATOR="$wine_run" \
    ${ways[$way]} >"$scratch/$way-configure.txt" 2>&1 || { cat "$scratch/$way-configure.txt" >&2; return 1; }
  ctest --test-dir "$project" -j 8 --timeout 30 >"$scratch/$way-ctest.txt" 2>&1
  cp "$project/Testing/Temporary/LastTest.log" "$scratch/$way-log.txt"
  # A case run without its shared run (-FS) has only the last run's record, which is not its verdict.
  [ "$way" != shared ] ||
    ctest --test-dir "$project" -R '^Verdict\.Passes$' -FS VerdictProbe --output-on-failure >"$scratch/stale.txt" 2>&1
  return 0
}
for way in "${!ways[@]}"; do run_way "$way" & done
wait
for way in "${!ways[@]}"; do
  [ -f "$scratch/$way-ctest.txt" ] || { fail "$way: no ctest run"; continue; }
  log=$scratch/$way-log.txt
  tests=0 failed=0
  while IFS='|' read -r name verdict last; do
    tests=$((tests + 1))
    [ "$verdict" = Passed ] || [ "$verdict" = Skipped ] || failed=$((failed + 1))
    line=$(grep -E " Test +#" "$scratch/$way-ctest.txt" | grep -F ": $name " | head -n 1)
    [ -n "$line" ] || { fail "$way: ctest did not run $name"; continue; }
    got=$(echo "$line" | sed -E 's/.*\.\.\. *(\*\*\*)?//; s/ +[0-9.]+ sec$//')
    [ "$got" = "$verdict" ] || fail "$way: $name: CTest says $got, not $verdict: $line"
    took=$(echo "$line" | sed -E 's/.* ([0-9.]+) sec$/\1/')
    awk -v took="$took" 'BEGIN { exit !(took > 15) }' && fail "$way: $name took $took s"
    [ -n "$last" ] || continue
    output=$(awk -v name="$name" '$0 ~ /^[0-9]+\/[0-9]+ Test: / { on = (substr($0, index($0, ": ") + 2) == name) }
      on && /^<end of output>$/ { on = 0 } on' "$log" | tr -d '\r' | grep -v -e '^$' -e '^Test time' | tail -n 1 | sed 's/^ *//')
    [[ $output == "$last"* ]] || fail "$way: $name: its output ends with [$output], not [$last...]"
  done < <(sed -n "s/^$way|//p" <<<"$expected")
  count="tests passed, $failed tests failed out of $tests"
  grep -q "$count" "$scratch/$way-ctest.txt" || fail "$way: ctest's count: $(grep 'tests passed' "$scratch/$way-ctest.txt"), not $count"
done
grep -q 'Verdict.Passes .*Failed' "$scratch/stale.txt" && grep -q 'is not of this ctest run' "$scratch/stale.txt" ||
  fail "a case run without its shared run did not fail on the last run's record: $(cat "$scratch/stale.txt")"

# Every test of the suite that runs a program of the build under Wine with a
# GoogleTest filter runs it through the judge, or reads its case's verdict
# from a shared run.
unjudged=$(grep '^add_test(' "$suite_tests" | grep -e '--gtest_filter=' |
  grep -v -F -e '/support/gtest-verdict.sh"' -e '/support/gtest-case.sh"' |
  sed -E 's/^add_test\(\[=\[([^]]*)\]=\].*/\1/')
[ -z "$unjudged" ] || fail "cases that CTest judges by the exit code alone: $(echo $unjudged)"
grep -q -F '/support/gtest-verdict.sh"' "$suite_tests" || fail "no test of the suite runs through gtest-verdict.sh"
grep -q -F '/support/gtest-case.sh"' "$suite_tests" || fail "no case of the suite reads its verdict from a shared run"

if [ "$failures" -eq 0 ]; then
  echo "a faulting case ended in $seconds s with its exception code, no debugger started; CTest reported each planted case as what it did, alone and in shared runs"
  rm -rf "$scratch"
else
  echo "the planted cases' runs: $scratch/*-ctest.txt, $scratch/*-log.txt" >&2
fi
exit $((failures > 0))
