// Runs one program of the test kit with a time limit, for run-tests.cmd: cmd
// has no way of its own to end a program that hangs, on Windows or under Wine.
//   TimeLimit SECONDS PROGRAM [ARGS...]
// The rest of the command line after SECONDS is the program's, as typed. The
// exit code is the program's; when the time is up, the program and every
// process it started are ended and the exit code is kTimedOut. The program
// inherits the standard handles, so its output goes where the runner sends it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include "base/UniqueHandle.h"
#include "tools/common/ChildProcess.h"

namespace {

// ERROR_TIMEOUT: the runner tells a time-out from the program's own codes by it.
constexpr DWORD kTimedOut = 1460;
constexpr DWORD kBadCommandLine = 2;

// The command line after its first token, as CommandLineToArgvW splits
// tokens: a quoted one runs to the closing quote.
const wchar_t* SkipToken(const wchar_t* text) {
  while (std::iswspace(*text)) ++text;
  bool isQuoted = false;
  for (; *text && (isQuoted || !std::iswspace(*text)); ++text) {
    if (*text == L'"') isQuoted = !isQuoted;
  }
  while (std::iswspace(*text)) ++text;
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t* end = nullptr;
  const unsigned long seconds = argc >= 3 ? std::wcstoul(argv[1], &end, 10) : 0;
  if (argc < 3 || *end || seconds == 0 || seconds > MAXDWORD / 1000) {
    std::fwprintf(stderr, L"usage: TimeLimit SECONDS PROGRAM [ARGS...]   (SECONDS from 1)\n");
    return kBadCommandLine;
  }
  // A copy: CreateProcessW may write into the command line it is given.
  std::wstring commandLine = SkipToken(SkipToken(GetCommandLineW()));

  // The job holds the program and what it starts: closing it ends them all.
  const CUniqueKernelHandle job = CreateKillOnCloseJob();
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &started)) {
    const DWORD error = GetLastError();
    std::fwprintf(stderr, L"TimeLimit: cannot start %ls (error %lu)\n", commandLine.c_str(), error);
    return static_cast<int>(error ? error : 1);
  }
  const CUniqueKernelHandle process(started.hProcess);
  const CUniqueKernelHandle thread(started.hThread);
  if (job) AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());

  if (WaitForSingleObject(process.get(), seconds * 1000) == WAIT_TIMEOUT) {
    if (!job || !TerminateJobObject(job.get(), kTimedOut))
      TerminateProcess(process.get(), kTimedOut);
    WaitForSingleObject(process.get(), 10 * 1000);
    std::fwprintf(stderr, L"TimeLimit: ended after %lu s\n", seconds);
    return kTimedOut;
  }
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}
