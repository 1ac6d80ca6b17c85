/*
 * Runs saved inputs through a ScriptHarness again, either to report on a list of files or to
 * shrink one that shows a finding. Both ways install the guarded heap before they build the
 * harness, and put the process id into its name to keep parallel runs apart. The result is 2 when
 * setup or reading fails.
 */
#include "FuzzReplay.h"

#include <cstdio>

#include "FuzzFiles.h"
#include "FuzzWorker.h"
#include "GuardedHeap.h"
#include "ScriptHarness.h"
#include "tools/common/Utf8.h"

namespace {

bool HasFindingOfKind(const InputOutcome& outcome, const std::string& kind) {
  for (const Finding& finding : outcome.findings) {
    if (finding.kind == kind) return true;
  }
  return false;
}

}  // namespace

int ReplayInputs(const std::vector<std::wstring>& files) {
  InstallGuardedHeap();
  ScriptHarness harness(L"ScriptFuzz-replay-" + std::to_wstring(GetCurrentProcessId()));
  if (!harness.SetupError().empty()) {
    std::fprintf(stderr, "ScriptFuzz: %s\n", harness.SetupError().c_str());
    return 2;
  }
  int findings = 0;

  for (const std::wstring& file : files) {
    std::wstring input;
    if (!ReadScriptFile(file, input)) {
      std::fprintf(stderr, "ScriptFuzz: cannot read %s\n", ToUtf8(file).c_str());
      return 2;
    }
    std::printf("== %s (%zu units)\n", ToUtf8(file).c_str(), input.size());
    // Flushed before the run, so that the output already names the input if the run ends the
    // process.
    std::fflush(stdout);
    const InputOutcome outcome = harness.Run(input);
    if (outcome.isSkipped) {
      std::printf("skipped: names a root that cannot be redirected\n");
      continue;
    }
    std::printf("register %s, unregister %s, %.1f ms\n",
                DescribeResult(outcome.registerResult).c_str(),
                DescribeResult(outcome.unregisterResult).c_str(), outcome.seconds * 1000);
    if (!outcome.registeredTree.empty())
      std::printf("registered:\n%s", outcome.registeredTree.c_str());
    for (const Finding& finding : outcome.findings) {
      std::printf("FINDING %s: %s\n", finding.kind.c_str(), finding.detail.c_str());
      ++findings;
    }
    // Applies the input further, apart from the run above; a leak counts as one finding however
    // many handles stay open.
    if (const size_t leaked = CountLeakedHandles(harness, input)) {
      std::printf("FINDING handles: applying it leaves %zu handle(s) open, each time\n", leaked);
      ++findings;
    }
    std::fflush(stdout);
  }
  return findings == 0 ? 0 : 1;
}

int MinimizeInput(const std::wstring& file) {
  InstallGuardedHeap();
  ScriptHarness harness(L"ScriptFuzz-minimize-" + std::to_wstring(GetCurrentProcessId()));
  std::wstring input;
  if (!harness.SetupError().empty() || !ReadScriptFile(file, input)) return 2;
  const InputOutcome first = harness.Run(input);
  if (first.findings.empty()) {
    std::printf("ScriptFuzz: the input shows no finding\n");
    return 1;
  }
  // Only this kind counts while shrinking, so that the search does not drift to a different
  // failure.
  const std::string kind = first.findings.front().kind;
  // Tries to cut ever smaller pieces: 8 units are tried with chunks of 4, 2 and 1. After a
  // successful cut the position stays, because the following text has moved into it. A one-unit
  // input skips the loop.
  for (size_t chunk = input.size() / 2; chunk >= 1; chunk /= 2) {
    for (size_t at = 0; at < input.size();) {
      std::wstring candidate = input;
      candidate.erase(at, chunk);
      if (HasFindingOfKind(harness.Run(candidate), kind)) {
        input = candidate;
      } else {
        at += chunk;
      }
    }
  }
  const std::wstring output = file + L".min.rgs";
  WriteScriptFile(output, input);
  // Run again because the last candidate tried may have been a rejected one, whose findings are
  // not those of the text kept.
  const InputOutcome last = harness.Run(input);
  std::printf("ScriptFuzz: %s in %zu units, written to %s\n%s\n", kind.c_str(), input.size(),
              ToUtf8(output).c_str(), ToUtf8(input).c_str());
  for (const Finding& finding : last.findings) {
    std::printf("FINDING %s: %s\n", finding.kind.c_str(), finding.detail.c_str());
  }
  return 0;
}
