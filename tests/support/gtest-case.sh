#!/usr/bin/env bash
# The verdict of one case of a GoogleTest program, for CTest, read from the
# record of the program's shared run in this ctest run (gtest-verdict.sh
# --record, the case's fixture):
#   gtest-case.sh RECORD PROGRAM --gtest_filter=CASE
# CASE is one name or pattern of GoogleTest's (Suite.Case, */Suite.Case/*).
# Prints the output of the case's rows and exits as gtest-verdict.sh would for
# a run of the case alone:
#   0   passed: every row of the case ran to its end, none failed
#   77  skipped: every row skipped (SKIP_RETURN_CODE)
#   1   failed: a row failed, or the program ended in it or before it, or the
#       program has no case of that name, or there is no record of this run
set -uo pipefail
[ $# -eq 3 ] && [[ $3 == --gtest_filter=* ]] ||
  { echo "usage: $0 RECORD PROGRAM --gtest_filter=CASE" >&2; exit 2; }
record=$1 program=$2 case=${3#--gtest_filter=}
[[ $case =~ ^[A-Za-z0-9_./*?]+$ ]] ||
  { echo "gtest-case: $case is not one case's name or pattern" >&2; exit 2; }
fail() { echo "gtest-case: failed: $*"; exit 1; }

# The ctest run that started this one: its process id and start time (the
# 22nd field of its stat line, the 20th after the name in parentheses).
run_id() {
  local stat
  read -r stat <"/proc/$PPID/stat" && stat=${stat##*) } && set -- $stat && echo "$PPID ${20}"
}
[ -f "$record" ] || fail "no record of $(basename "$program")'s shared run, which its run test writes first"
read -r first <"$record"
[ "$first" = "gtest-record: run $(run_id)" ] ||
  fail "the record $record is not of this ctest run; run its program's run test with this case"

# GoogleTest's pattern as an awk expression: * any text, ? one character
# (through the environment, where awk reads no escapes).
pattern=${case//./\\.}
pattern=${pattern//\*/.*}
pattern=${pattern//\?/.}
pattern="^$pattern\$" awk '
  NR == 1 { pattern = ENVIRON["pattern"]; next }
  { line = $0; sub(/\r$/, "", line) }
  line ~ /^gtest-record: exit / { status = substr(line, 20); next }
  summary { next }
  line ~ /^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\./ { summary = 1; next }
  line ~ /^\[ RUN      \] / {
    running = substr(line, 14); last = running; mine = running ~ pattern
    if (mine) { rows++; open = running }
  }
  mine { print }
  running != "" && line ~ /^\[(       OK |  FAILED  |  SKIPPED )\] / {
    text = substr(line, 14)
    if (index(text, running) == 1 && substr(text, length(running) + 1, 1) ~ /^[ ,]?$/) {
      if (mine && line ~ /^\[  FAILED  \]/) failed++
      if (mine && line ~ /^\[  SKIPPED \]/) skipped++
      if (mine) open = ""
      running = ""; mine = 0
    }
  }
  END {
    if (status == "") { print "gtest-case: failed: the record ends before the program did"; exit 1 }
    if (open != "") { printf "gtest-case: failed: the program ended with exit code %s during %s\n", status, open; exit 1 }
    if (rows == 0 && summary) { print "gtest-case: failed: no case ran: the program has none of that name"; exit 1 }
    if (rows == 0) {
      where = running != "" ? "during " running : last != "" ? "after " last : "before its first case"
      printf "gtest-case: failed: it did not run: the program ended with exit code %s %s\n", status, where
      exit 1
    }
    if (failed) exit 1
    if (skipped == rows) { print "gtest-case: skipped: every row that ran was skipped"; exit 77 }
    exit 0
  }' "$record"
