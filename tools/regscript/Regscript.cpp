#include "Regscript.h"

#include <cstring>
#include <memory>

#include "CaptureText.h"
#include "InfCheck.h"
#include "RegistryCapture.h"
#include "RegistryReach.h"
#include "ScriptTreeText.h"
#include "RegscriptOptions.h"
#include "ScratchRoots.h"
#include "tools/common/ChildProcess.h"
#include "tools/common/NamedMutexTurn.h"
#include "base/ResultMacros.h"
#include "registrar/RegObject.h"
#include "base/UniqueHandle.h"

namespace {

using Replacements = std::vector<std::pair<std::wstring, std::wstring>>;

// The engine converts scripts of fewer bytes than this.
constexpr ULONGLONG kLargestScriptBytes = 0x7FFFFFFF;

// "FILE: cannot read the file: The system cannot find the file specified (0x80070002)".
std::wstring ReadFailureLine(const std::wstring& file, HRESULT result) {
  const std::wstring cause = result == E_OUTOFMEMORY
                                 ? L"too big for the engine (" + HresultText(result) + L")"
                                 : DescribeHresult(result);
  return file + L": cannot read the file: " + cause + L"\n";
}

std::wstring ScratchFailureLine(HRESULT result) {
  return L"regscript: cannot make the scratch registry: " + DescribeHresult(result) + L"\n";
}

// The trees below every scratch root, in the order of the roots.
std::vector<RegistryNode> ReadScratchTrees(const CScratchRoots& scratch) {
  std::vector<RegistryNode> trees;
  for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
    trees.push_back(ReadRegistryTree(scratch.At(index).scratch.get()));
  }
  return trees;
}

std::wstring PrintScratchTrees(const CScratchRoots& scratch,
                               const std::vector<RegistryNode>& trees) {
  std::wstring out;
  for (size_t index = 0; index < trees.size(); ++index) {
    if (!trees[index].IsEmpty()) out += PrintRegistryTree(scratch.At(index).name, trees[index]);
  }
  return out.empty() ? L"(no keys or values)\n" : out;
}

// The replacements given, then check's stand-in values (the first of a name counts).
Replacements WithCheckDefaults(const Replacements& given) {
  Replacements replacements = given;
  const Replacements& defaults = CheckDefaultReplacements();
  replacements.insert(replacements.end(), defaults.begin(), defaults.end());
  return replacements;
}

// Where the first NUL byte cuts the text short: the engine reads a script
// resource only up to there. False when the bytes hold none.
bool FindCutNul(const std::string& bytes, ScriptVerdict& cut) {
  const size_t nul = bytes.find('\0');
  if (nul == std::string::npos) return false;
  std::wstring before(nul + 1, L'\0');
  const int units = nul ? MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(nul),
                                              &before[0], static_cast<int>(nul))
                        : 0;
  before.resize(static_cast<size_t>(units > 0 ? units : 0));
  const TextPosition position = FindTextPosition(before, before.size());
  cut.line = position.line;
  cut.column = position.column;
  const size_t ignored = bytes.size() - nul;
  cut.message = L"the text ends at a NUL byte (byte " + std::to_wstring(nul + 1) + L" of " +
                std::to_wstring(bytes.size()) + L"); the engine ignores the " +
                std::to_wstring(ignored) + (ignored == 1 ? L" byte" : L" bytes") +
                L" from there on (a UTF-16 file? scripts are 8-bit text)";
  return true;
}

// "FILE:LINE:COLUMN: the text ends at a NUL byte ..." without an HRESULT: the
// engine itself reports none.
std::wstring CutNulLine(const std::wstring& file, const ScriptVerdict& cut) {
  return file + L":" + std::to_wstring(cut.line) + L":" + std::to_wstring(cut.column) + L": " +
         cut.message;
}

int RunCheck(const RegscriptOptions& options, CRegscriptOutput& output) {
  const Replacements replacements = WithCheckDefaults(options.replacements);
  bool isClean = true;
  for (const std::wstring& file : options.files) {
    std::string bytes;
    const HRESULT read = ReadScriptFile(file, bytes);
    if (FAILED(read)) {
      output.WriteOut(ReadFailureLine(file, read));
      isClean = false;
      continue;
    }
    CScratchRoots scratch;
    const HRESULT made = scratch.Create();
    if (FAILED(made)) {
      output.WriteError(ScratchFailureLine(made));
      return kExitUnclean;
    }
    const ScriptVerdict verdict = ApplyScriptFile(bytes, replacements, true);
    ScriptVerdict cut;
    const bool isCut = FindCutNul(bytes, cut);
    if (FAILED(verdict.result)) {
      std::wstring line = FormatVerdict(file, verdict);
      if (isCut) line += L"; " + cut.message.substr(4) + L" at " + std::to_wstring(cut.line) + L":" +
                         std::to_wstring(cut.column);
      output.WriteOut(line + L"\n");
    } else {
      output.WriteOut((isCut ? CutNulLine(file, cut) : FormatVerdict(file, verdict)) + L"\n");
    }
    if (FAILED(verdict.result) || isCut) isClean = false;
  }
  return isClean ? 0 : kExitUnclean;
}

// What the script's keys reach of this process's registry, root by root,
// read only; roots the script names nothing in are left empty.
std::vector<RegistryNode> ReadReachedTrees(const CScratchRoots& roots, const std::vector<RegistryNode>& named,
                                           std::vector<std::vector<UnreadKey>>& unread) {
  std::vector<RegistryNode> reached(named.size());
  unread.assign(named.size(), {});
  for (size_t index = 0; index < named.size(); ++index) {
    if (!named[index].IsEmpty()) reached[index] = ReadReachedTree(roots.At(index).predefined, named[index], unread[index]);
  }
  return reached;
}

// A line for each key the copy could not read that matters to what
// unregistering does: the script's own, and those beside them that
// unregistering deleted in the copy.
std::wstring UnreadLines(const CScratchRoots& scratch, const std::vector<std::vector<UnreadKey>>& unread) {
  std::wstring lines;
  for (size_t index = 0; index < unread.size(); ++index) {
    for (const UnreadKey& key : unread[index]) {
      CUniqueKey left;
      const bool isLeft = RegOpenKeyExW(scratch.At(index).scratch.get(), key.path.c_str(), 0, KEY_READ, left.put()) ==
                          ERROR_SUCCESS;
      if (!key.isNamed && isLeft) continue;
      lines += L"regscript: cannot read " + std::wstring(scratch.At(index).name) + L"\\" + key.path + L": " +
               DescribeHresult(key.result) + L"; unregistering fails there, and deletes at most what is shown\n";
    }
  }
  return lines;
}

// show --unregister: unregistering tried on a copy, in a scratch registry, of
// what the script reaches of this registry, which is only read. named: the
// script's tree as registered into an empty registry.
int ShowUnregistering(const std::wstring& file, const std::string& bytes, const Replacements& replacements,
                      const std::vector<RegistryNode>& named, CRegscriptOutput& output) {
  CScratchRoots scratch;
  std::vector<std::vector<UnreadKey>> unread;
  const std::vector<RegistryNode> reached = ReadReachedTrees(scratch, named, unread);
  HRESULT made = scratch.Create();
  for (size_t index = 0; SUCCEEDED(made) && index < reached.size(); ++index) {
    made = WriteRegistryTree(scratch.At(index).scratch.get(), reached[index]);
  }
  if (FAILED(made)) {
    output.WriteError(ScratchFailureLine(made));
    return kExitUnclean;
  }
  const std::vector<RegistryNode> before = ReadScratchTrees(scratch);
  const ScriptVerdict unregistered = ApplyScriptFile(bytes, replacements, false);
  const std::vector<RegistryNode> after = ReadScratchTrees(scratch);
  std::vector<RegistryNode> removed;
  std::wstring unnamed;
  for (size_t index = 0; index < before.size(); ++index) {
    removed.push_back(RemovedPart(before[index], after[index]));
    unnamed += PrintUnnamedValues(scratch.At(index).name, removed[index], named[index]);
  }
  std::wstring out = PrintScratchTrees(scratch, removed);
  if (!unnamed.empty()) {
    out += L"\nDeleted whole (keys without subkeys go with every value) with values the script does not name:\n" +
           unnamed;
  }
  output.WriteOut(out);
  const std::wstring unreadLines = UnreadLines(scratch, unread);
  output.WriteError(unreadLines);
  if (FAILED(unregistered.result)) {
    output.WriteError(FormatVerdict(file, unregistered) + L"\n");
    return kExitUnclean;
  }
  return unreadLines.empty() ? 0 : kExitUnclean;
}

int RunShow(const RegscriptOptions& options, CRegscriptOutput& output) {
  const std::wstring& file = options.files[0];
  std::string bytes;
  const HRESULT read = ReadScriptFile(file, bytes);
  if (FAILED(read)) {
    output.WriteError(ReadFailureLine(file, read));
    return kExitUnclean;
  }
  const Replacements replacements = WithCheckDefaults(options.replacements);
  std::vector<RegistryNode> registered;
  {
    CScratchRoots scratch;
    const HRESULT made = scratch.Create();
    if (FAILED(made)) {
      output.WriteError(ScratchFailureLine(made));
      return kExitUnclean;
    }
    const ScriptVerdict verdict = ApplyScriptFile(bytes, replacements, true);
    if (FAILED(verdict.result)) {
      output.WriteError(FormatVerdict(file, verdict) + L"\n");
      return kExitUnclean;
    }
    registered = ReadScratchTrees(scratch);
    if (!options.isUnregister) {
      output.WriteOut(PrintScratchTrees(scratch, registered));
      return 0;
    }
  }
  return ShowUnregistering(file, bytes, replacements, registered, output);
}

int RunApply(const RegscriptOptions& options, CRegscriptOutput& output) {
  const bool registering = options.command == RegscriptCommand::Register;
  const std::wstring& file = options.files[0];
  std::string bytes;
  const HRESULT read = ReadScriptFile(file, bytes);
  if (FAILED(read)) {
    output.WriteError(ReadFailureLine(file, read));
    return kExitUnclean;
  }
  // The engine registers root block after root block: a fault in a later
  // block would come after the earlier ones had changed the registry (their
  // ForceRemove deleting trees). Checked whole first, as unregistering checks
  // it, a script that check refuses changes nothing.
  if (registering) {
    const ScriptVerdict checked = CheckScriptText(bytes, options.replacements);
    if (FAILED(checked.result)) {
      output.WriteError(FormatVerdict(file, checked) + L"\n");
      return kExitUnclean;
    }
  }
  const ScriptVerdict verdict = ApplyScriptFile(bytes, options.replacements, registering);
  if (FAILED(verdict.result)) {
    output.WriteError(FormatVerdict(file, verdict) + L"\n");
    return kExitUnclean;
  }
  output.WriteOut(file + (registering ? L": registered\n" : L": unregistered\n"));
  return 0;
}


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

// The child's refusal: its messages are on standard error already.
int RefuseInChild(const RegscriptOptions& options) {
  WriteWholeFile(options.childResultFile, kChildRefused);
  return kExitUnclean;
}

// Writes bytes to a file beside path and renames it over path: path holds
// its old bytes or all of the new ones, never a part.
HRESULT ReplaceWholeFile(const std::wstring& path, const std::string& bytes) {
  const std::wstring beside = path + L".regscript-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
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
  for (const OutsideWrite& write : capture.outside) {
    if (FAILED(result)) output.WriteError(L"regscript: written outside the scratch: HKCR\\" + write.path + L": " + write.fate + L"\n");
  }
  if (FAILED(result)) {
    output.WriteError(L"regscript: " + failure + L"\n");
    return RefuseInChild(options);
  }
  const CaptureText text = options.isRegFormat ? FormatRegText(capture) : FormatInfText(capture, options.isDelReg, options.packagePath);
  if (!text.refusals.empty()) {
    std::wstring lines = L"regscript: " + options.files[0] + L": capture refuses to print what " +
                         (options.isRegFormat ? L"a .reg file" : L"an INF") + L" would not give back as written:\n";
    for (const std::wstring& refusal : text.refusals) lines += L"  " + refusal + L"\n";
    output.WriteError(lines);
    return RefuseInChild(options);
  }
  const HRESULT written =
      WriteWholeFile(options.childResultFile,
                     (options.isRegFormat ? EncodeRegText(text.text) : EncodeInfText(text.text)) + kChildDone);
  if (FAILED(written)) {
    output.WriteError(L"regscript: cannot write " + options.childResultFile + L": " + DescribeHresult(written) + L"\n");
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

// The parent's part: the DLL runs in a child process of this program, which
// may fault or never return without taking this one with it. What such a
// child leaves (its scratch keys, the type library keys it reached past the
// redirection) is cleaned up here.
int RunCapture(const RegscriptOptions& options, CRegscriptOutput& output) {
  if (!options.childResultFile.empty()) return RunCaptureChild(options, output);
  // Captures take turns: the type-library keys one watches and puts back are
  // the same keys another's DLL may write.
  const CNamedMutexTurn turn(L"Local\\BrevonRegscriptCapture");
  RemoveStaleScratchRoots();
  RemoveStaleTemporaryFiles();
  const std::wstring& dll = options.files[0];
  COutsideWatch watch;
  watch.Start(dll);
  const CTemporaryFile result;
  std::vector<std::wstring> arguments = {L"capture", L"--child", result.path()};
  if (options.isRegFormat) arguments.insert(arguments.end(), {L"--format", L"reg"});
  if (options.isDelReg) arguments.push_back(L"--delreg");
  if (!options.packagePath.empty()) arguments.insert(arguments.end(), {L"--package-path", options.packagePath});
  arguments.insert(arguments.end(), {L"--", dll});
  ChildOutcome child;
  SetConsoleCtrlHandler(StopCaptureOnConsoleEvent, TRUE);
  // A program the DLL starts has the machine's own registry: it is ended.
  // Wine starts its desktop's process from the first process that needs the
  // desktop: this one needs it first, so that the child's start is its own.
  GetDesktopWindow();
  const HRESULT started = result.path().empty() ? E_FAIL
                                                : RunOwnProgram(arguments, options.timeoutSeconds * 1000, child,
                                                                ChildPrograms::Ended);
  if (FAILED(started)) {
    output.WriteError(L"regscript: cannot start the capture's process: " + DescribeHresult(started) + L"\n");
    return kExitUnclean;
  }
  // What the child said, without its call lines; the last of those tells
  // where a child that ended early was.
  const ChildErrorOutput childError = ReadChildError(child.err);
  const std::wstring& messages = childError.messages;
  const std::wstring& lastCall = childError.lastCall;
  const bool isEndedEarly = child.isTimedOut || child.isStopped || IsExceptionExit(child.exitCode);
  if (!child.out.empty()) {
    output.WriteError(L"regscript: " + dll + L" wrote to standard output while it was captured (left out of the text):\n" +
                      WidenUtf8(child.out) + (child.out.back() == '\n' ? L"" : L"\n"));
  }
  output.WriteError(messages);
  // A child whose DLL stays loaded leaves its scratch keys for this process.
  RemoveScratchRootsOf(child.processId);
  for (const std::wstring& program : child.endedPrograms) {
    output.WriteError(L"regscript: " + dll + L": the DLL started " + program +
                      L", whose process would write to the machine's own registry; the capture ended it\n");
  }
  if (isEndedEarly) {
    const std::wstring where = lastCall.empty() ? L"while it was loaded" : L"in its " + lastCall;
    output.WriteError(L"regscript: " + dll + L": " +
                      (child.isStopped ? L"the capture was interrupted " + where + L" and its process ended"
                       : child.isTimedOut ? L"the DLL did not return within " + std::to_wstring(options.timeoutSeconds) +
                                              L" s " + where + L"; the capture was ended (--timeout SECONDS gives it longer)"
                                        : L"the DLL ended the capture's process with " + ExceptionText(child.exitCode) +
                                              L" (" + HresultText(static_cast<HRESULT>(child.exitCode)) + L") " + where) +
                      L"\n");
    for (const OutsideWrite& write : watch.Settle()) {
      output.WriteError(L"regscript: written outside the scratch: HKCR\\" + write.path + L": " + write.fate + L"\n");
    }
    SetEvent(CaptureSettledEvent());
    return kExitUnclean;
  }
  std::string bytes = result.Read();
  if (EndsWith(bytes, kChildRefused) || !child.endedPrograms.empty()) return kExitUnclean;
  if (child.exitCode != 0 || !EndsWith(bytes, kChildDone)) {
    // The DLL ended the process itself, with a code of its choosing.
    output.WriteError(L"regscript: " + dll + L": the DLL ended the capture's process with exit code " +
                      std::to_wstring(child.exitCode) + L" " +
                      (lastCall.empty() ? std::wstring(L"while it was loaded") : L"in its " + lastCall) +
                      L", before the capture gave its result\n");
    for (const OutsideWrite& write : watch.Settle()) {
      output.WriteError(L"regscript: written outside the scratch: HKCR\\" + write.path + L": " + write.fate + L"\n");
    }
    return kExitUnclean;
  }
  bytes.resize(bytes.size() - strlen(kChildDone));
  if (options.outputFile.empty()) {
    output.WriteOutBytes(bytes);
    return 0;
  }
  const HRESULT written = ReplaceWholeFile(options.outputFile, bytes);
  if (FAILED(written)) {
    output.WriteError(L"regscript: cannot write " + options.outputFile + L": " + DescribeHresult(written) + L"\n");
    return kExitUnclean;
  }
  return 0;
}

// The bytes as the engine converts them, up to the NUL where it stops.
std::wstring ConvertedText(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  std::wstring text(bytes.size(), L'\0');
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        &text[0], static_cast<int>(text.size()));
  text.resize(units > 0 ? static_cast<size_t>(units) : 0);
  return text.substr(0, text.find(L'\0'));
}

}  // namespace

HRESULT WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  const CUniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return HresultFromLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return HresultFromLastError();
  }
  return S_OK;
}

void CRegscriptOutput::WriteOutBytes(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    for (size_t index = 0; index < text.size(); ++index) {
      text[index] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * index]) |
                                         static_cast<unsigned char>(bytes[3 + 2 * index]) << 8);
    }
    WriteOut(text);
    return;
  }
  WriteOut(WidenUtf8(bytes));
}

HRESULT ReadScriptFile(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  const CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return HresultFromLastError();
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size)) return HresultFromLastError();
  if (static_cast<ULONGLONG>(size.QuadPart) >= kLargestScriptBytes) return E_OUTOFMEMORY;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), &bytes[done], static_cast<DWORD>(bytes.size() - done), &read,
                  nullptr)) {
      return HresultFromLastError();
    }
    if (read == 0) break;  // the file shrank while it was read
    done += read;
  }
  bytes.resize(done);
  return S_OK;
}

ScriptVerdict ApplyScriptFile(const std::string& bytes, const Replacements& replacements,
                              bool registering) {
  CRegObject registrar;
  for (const auto& pair : replacements) {
    const HRESULT appended = registrar.AppendReplacement(pair.first.c_str(), pair.second.c_str());
    if (FAILED(appended)) {
      ScriptVerdict verdict;
      verdict.result = appended;
      verdict.message = L"cannot keep the replacements";
      return verdict;
    }
  }
  auto record = std::make_unique<ScriptFaultRecord>();
  registrar.SetFaultRecord(record.get());
  const HRESULT result = ApplyScriptBytes(registrar, bytes.data(), static_cast<DWORD>(bytes.size()),
                                          CP_ACP, registering ? TRUE : FALSE);
  CScriptLocator locator(registrar.Replacements());
  locator.Read(*record, ConvertedText(bytes));
  ScriptVerdict verdict = locator.Verdict(result);
  if (FAILED(result) && bytes.empty()) verdict.message += L" (the file is empty)";
  return verdict;
}

ScriptVerdict CheckScriptText(const std::string& bytes, const Replacements& replacements) {
  CScratchRoots scratch;
  const HRESULT made = scratch.Create();
  if (FAILED(made)) {
    ScriptVerdict verdict;
    verdict.result = made;
    verdict.message = L"cannot make the scratch registry";
    return verdict;
  }
  return ApplyScriptFile(bytes, replacements, true);
}

int RunRegscript(const std::vector<std::wstring>& arguments, CRegscriptOutput& output) {
  RegscriptOptions options;
  std::wstring error;
  if (!ParseRegscriptOptions(arguments, options, error)) {
    output.WriteError(L"regscript: " + error + L"\n");
    return kExitUsage;
  }
  switch (options.command) {
    case RegscriptCommand::Check:
      return RunCheck(options, output);
    case RegscriptCommand::Show:
      return RunShow(options, output);
    case RegscriptCommand::Register:
    case RegscriptCommand::Unregister:
      return RunApply(options, output);
    case RegscriptCommand::Capture:
      return RunCapture(options, output);
    case RegscriptCommand::CheckInf:
      return RunCheckInf(options.files, output);
    case RegscriptCommand::Help:
      break;
  }
  output.WriteOut(RegscriptUsage(options.helpTopic));
  return 0;
}
