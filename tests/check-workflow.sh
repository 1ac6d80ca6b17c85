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

# What the workflow does, read from its jobs rather than its spelling: one
# line "JOB<TAB>FIELD<TAB>VALUE" for each job's runs-on, container and needs,
# and for its steps' commands ("N.run", a line each), actions ("N.uses") and
# their inputs ("N.with.KEY").
read_jobs() {
  awk '
    function indent(line) { match(line, /^ */); return RLENGTH }
    function value(line) { sub(/^[^:]*: */, "", line); gsub(/^["\047]|["\047]$/, "", line); return line }
    BEGIN { OFS = "\t" }
    /^[^ #]/ { inJobs = ($0 ~ /^jobs:/); job = ""; next }
    !inJobs || /^ *(#.*)?$/ { next }
    block && indent($0) > 8 { line = $0; sub(/^ */, "", line); print job, step ".run", line; next }
    { block = 0 }
    indent($0) == 2 { job = $0; sub(/^ */, "", job); sub(/:.*/, "", job); step = 0; inWith = 0; next }
    /^    (runs-on|container|needs):/ { key = $1; sub(/:$/, "", key); print job, key, value($0); next }
    /^      - / { ++step; inWith = 0; sub(/- /, "  ") }
    /^        with:/ { inWith = 1; next }
    indent($0) == 8 { inWith = 0 }
    /^        run: *[|]/ { block = 1; next }
    /^        (run|uses):/ { key = $1; sub(/:$/, "", key); print job, step "." key, value($0); next }
    inWith && indent($0) == 10 { key = $1; sub(/:$/, "", key); print job, step ".with." key, value($0) }
  ' "$1"
}
jobs=$(read_jobs "$workflow")
# field JOB FIELD-PATTERN: the values of a job's fields, a line each.
field() { awk -F'\t' -v job="$1" -v pattern="^($2)\$" '$1 == job && $2 ~ pattern { print $3 }' <<<"$jobs"; }
# step_of JOB USES: the number of the job's first step that uses the action.
step_of() { awk -F'\t' -v job="$1" -v uses="$2" '$1 == job && $2 ~ /\.uses$/ && index($3, uses "@") == 1 { sub(/\..*/, "", $2); print $2; exit }' <<<"$jobs"; }
job_running() { awk -F'\t' -v command="$1" '$2 ~ /\.run$/ && $3 == command { print $1; exit }' <<<"$jobs"; }

# The kit the build makes, by the names the build gives it.
version=$(sed -n 's/^project(BrevonUI VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
kit_name=$(sed -n 's/^set(kit_name \(.*\))$/\1/p' "$root/tests/kit/CMakeLists.txt")
kit_name=${kit_name//'${PROJECT_VERSION}'/$version}
[ -n "$version" ] && [ -n "$kit_name" ] || fail "cannot tell the kit's name from CMakeLists.txt and tests/kit/CMakeLists.txt"

# The Linux job: the one that packs the kit. It builds with the commands
# .ci/run builds with, in the README's machine, and uploads the kit.
kit_job=$(job_running './brevon kit')
if [ -z "$kit_job" ]; then
  fail "no job packs the kit with ./brevon kit"
else
  commands=$(field "$kit_job" '[0-9]+\.run')
  ci_commands=$(grep -o '^\./brevon [a-z]*' "$root/.ci/run" | LC_ALL=C sort -u)
  known=$("$root/brevon" help | sed -n 's/^ *\(\.\/brevon [a-z]*\).*/\1/p' | LC_ALL=C sort -u)
  [[ $'\n'$commands$'\n' == *$'\n./brevon test\n'* ]] || fail "the $kit_job job does not build and test with ./brevon test"
  while read -r command; do
    case $command in
      ./brevon\ *)
        [[ $'\n'$known$'\n' == *$'\n'$command$'\n'* ]] || fail "the $kit_job job runs $command, which brevon does not know"
        [ "$command" = "./brevon kit" ] || [[ $'\n'$ci_commands$'\n' == *$'\n'$command$'\n'* ]] ||
          fail "the $kit_job job runs $command, which .ci/run does not" ;;
      *cmake\ *|*ctest\ *|*apt-get\ install*mingw*|*apt-get\ install*wine*|*apt-get\ install*cmake*)
        fail "the $kit_job job builds with a command of its own: $command" ;;
    esac
  done <<<"$commands"
  [[ $'\n'$ci_commands$'\n' == *$'\n./brevon test\n'* ]] || fail ".ci/run no longer builds with ./brevon test: bring the workflow in step"
  machine=$(sed -n 's/^A Debian \([0-9]*\) machine.*/debian:\1/p' "$root/README.md")
  [ -n "$machine" ] && [ "$(field "$kit_job" container)" = "$machine" ] ||
    fail "the $kit_job job does not run in the README's machine (${machine:-none named}): $(field "$kit_job" container)"
  upload=$(step_of "$kit_job" actions/upload-artifact)
  kit_path=$(field "$kit_job" "$upload\\.with\\.path")
  artifact=$(field "$kit_job" "$upload\\.with\\.name")
  # shellcheck disable=SC2053  # the upload's path is a pattern
  [ -n "$upload" ] && [[ build/$kit_name.zip == $kit_path ]] ||
    fail "the $kit_job job does not upload the kit build/$kit_name.zip (uploads: ${kit_path:-nothing})"
fi

# The Windows job: after the kit job, on a Windows runner, it takes the kit's
# artifact, runs the kit's run-tests.cmd and publishes the reports where
# run-tests.cmd writes them (results\ beside it, in the unzipped kit folder).
windows_job=$(awk -F'\t' '$2 == "runs-on" && $3 ~ /^windows-/ { print $1; exit }' <<<"$jobs")
if [ -z "$windows_job" ]; then
  fail "no job runs on a Windows runner"
else
  [ -n "${kit_job:-}" ] && [[ $'\n'$(field "$windows_job" needs)$'\n' == *$'\n'$kit_job$'\n'* ]] ||
    fail "the $windows_job job does not wait for the kit job"
  download=$(step_of "$windows_job" actions/download-artifact)
  [ -n "$download" ] && [ "$(field "$windows_job" "$download\\.with\\.name")" = "${artifact:-}" ] ||
    fail "the $windows_job job does not download the kit's artifact ${artifact:-}"
  commands=$(field "$windows_job" '[0-9]+\.run')
  grep -q 'run-tests\.cmd' <<<"$commands" || fail "the $windows_job job does not run the kit's run-tests.cmd"
  folder=$(sed -n 's/.*Expand-Archive .*-DestinationPath \([^ ]*\).*/\1/p' <<<"$commands" | head -n 1)
  upload=$(step_of "$windows_job" actions/upload-artifact)
  results=$(field "$windows_job" "$upload\\.with\\.path")
  # shellcheck disable=SC2053  # the upload's path is a pattern
  [ -n "$folder" ] && [ -n "$upload" ] && [[ $folder/$kit_name/results/ == $results ]] ||
    fail "the $windows_job job does not publish the reports in ${folder:-the unzipped kit}/$kit_name/results/ (publishes: ${results:-nothing})"
fi

[ "$failures" -eq 0 ] && echo "the workflow validates, builds as .ci/run does and carries the kit $kit_name to $windows_job"
exit $(( failures > 0 ))
