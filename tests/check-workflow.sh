#!/usr/bin/env bash
# The Windows workflow (.github/workflows/windows.yml) cannot run here: it is
# checked against GitHub's schema by the validator that ./brevon setup puts in
# .cache/, and kept in step with .ci/run and the kit.
#   check-workflow.sh SOURCE_DIR
set -uo pipefail
root=$1
workflow=$root/.github/workflows/windows.yml
validator=$root/.cache/npm-tools/node_modules/.bin/action-validator
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if [ -x "$validator" ]; then
  "$validator" "$workflow" >/dev/null 2>&1 || fail "the validator refuses the workflow: $("$validator" "$workflow" 2>&1)"
else
  fail "no workflow validator in .cache/npm-tools: run ./brevon setup"
fi

# The project's own commands, as .ci/run runs them: the workflow builds with
# the commands .ci/run builds with, and packs the kit with ./brevon kit; every
# command is one brevon knows.
ci_commands=$(grep -o '\./brevon [a-z]*' "$root/.ci/run" | LC_ALL=C sort -u)
workflow_commands=$(grep -o '\./brevon [a-z]*' "$workflow" | LC_ALL=C sort -u)
known=$("$root/brevon" help | sed -n 's/^ *\(\.\/brevon [a-z]*\).*/\1/p' | LC_ALL=C sort -u)
[[ $'\n'$workflow_commands$'\n' == *$'\n./brevon test\n'* ]] || fail "the workflow does not build and test with ./brevon test"
[[ $'\n'$workflow_commands$'\n' == *$'\n./brevon kit\n'* ]] || fail "the workflow does not pack the kit with ./brevon kit"
while read -r command; do
  [ -n "$command" ] || continue
  [[ $'\n'$known$'\n' == *$'\n'$command$'\n'* ]] || fail "the workflow runs $command, which brevon does not know"
  [ "$command" = "./brevon kit" ] || [[ $'\n'$ci_commands$'\n' == *$'\n'$command$'\n'* ]] ||
    fail "the workflow runs $command, which .ci/run does not"
done <<<"$workflow_commands"
[[ $'\n'$ci_commands$'\n' == *$'\n./brevon test\n'* ]] || fail ".ci/run no longer builds with ./brevon test: bring the workflow in step"
if grep -Eq '^[^#]*(cmake |ctest |apt-get install .*(mingw|wine|cmake))' "$workflow"; then
  fail "the workflow builds with commands of its own: $(grep -En '^[^#]*(cmake |ctest |apt-get install)' "$workflow")"
fi

# The machine the README names, and the kit the build makes.
grep -q '^A Debian 12 machine' "$root/README.md" || fail "the README no longer names Debian 12: bring the container in step"
grep -Eq '^ *container: debian:12$' "$workflow" || fail "the Linux job does not run in a debian:12 container"
grep -q 'set(kit_name BrevonUI-${PROJECT_VERSION}-win64-tests)' "$root/tests/kit/CMakeLists.txt" ||
  fail "the kit's name changed: bring the workflow's paths in step"
grep -q 'path: build/BrevonUI-\*-win64-tests.zip' "$workflow" || fail "the workflow does not upload build/BrevonUI-*-win64-tests.zip"
grep -q 'runs-on: windows-latest' "$workflow" || fail "no job on windows-latest"
grep -q 'run-tests.cmd' "$workflow" || fail "the Windows job does not run run-tests.cmd"
grep -q 'path: kit/\*/results/' "$workflow" || fail "the Windows job does not publish the reports in results/"

[ "$failures" -eq 0 ] && echo "the workflow validates and builds as .ci/run does: $(echo $workflow_commands)"
exit $(( failures > 0 ))
