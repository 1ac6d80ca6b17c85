#!/usr/bin/env bash
# The suite's own verdicts, on a program whose cases end as broken test
# programs do (tests/fixtures/VerdictProbe.cpp). A case that faults under
# tools/wine-run ends at once with its exception code: no debugger starts to
# hold its output open.
#   check-verdicts.sh WINE_RUN PROBE.exe SCRATCH_DIR
set -uo pipefail
wine_run=$1 probe=$2 scratch=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
rm -rf "$scratch" && mkdir -p "$scratch"

# The output goes to a file: a debugger that held a pipe would hold the reader
# too, while timeout ends the run at its limit.
started=$(date +%s)
timeout 30 "$wine_run" "$probe" --gtest_filter=Verdict.Crashes >"$scratch/crash.txt" 2>&1
status=$? seconds=$(( $(date +%s) - started ))
[ "$status" -eq 5 ] || fail "a write fault ended the program with $status, not 5 (0xC0000005's low byte)"
[ "$seconds" -le 15 ] || fail "the faulting program took $seconds s to end"
grep -q 'Unhandled page fault on write access' "$scratch/crash.txt" || fail "Wine did not name the fault"
! grep -q '^Backtrace:' "$scratch/crash.txt" || fail "a debugger wrote into the faulting program's output"

if [ "$failures" -eq 0 ]; then
  echo "a faulting case ended in $seconds s with its exception code, no debugger started"
  rm -rf "$scratch"
else
  cat "$scratch/crash.txt" >&2
fi
exit $(( failures > 0 ))
