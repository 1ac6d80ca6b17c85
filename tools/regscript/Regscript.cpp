#include "Regscript.h"

#include "RegistryTree.h"
#include "RegscriptOptions.h"
#include "ScratchRoots.h"
#include "base/ResultMacros.h"
#include "registrar/RegObject.h"
#include "tools/common/FileHandle.h"

namespace {

using Replacements = std::vector<std::pair<std::wstring, std::wstring>>;

// The engine converts scripts of fewer bytes than this.
constexpr ULONGLONG kLargestScriptBytes = 0x7FFFFFFF;

// "FILE: cannot read the file: The system cannot find the file specified (0x80070002)".
std::wstring ReadFailureLine(const std::wstring& file, HRESULT result) {
  std::wstring line = file + L": cannot read the file";
  const std::wstring system =
      result == E_OUTOFMEMORY ? L"too big for the engine" : SystemMessage(result);
  if (!system.empty()) line += L": " + system;
  return line + L" (" + HresultText(result) + L")\n";
}

std::wstring ScratchFailureLine(HRESULT result) {
  std::wstring line = L"regscript: cannot make the scratch registry";
  const std::wstring system = SystemMessage(result);
  if (!system.empty()) line += L": " + system;
  return line + L" (" + HresultText(result) + L")\n";
}

// The trees below every scratch root, in the order of the roots.
std::vector<RegistryNode> ReadScratchTrees(const CScratchRoots& scratch) {
  std::vector<RegistryNode> trees;
  for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
    trees.push_back(ReadRegistryTree(scratch.At(index).scratch));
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

int RunCheck(const RegscriptOptions& options, CRegscriptOutput& output) {
  Replacements replacements = options.replacements;
  const Replacements& defaults = CheckDefaultReplacements();
  replacements.insert(replacements.end(), defaults.begin(), defaults.end());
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
    output.WriteOut(FormatVerdict(file, verdict) + L"\n");
    if (FAILED(verdict.result)) isClean = false;
  }
  return isClean ? 0 : kExitUnclean;
}

int RunShow(const RegscriptOptions& options, CRegscriptOutput& output) {
  const std::wstring& file = options.files[0];
  std::string bytes;
  const HRESULT read = ReadScriptFile(file, bytes);
  if (FAILED(read)) {
    output.WriteError(ReadFailureLine(file, read));
    return static_cast<int>(read);
  }
  CScratchRoots scratch;
  const HRESULT made = scratch.Create();
  if (FAILED(made)) {
    output.WriteError(ScratchFailureLine(made));
    return static_cast<int>(made);
  }
  const ScriptVerdict registered = ApplyScriptFile(bytes, options.replacements, true);
  if (FAILED(registered.result)) {
    output.WriteError(FormatVerdict(file, registered) + L"\n");
    return static_cast<int>(registered.result);
  }
  const std::vector<RegistryNode> before = ReadScratchTrees(scratch);
  if (!options.isUnregister) {
    output.WriteOut(PrintScratchTrees(scratch, before));
    return 0;
  }
  const ScriptVerdict unregistered = ApplyScriptFile(bytes, options.replacements, false);
  const std::vector<RegistryNode> after = ReadScratchTrees(scratch);
  std::vector<RegistryNode> removed;
  for (size_t index = 0; index < before.size(); ++index) {
    removed.push_back(RemovedPart(before[index], after[index]));
  }
  output.WriteOut(PrintScratchTrees(scratch, removed));
  if (FAILED(unregistered.result)) {
    output.WriteError(FormatVerdict(file, unregistered) + L"\n");
    return static_cast<int>(unregistered.result);
  }
  return 0;
}

int RunApply(const RegscriptOptions& options, CRegscriptOutput& output) {
  const bool registering = options.command == RegscriptCommand::Register;
  const std::wstring& file = options.files[0];
  std::string bytes;
  const HRESULT read = ReadScriptFile(file, bytes);
  if (FAILED(read)) {
    output.WriteError(ReadFailureLine(file, read));
    return static_cast<int>(read);
  }
  const ScriptVerdict verdict = ApplyScriptFile(bytes, options.replacements, registering);
  if (FAILED(verdict.result)) {
    output.WriteError(FormatVerdict(file, verdict) + L"\n");
    return static_cast<int>(verdict.result);
  }
  output.WriteOut(file + (registering ? L": registered\n" : L": unregistered\n"));
  return 0;
}

}  // namespace

HRESULT ReadScriptFile(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return HresultFromLastError();
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.Get(), &size)) return HresultFromLastError();
  if (static_cast<ULONGLONG>(size.QuadPart) >= kLargestScriptBytes) return E_OUTOFMEMORY;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), &bytes[done], static_cast<DWORD>(bytes.size() - done), &read,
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
  CScriptLocator locator(registrar.Replacements());
  registrar.SetScriptObserver(&locator);
  const HRESULT result = ApplyScriptBytes(registrar, bytes.data(), static_cast<DWORD>(bytes.size()),
                                          CP_ACP, registering ? TRUE : FALSE);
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
    case RegscriptCommand::Help:
      break;
  }
  output.WriteOut(RegscriptUsage(options.helpTopic));
  return 0;
}
