#include "Regscript.h"

#include <memory>

#include "CaptureCommand.h"
#include "InfCheck.h"
#include "RedirectedRegistry.h"
#include "RegistryReach.h"
#include "RegscriptOptions.h"
#include "ScriptTreeText.h"
#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"
#include "registrar/RegObject.h"
#include "tools/common/ChildProcess.h"
#include "tools/common/SystemMessage.h"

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
std::vector<RegistryNode> ReadScratchTrees(const CRedirectedRegistry& scratch) {
  std::vector<RegistryNode> trees;
  for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
    trees.push_back(ReadRegistryTree(scratch.At(index).scratch.get()));
  }
  return trees;
}

std::wstring PrintScratchTrees(const CRedirectedRegistry& scratch,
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
    CRedirectedRegistry scratch;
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
      if (isCut)
        line += L"; " + cut.message.substr(4) + L" at " + std::to_wstring(cut.line) + L":" +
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
std::vector<RegistryNode> ReadReachedTrees(const CRedirectedRegistry& roots,
                                           const std::vector<RegistryNode>& named,
                                           std::vector<std::vector<UnreadKey>>& unread) {
  std::vector<RegistryNode> reached(named.size());
  unread.assign(named.size(), {});
  for (size_t index = 0; index < named.size(); ++index) {
    if (!named[index].IsEmpty())
      reached[index] = ReadReachedTree(roots.At(index).predefined, named[index], unread[index]);
  }
  return reached;
}

// A line for each key the copy could not read that matters to what
// unregistering does: the script's own, and those beside them that
// unregistering deleted in the copy.
std::wstring UnreadLines(const CRedirectedRegistry& scratch,
                         const std::vector<std::vector<UnreadKey>>& unread) {
  std::wstring lines;
  for (size_t index = 0; index < unread.size(); ++index) {
    for (const UnreadKey& key : unread[index]) {
      CUniqueKey left;
      const bool isLeft = RegOpenKeyExW(scratch.At(index).scratch.get(), key.path.c_str(), 0,
                                        KEY_READ, left.put()) == ERROR_SUCCESS;
      if (!key.isNamed && isLeft) continue;
      lines += L"regscript: cannot read " + std::wstring(scratch.At(index).name) + L"\\" +
               key.path + L": " + DescribeHresult(key.result) +
               L"; unregistering fails there, and deletes at most what is shown\n";
    }
  }
  return lines;
}

// show --unregister: unregistering tried on a copy, in a scratch registry, of
// what the script reaches of this registry, which is only read. named: the
// script's tree as registered into an empty registry.
int ShowUnregistering(const std::wstring& file, const std::string& bytes,
                      const Replacements& replacements, const std::vector<RegistryNode>& named,
                      CRegscriptOutput& output) {
  CRedirectedRegistry scratch;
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
    out +=
        L"\nDeleted whole (keys without subkeys go with every value) with values the script does "
        L"not name:\n" +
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
    CRedirectedRegistry scratch;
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

// The bytes as the engine converts them, up to the NUL where it stops.
std::wstring ConvertedText(const std::string& bytes) {
  // The conversion fails for a length of 0, and there would be no first unit to point at.
  if (bytes.empty()) return std::wstring();
  std::wstring text(bytes.size(), L'\0');
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        &text[0], static_cast<int>(text.size()));
  text.resize(units > 0 ? static_cast<size_t>(units) : 0);
  // Without a NUL, find gives npos and substr keeps the whole text.
  return text.substr(0, text.find(L'\0'));
}

}  // namespace

HRESULT WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  const CUniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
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

// Runs the script against whatever the root keys currently stand for, so the caller chooses
// between scratch and real registry by having a CScratchRoots alive or not. Replacements are added
// first, in order, and a failure there returns before the script has run.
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
  // The record must be in place before the script runs, because the locator reads it afterwards
  // together with the converted text to build the verdict.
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
  CRedirectedRegistry scratch;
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
