#include "tools/common/ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <utility>

#include "base/ResultMacros.h"
#include "tools/common/LoneProcessJob.h"
#include "tools/common/ModulePath.h"
#include "tools/common/SystemMessage.h"

namespace {

// Begins the line of a child's standard error that names the DLL's function
// it calls next.
constexpr char kChildCallLine[] = "child: calling ";

}  // namespace

HANDLE ChildStopEvent() noexcept {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

std::wstring OwnProgramPath() { return ReadModulePath(nullptr); }

std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += unit;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

CTemporaryFile::CTemporaryFile() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD units = GetTempPathW(MAX_PATH + 1, folder);
  if (units == 0 || units > MAX_PATH) return;
  static LONG s_count = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path = std::wstring(folder) + L"brevon-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(InterlockedIncrement(&s_count)) + L".tmp";
    const HANDLE made = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
      CloseHandle(made);
      m_path = path;
      return;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return;
  }
}

CTemporaryFile::~CTemporaryFile() {
  if (!m_path.empty()) DeleteFileW(m_path.c_str());
}

std::string CTemporaryFile::Read() const {
  CUniqueFile file(CreateFileW(m_path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  if (!file.isValid()) return bytes;
  char block[4096];
  DWORD read = 0;
  while (ReadFile(file.get(), block, sizeof(block), &read, nullptr) && read > 0)
    bytes.append(block, read);
  return bytes;
}

HANDLE CTemporaryFile::OpenInheritable() const {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileW(m_path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsProcessRunning(DWORD processId) {
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  const CUniqueKernelHandle owner(process);
  return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

size_t RemoveStaleTemporaryFiles() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD units = GetTempPathW(MAX_PATH + 1, folder);
  if (units == 0 || units > MAX_PATH) return 0;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((std::wstring(folder) + L"brevon-*-*.tmp").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  size_t removed = 0;
  do {
    const std::wstring name = entry.cFileName;
    const size_t dash = name.find(L'-', 7);
    const std::wstring id = name.substr(7, dash == std::wstring::npos ? 0 : dash - 7);
    if (id.empty() || id.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    if (!IsProcessRunning(static_cast<DWORD>(std::wcstoul(id.c_str(), nullptr, 10))) &&
        DeleteFileW((std::wstring(folder) + name).c_str())) {
      ++removed;
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return removed;
}

CUniqueKernelHandle CreateKillOnCloseJob() noexcept {
  CUniqueKernelHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits)))
    job.reset();
  return job;
}

HRESULT RunCommandLineAsChild(std::wstring commandLine, DWORD timeoutMs, ChildOutcome& outcome,
                              ChildPrograms programs) {
  outcome = ChildOutcome();
  const CTemporaryFile outFile, errFile;
  if (outFile.path().empty() || errFile.path().empty()) return HresultFromLastError();
  PROCESS_INFORMATION process = {};
  {
    // The child has its own copies of the handles; these go before the files are read.
    const CUniqueFile out(outFile.OpenInheritable());
    const CUniqueFile err(errFile.OpenInheritable());
    if (!out.isValid() || !err.isValid()) return HresultFromLastError();
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    // No console: a console host would inherit the files and outlive the child.
    // ERROR_INTERNAL_ERROR: the new process died before any of its code ran,
    // in Wine's own start (its loader's heap, placed at random, lay where Wine
    // maps the shared user data: tools/wine-run turns the randomization off
    // where the system lets it). Only that failure is tried again.
    DWORD error = ERROR_INTERNAL_ERROR;
    for (int attempt = 0; attempt < 3 && error == ERROR_INTERNAL_ERROR; ++attempt) {
      error =
          CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                         DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)
              ? ERROR_SUCCESS
              : GetLastError();
    }
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  }
  const CUniqueKernelHandle thread(process.hThread);
  const CUniqueKernelHandle child(process.hProcess);
  // The child goes when this process goes, however it ends: the job is closed
  // with it. Where the child cannot join a job, it runs without one.
  const CUniqueKernelHandle job = CreateKillOnCloseJob();
  const bool isInJob = job && AssignProcessToJobObject(job.get(), child.get());
  CLoneProcessJob lone;
  if (programs == ChildPrograms::Ended &&
      (!isInJob || !lone.Start(job.get(), process.dwProcessId))) {
    TerminateProcess(child.get(), ERROR_NOT_SUPPORTED);
    WaitForSingleObject(child.get(), INFINITE);
    return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  }
  ResumeThread(thread.get());
  outcome.processId = process.dwProcessId;
  const HANDLE ends[] = {child.get(), ChildStopEvent()};
  const DWORD ended = WaitForMultipleObjects(ends[1] ? 2 : 1, ends, FALSE, timeoutMs);
  if (ended != WAIT_OBJECT_0) {
    outcome.isStopped = ended == WAIT_OBJECT_0 + 1;
    outcome.isTimedOut = !outcome.isStopped;
    TerminateProcess(child.get(), outcome.isStopped ? ERROR_CANCELLED : ERROR_TIMEOUT);
    WaitForSingleObject(child.get(), INFINITE);
  }
  GetExitCodeProcess(child.get(), &outcome.exitCode);
  outcome.endedPrograms = lone.Stop();
  outcome.out = outFile.Read();
  outcome.err = errFile.Read();
  return S_OK;
}

HRESULT RunProgramAsChild(const std::wstring& program, const std::vector<std::wstring>& arguments,
                          DWORD timeoutMs, ChildOutcome& outcome, ChildPrograms programs) {
  std::wstring commandLine = QuoteArgument(program);
  for (const std::wstring& argument : arguments) commandLine += L" " + QuoteArgument(argument);
  return RunCommandLineAsChild(std::move(commandLine), timeoutMs, outcome, programs);
}

HRESULT RunOwnProgram(const std::vector<std::wstring>& arguments, DWORD timeoutMs,
                      ChildOutcome& outcome, ChildPrograms programs) {
  return RunProgramAsChild(OwnProgramPath(), arguments, timeoutMs, outcome, programs);
}

std::wstring WidenUtf8(const std::string& bytes) {
  std::wstring text(bytes.size(), L'\0');
  const int units =
      bytes.empty() ? 0
                    : MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          &text[0], static_cast<int>(text.size()));
  text.resize(units > 0 ? static_cast<size_t>(units) : 0);
  return text;
}

std::vector<std::wstring> ChildOutputLines(const std::string& bytes) {
  const std::wstring text = WidenUtf8(bytes);
  std::vector<std::wstring> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

void AnnounceChildCall(const char* function) noexcept {
  char line[128];
  const int length = std::snprintf(line, sizeof(line), "%s%s\n", kChildCallLine, function);
  if (length <= 0) return;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line,
            static_cast<DWORD>(std::min<size_t>(length, sizeof(line) - 1)), &written, nullptr);
}

ChildErrorOutput ReadChildError(const std::string& err) {
  ChildErrorOutput output;
  const std::wstring prefix = WidenUtf8(kChildCallLine);
  for (const std::wstring& line : ChildOutputLines(err)) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      output.lastCall = line.substr(prefix.size());
    else
      output.messages += line + L"\n";
  }
  return output;
}

std::wstring ExceptionText(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return L"an access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return L"a stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return L"an illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return L"a division by zero";
    case EXCEPTION_BREAKPOINT:
      return L"a breakpoint";
    case 0xC0000409:
      return L"a stack buffer overrun or fail-fast exit";
    default:
      return L"exception " + HresultText(static_cast<HRESULT>(code));
  }
}

bool IsExceptionExit(DWORD code) { return (code & 0xF0000000u) == 0xC0000000u; }

void EndOnUnhandledException() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* pointers) -> LONG {
    TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
  });
}
