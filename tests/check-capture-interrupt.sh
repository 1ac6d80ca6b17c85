#!/usr/bin/env bash
# regscript capture interrupted while the DLL runs (SIGINT, which Wine hands a
# console program as Ctrl+C): it ends the DLL's process, says so naming the
# DLL, and exits 1, rather than exiting 0 with the DLL's process left to the job.
#   check-capture-interrupt.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source=$1 build=$2
export BREVON_BUILD_DIR=$build BREVON_MISBEHAVIOUR=hang
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A copy of its own, so that its processes are told from other tests' captures.
cp "$build/tests/MisbehavingServer.dll" "$scratch/InterruptedServer.dll"
dll="Z:${scratch//\//\\}\\InterruptedServer.dll"
"$source/tools/wine-run" "$build/tools/regscript.exe" capture --timeout 120 "$dll" >"$scratch/out" 2>"$scratch/err" &
runner=$!
child=
for _ in $(seq 200); do
  child=$(pgrep -f -- 'regscript\.exe capture --child .*InterruptedServer\.dll') && break
  sleep 0.1
done
parent=$(pgrep -f -- '^[^ ]*regscript\.exe capture --timeout 120 .*InterruptedServer\.dll')
[ -n "$child" ] && [ -n "$parent" ] || { echo "FAIL: the capture's processes did not start"; kill "$runner"; exit 1; }
sleep 2  # the DLL is in its DllRegisterServer by then, which never returns
kill -INT $parent
wait "$runner"
status=$?
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ "$status" -eq 1 ] || fail "the interrupted capture exited with $status: $(cat "$scratch/err")"
grep -q 'InterruptedServer.dll: the capture was interrupted in its DllRegisterServer and its process ended' "$scratch/err" ||
  fail "the interrupted capture said: $(cat "$scratch/err")"
[ ! -s "$scratch/out" ] || fail "the interrupted capture printed: $(cat "$scratch/out")"
# The capture waits for the child's end; Wine's own process for it may take
# a moment more to go.
for _ in $(seq 50); do
  pgrep -f -- 'regscript\.exe capture --child .*InterruptedServer\.dll' >/dev/null || break
  sleep 0.1
done
pgrep -f -- 'regscript\.exe capture --child .*InterruptedServer\.dll' >/dev/null && fail "the DLL's process still runs"
[ "$failures" -eq 0 ] && echo "interrupted: $(cat "$scratch/err")"
exit $(( failures > 0 ))
