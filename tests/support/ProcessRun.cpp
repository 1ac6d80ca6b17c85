/*
 * Runs a program as a child process under one shared time limit and turns the outcome into a
 * ProcessRun. A failed start or a timeout is reported as a test failure on the way, so callers
 * check only the exit code and output.
 */
#include "support/ProcessRun.h"

#include <gtest/gtest.h>

#include <utility>

#include "tools/common/ChildProcess.h"

namespace {
constexpr DWORD kRunTimeoutMs = 60000;

ProcessRun Collect(HRESULT started, const ChildOutcome& outcome) {
  ProcessRun run;
  EXPECT_EQ(started, S_OK) << "the program could not be started";
  if (FAILED(started)) return run;
  // EXPECT lets the function go on, so the outcome's fields are still copied after a timeout.
  EXPECT_FALSE(outcome.isTimedOut) << "the program ran for over a minute and was ended";
  run.exitCode = outcome.exitCode;
  run.processId = outcome.processId;
  run.out = outcome.out;
  run.err = outcome.err;
  return run;
}
}  // namespace

ProcessRun RunCommandLine(std::wstring commandLine) {
  ChildOutcome outcome;
  const HRESULT started = RunCommandLineAsChild(std::move(commandLine), kRunTimeoutMs, outcome);
  return Collect(started, outcome);
}

ProcessRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  ChildOutcome outcome;
  const HRESULT started = RunProgramAsChild(program, arguments, kRunTimeoutMs, outcome);
  return Collect(started, outcome);
}
