#!/usr/bin/env bash
# Runs a GoogleTest program (the command line: its emulator, the program and
# its arguments) and exits with GoogleTest's verdict, for CTest: the exit code
# alone may lie, since code under test can end the process with 0 after a
# failure was printed, or before the summary (a thread's stack overflow under
# Wine ends so), and a skipped case exits with 0 as a passed one does.
#   0   passed: exit code 0, GoogleTest's summary, no failure line, a case passed
#   77  skipped: the same, but every case that ran was skipped (SKIP_RETURN_CODE)
#   else failed: the program's own exit code, or 1 with the reason printed last
# The output is passed through as it comes, standard error merged.
#
#   gtest-verdict.sh --record FILE PROGRAM...
# runs the cases of a shared run, whose verdicts their own tests read from
# FILE (support/gtest-case.sh): the output with the run's id and, last, the
# exit code. Then the run itself fails only for what no case's test shows: a
# program that ended with no summary outside any case, or whose exit code
# after its summary says a fault that no failed case accounts for. A program
# that ends in the middle of a case leaves that case, and every case after
# it, failed in their tests.
set -uo pipefail
usage() { echo "usage: $0 [--record FILE] PROGRAM [ARGS...]" >&2; exit 2; }
record=''
if [ "${1:-}" = --record ]; then
  [ $# -ge 3 ] || usage
  record=$2
  shift 2
fi
[ $# -ge 1 ] || usage
skip_code=77

# The ctest run that started this one: its process id and start time (the
# 22nd field of its stat line, the 20th after the name in parentheses).
run_id() {
  local stat
  read -r stat <"/proc/$PPID/stat" && stat=${stat##*) } && set -- $stat && echo "$PPID ${20}"
}

verdict=$(mktemp) || exit 1
trap 'rm -f "$verdict"' EXIT
partial=/dev/null
if [ -n "$record" ]; then
  partial=$record.partial
  rm -f "$record" && mkdir -p "$(dirname "$record")" && echo "gtest-record: run $(run_id)" >"$partial" ||
    { echo "gtest-verdict: cannot write $partial" >&2; exit 1; }
fi
"$@" 2>&1 | awk -v verdict="$verdict" -v skip_code=$skip_code -v record="$partial" '
  { print; fflush(); print >>record; line = $0; sub(/\r$/, "", line) }
  line ~ /^\[ RUN      \] / { running = substr(line, 14) }
  running != "" && line ~ /^\[(       OK |  FAILED  |  SKIPPED )\] / {
    text = substr(line, 14)
    if (index(text, running) == 1 && substr(text, length(running) + 1, 1) ~ /^[ ,]?$/) {
      if (line ~ /^\[  FAILED  \]/) failed_cases++
      running = ""
    }
  }
  line ~ /^\[  FAILED  \] / { failure = 1 }
  line ~ /^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\./ { split(line, f, " "); ran = f[2] + 0; summary++ }
  line ~ /^\[  PASSED  \] [0-9]+ tests?\./ { split(line, f, " "); passed = f[4] + 0; summary++ }
  line ~ /^\[  SKIPPED \] [0-9]+ tests?, listed below:/ { split(line, f, " "); skipped = f[4] + 0 }
  END {
    code = 1
    if (failure) reason = "it printed a failure"
    else if (summary < 2) reason = "no summary: it ended before GoogleTest printed one"
    else if (ran == 0) reason = "no case ran: the program has none of that name"
    else if (passed == 0 && skipped > 0) code = skip_code
    else code = 0
    ending = summary >= 2 ? "whole" : "ended"
    print code, ending, failed_cases + 0, (running != "" ? running : "-"), reason >verdict
  }'
status=${PIPESTATUS[0]}
read -r code ending failed_cases running reason <"$verdict"

if [ -n "$record" ]; then
  echo "gtest-record: exit $status" >>"$partial" && mv -f "$partial" "$record" ||
    { echo "gtest-verdict: cannot write $record" >&2; exit 1; }
  if [ "$ending" = ended ] && [ "$running" != - ]; then
    echo "gtest-verdict: recorded: the program ended with exit code $status during $running, whose test fails, as do those of the cases after it"
  elif [ "$ending" = ended ]; then
    echo "gtest-verdict: failed: the program ended with exit code $status outside any case, before GoogleTest's summary"
    exit 1
  elif [ "$status" -ne 0 ] && { [ "$failed_cases" -eq 0 ] || [ "$status" -ne 1 ]; }; then
    echo "gtest-verdict: failed: the program exited with $status after its summary, which $failed_cases failed cases do not account for"
    exit 1
  else
    echo "gtest-verdict: recorded for the cases' tests: $failed_cases failed"
  fi
  exit 0
fi

if [ "$status" -ne 0 ]; then
  # A program's own exit with the skip code is a failure, not a skip.
  [ "$status" -ne "$skip_code" ] || exit 1
  exit "$status"
fi
case $code in
  0) ;;
  "$skip_code") echo "gtest-verdict: skipped: every case that ran was skipped" ;;
  *) echo "gtest-verdict: failed, though the program exited with 0: $reason" ;;
esac
exit "$code"
