#include "CaptureCommand.h"

#include <cstring>

#include "CaptureFormat.h"
#include "CaptureText.h"
#include "OutsideWatch.h"
#include "RedirectedRegistry.h"
#include "RegistryCapture.h"
#include "RegscriptOptions.h"
#include "base/ResultMacros.h"
#include "tools/common/ChildProcess.h"
#include "tools/common/NamedMutexTurn.h"
#include "tools/common/RootKeys.h"
#include "tools/common/SystemMessage.h"

namespace {

// The child ends its result file with one of these, so that a process the
// DLL ended (ExitProcess, an exception that ends it with any code, a stack
// overflow) is told from one that gave its result: neither can end ASCII or
// UTF-16 text.
const char kChildDone[] = "\x01regscript capture: done\x01";
const char kChildRefused[] = "\x01regscript capture: refused\x01";

bool EndsWith(const std::string& text, const char* end) {
  const size_t length = strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// "regscript: written outside the scratch: HKCR\PATH: FATE", a line each.
void WriteOutsideWrites(const std::vector<OutsideWrite>& writes, CRegscriptOutput& output) {
  for (const OutsideWrite& write : writes) {
    output.WriteError(L"regscript: written outside the scratch: " +
                      std::wstring(ShortNameOf(HKEY_CLASSES_ROOT)) + L"\\" + write.path + L": " +
                      write.fate + L"\n");
  }
}

// The child's refusal: its messages are on standard error already.
int RefuseInChild(const RegscriptOptions& options) {
  WriteWholeFile(options.childResultFile, kChildRefused);
  return kExitUnclean;
}

// Writes bytes to a file beside path and renames it over path: path holds
// its old bytes or all of the new ones, never a part.
HRESULT ReplaceWholeFile(const std::wstring& path, const std::string& bytes) {
  const std::wstring beside =
      path + L".regscript-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  HRESULT hr = WriteWholeFile(beside, bytes);
  if (SUCCEEDED(hr) && !MoveFileExW(beside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    hr = HresultFromLastError();
  }
  if (FAILED(hr)) DeleteFileW(beside.c_str());
  return hr;
}

// The child's part: the DLL is called in this process, and the text goes to
// the parent's file.
int RunCaptureChild(const RegscriptOptions& options, CRegscriptOutput& output) {
  EndOnUnhandledException();
  RegistryCapture capture;
  std::wstring failure;
  const HRESULT result = CaptureRegistration(options.files[0], capture, failure, AnnounceChildCall);
  if (FAILED(result)) {
    WriteOutsideWrites(capture.outside, output);
    output.WriteError(L"regscript: " + failure + L"\n");
    return RefuseInChild(options);
  }
  const CaptureFormatRow& format = CaptureFormatOf(options.format);
  const CaptureText text = format.write(capture, {options.isDelReg, options.packagePath});
  if (!text.refusals.empty()) {
    std::wstring lines = L"regscript: " + options.files[0] + L": capture refuses to print what " +
                         format.fileKind + L" would not give back as written:\n";
    for (const std::wstring& refusal : text.refusals) lines += L"  " + refusal + L"\n";
    output.WriteError(lines);
    return RefuseInChild(options);
  }
  const HRESULT written =
      WriteWholeFile(options.childResultFile, format.encode(text.text) + kChildDone);
  if (FAILED(written)) {
    output.WriteError(L"regscript: cannot write " + options.childResultFile + L": " +
                      DescribeHresult(written) + L"\n");
    return kExitUnclean;
  }
  return 0;
}

// Ctrl+C, Ctrl+Break or the console closing while the DLL runs: the child is
// ended and this process stays to put back what it watched, before it exits
// (a closing console gives it a few seconds, which it waits out here).
HANDLE CaptureSettledEvent() noexcept {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI StopCaptureOnConsoleEvent(DWORD event) noexcept {
  SetEvent(ChildStopEvent());
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(CaptureSettledEvent(), 4000);
  }
  return TRUE;
}

}  // namespace

// The parent's part: the DLL runs in a child process of this program, which
// may fault or never return without taking this one with it. What such a
// child leaves (its scratch keys, the type library keys it reached past the
// redirection) is cleaned up here.
int RunCapture(const RegscriptOptions& options, CRegscriptOutput& output) {
  if (!options.childResultFile.empty()) return RunCaptureChild(options, output);
  // Captures take turns: the type-library keys one watches and puts back are
  // the same keys another's DLL may write.
  const CNamedMutexTurn turn(L"Local\\BrevonRegscriptCapture");
  RemoveStaleScratchKeys();
  RemoveStaleTemporaryFiles();
  const std::wstring& dll = options.files[0];
  COutsideWatch watch;
  watch.Start(dll);
  const CTemporaryFile result;
  std::vector<std::wstring> arguments = {L"capture", L"--child", result.path()};
  arguments.insert(arguments.end(), {L"--format", CaptureFormatOf(options.format).name});
  if (options.isDelReg) arguments.push_back(L"--delreg");
  if (!options.packagePath.empty())
    arguments.insert(arguments.end(), {L"--package-path", options.packagePath});
  arguments.insert(arguments.end(), {L"--", dll});
  ChildOutcome child;
  SetConsoleCtrlHandler(StopCaptureOnConsoleEvent, TRUE);
  // A program the DLL starts has the machine's own registry: it is ended.
  // Wine starts its desktop's process from the first process that needs the
  // desktop: this one needs it first, so that the child's start is its own.
  GetDesktopWindow();
  const HRESULT started =
      result.path().empty()
          ? E_FAIL
          : RunOwnProgram(arguments, options.timeoutSeconds * 1000, child, ChildPrograms::Ended);
  if (FAILED(started)) {
    output.WriteError(L"regscript: cannot start the capture's process: " +
                      DescribeHresult(started) + L"\n");
    return kExitUnclean;
  }
  // What the child said, without its call lines; the last of those tells
  // where a child that ended early was.
  const ChildErrorOutput childError = ReadChildError(child.err);
  const std::wstring& messages = childError.messages;
  const std::wstring& lastCall = childError.lastCall;
  const bool isEndedEarly = child.isTimedOut || child.isStopped || IsExceptionExit(child.exitCode);
  if (!child.out.empty()) {
    output.WriteError(L"regscript: " + dll +
                      L" wrote to standard output while it was captured (left out of the text):\n" +
                      WidenUtf8(child.out) + (child.out.back() == '\n' ? L"" : L"\n"));
  }
  output.WriteError(messages);
  // A child whose DLL stays loaded leaves its scratch keys for this process.
  RemoveScratchKeysOf(child.processId);
  for (const std::wstring& program : child.endedPrograms) {
    output.WriteError(
        L"regscript: " + dll + L": the DLL started " + program +
        L", whose process would write to the machine's own registry; the capture ended it\n");
  }
  if (isEndedEarly) {
    const std::wstring where = lastCall.empty() ? L"while it was loaded" : L"in its " + lastCall;
    output.WriteError(
        L"regscript: " + dll + L": " +
        (child.isStopped ? L"the capture was interrupted " + where + L" and its process ended"
         : child.isTimedOut
             ? L"the DLL did not return within " + std::to_wstring(options.timeoutSeconds) +
                   L" s " + where + L"; the capture was ended (--timeout SECONDS gives it longer)"
             : L"the DLL ended the capture's process with " + ExceptionText(child.exitCode) +
                   L" (" + HresultText(static_cast<HRESULT>(child.exitCode)) + L") " + where) +
        L"\n");
    WriteOutsideWrites(watch.Settle(), output);
    SetEvent(CaptureSettledEvent());
    return kExitUnclean;
  }
  std::string bytes = result.Read();
  if (EndsWith(bytes, kChildRefused) || !child.endedPrograms.empty()) return kExitUnclean;
  if (child.exitCode != 0 || !EndsWith(bytes, kChildDone)) {
    // The DLL ended the process itself, with a code of its choosing.
    output.WriteError(
        L"regscript: " + dll + L": the DLL ended the capture's process with exit code " +
        std::to_wstring(child.exitCode) + L" " +
        (lastCall.empty() ? std::wstring(L"while it was loaded") : L"in its " + lastCall) +
        L", before the capture gave its result\n");
    WriteOutsideWrites(watch.Settle(), output);
    return kExitUnclean;
  }
  bytes.resize(bytes.size() - strlen(kChildDone));
  if (options.outputFile.empty()) {
    output.WriteOutBytes(bytes);
    return 0;
  }
  const HRESULT written = ReplaceWholeFile(options.outputFile, bytes);
  if (FAILED(written)) {
    output.WriteError(L"regscript: cannot write " + options.outputFile + L": " +
                      DescribeHresult(written) + L"\n");
    return kExitUnclean;
  }
  return 0;
}
