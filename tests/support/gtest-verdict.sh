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
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }
skip_code=77

verdict=$(mktemp) || exit 1
trap 'rm -f "$verdict"' EXIT
"$@" 2>&1 | awk -v verdict="$verdict" -v skip_code=$skip_code '
  { print; fflush(); line = $0; sub(/\r$/, "", line) }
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
    print code, reason >verdict
  }'
status=${PIPESTATUS[0]}
read -r code reason <"$verdict"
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
