#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/UniqueHandle.h"
#include "support/ScratchFolder.h"

namespace {
constexpr DWORD kRunTimeoutMs = 60000;
constexpr int kStartAttempts = 3;

std::string ReadWhole(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

HANDLE InheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the command line; the error code, or ERROR_SUCCESS.
DWORD StartProcess(std::wstring& commandLine, STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // No console at all rather than a hidden one: for a hidden console Wine starts
    // a console host that inherits the output files and outlives the program, so
    // that they could not be deleted once it had ended.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                       &startup, &process)) {
      return ERROR_SUCCESS;
    }
    error = GetLastError();
    // ERROR_INTERNAL_ERROR: the new process died before any of its code ran, in
    // Wine's own start (its loader's heap, placed at random, lay where Wine
    // maps the shared user data: tools/wine-run turns the randomization off
    // where the system lets it). Only that failure is tried again.
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  return error;
}
}  // namespace

ProcessRun RunCommandLine(std::wstring commandLine) {
  // Files rather than pipes: a program that fills a pipe nobody reads would hang.
  ScratchFolder folder;
  const std::wstring outPath = folder.path() + L"\\out.txt";
  const std::wstring errPath = folder.path() + L"\\err.txt";
  PROCESS_INFORMATION process = {};
  DWORD startError = ERROR_SUCCESS;
  {
    // The child has its own copies; these go before the files are read.
    const CUniqueFile out(InheritableFile(outPath));
    const CUniqueFile err(InheritableFile(errPath));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    startError = StartProcess(commandLine, startup, process);
  }
  const CUniqueKernelHandle thread(process.hThread);
  const CUniqueKernelHandle child(process.hProcess);
  ProcessRun run;
  EXPECT_EQ(startError, static_cast<DWORD>(ERROR_SUCCESS)) << "CreateProcessW failed";
  if (startError != ERROR_SUCCESS) return run;
  EXPECT_EQ(WaitForSingleObject(child.get(), kRunTimeoutMs), WAIT_OBJECT_0);
  GetExitCodeProcess(child.get(), &run.exitCode);
  run.processId = process.dwProcessId;
  run.out = ReadWhole(outPath);
  run.err = ReadWhole(errPath);
  return run;
}

ProcessRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::wstring& argument : arguments) commandLine += L" \"" + argument + L"\"";
  return RunCommandLine(commandLine);
}
