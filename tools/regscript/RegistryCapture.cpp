#include "RegistryCapture.h"

#include <algorithm>

#include "CaptureGuard.h"
#include "RedirectedRegistry.h"
#include "RemovalConfinement.h"
#include "ScratchProbes.h"
#include "ScriptTreeText.h"
#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"
#include "registrar/ScriptParser.h"
#include "tools/common/ComApartment.h"
#include "tools/common/FilePaths.h"
#include "tools/common/ImageFile.h"
#include "tools/common/ModulePath.h"
#include "tools/common/RootKeys.h"
#include "tools/common/SystemMessage.h"

namespace {

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

HRESULT CallEntry(HMODULE module, const char* name, std::wstring& failure,
                  CaptureAnnouncer announce) {
  auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!entry) {
    failure = L"the DLL has no " + std::wstring(name, name + lstrlenA(name)) +
              L" (it exports no such function)";
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  if (announce) announce(name);
  const HRESULT result = entry();
  if (FAILED(result)) {
    failure = std::wstring(name, name + lstrlenA(name)) + L" failed: " + DescribeHresult(result);
  }
  return result;
}

// The machine's own root key of a captured root; null for HKPD and HKDD,
// below which the registry keeps no keys.
HKEY RealRoot(const std::wstring& name) {
  const HKEY root = RootKeyFromName(name.c_str());
  return root && HoldsStoredKeys(root) ? root : nullptr;
}

std::wstring JoinLines(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const std::wstring& line : lines) text += (text.empty() ? L"" : L"\n  ") + line;
  return text;
}

// How long the scratch must stay as DllRegisterServer left it before the
// capture reads it as the DLL's registration: a thread the DLL left running
// shows in that time.
constexpr DWORD kQuietMs = 50;

std::vector<RegistryNode> ReadScratch(const CRedirectedRegistry& scratch) {
  std::vector<RegistryNode> trees;
  for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
    trees.push_back(ReadRegistryTree(scratch.At(index).scratch.get()));
  }
  return trees;
}

const RegistryNode* FindNamed(const std::vector<RegistryNode>& nodes, const std::wstring& name) {
  for (const RegistryNode& node : nodes) {
    if (IsSameName(node.name, name)) return &node;
  }
  return nullptr;
}

// The keys that differ between two trees (values changed, keys made or
// deleted), by path, the topmost of a subtree made or deleted whole.
void CollectChangedKeys(const RegistryNode* before, const RegistryNode* after,
                        const std::wstring& path, std::vector<std::wstring>& changed) {
  if (!before || !after) {
    changed.push_back(path + (before ? L" (deleted)" : L" (made)"));
    return;
  }
  if (before->values.size() != after->values.size() ||
      !std::equal(before->values.begin(), before->values.end(), after->values.begin(),
                  [](const RegistryValue& left, const RegistryValue& right) {
                    return left.name == right.name && left.type == right.type &&
                           left.data == right.data;
                  })) {
    changed.push_back(path + L" (its values)");
  }
  for (const RegistryNode& child : before->children) {
    const RegistryNode* now = FindNamed(after->children, child.name);
    if (!now || !IsSameTree(child, *now))
      CollectChangedKeys(&child, now, path + L"\\" + child.name, changed);
  }
  for (const RegistryNode& child : after->children) {
    if (!FindNamed(before->children, child.name))
      CollectChangedKeys(nullptr, &child, path + L"\\" + child.name, changed);
  }
}

std::vector<std::wstring> ChangedScratchKeys(const CRedirectedRegistry& scratch,
                                             const std::vector<RegistryNode>& before,
                                             const std::vector<RegistryNode>& after) {
  std::vector<std::wstring> changed;
  for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
    if (IsSameTree(before[index], after[index])) continue;
    CollectChangedKeys(&before[index], &after[index], scratch.At(index).name, changed);
  }
  return changed;
}

// The type libraries the DLL registers from files of their own: the capture
// learns their ids only when the DLL hands them to the platform.
void WatchRegisteredTypeLib(ITypeLib* library, void* watch) {
  static_cast<COutsideWatch*>(watch)->Watch(library);
}

}  // namespace

std::wstring DescribeUnloadableImage(const std::wstring& path) {
  ImageHeaders headers;
  if (FAILED(ReadImageHeaders(path, headers))) return std::wstring();
  const std::wstring size = std::to_wstring(headers.fileBytes);
  if (!headers.hasDosMark) return L"it is not a program file: it does not start with an MZ header";
  if (!headers.hasDosHeader)
    return L"it is truncated: the file ends inside its MZ header (" + size + L" bytes)";
  if (!headers.hasPeHeader)
    return L"it is truncated: the file (" + size + L" bytes) ends before its PE header";
  if (headers.signature != IMAGE_NT_SIGNATURE) {
    return L"it is not a Windows DLL: an MZ file without a PE header (a DOS program?)";
  }
  if (headers.file.Machine != OwnMachine()) {
    const std::wstring own = DescribeMachineFully(OwnMachine());
    return L"it is " + DescribeMachineFully(headers.file.Machine) + L" image; capture loads " +
           own.substr(own.find(L' ') + 1) + L" DLLs only, as the process it runs in";
  }
  if (!(headers.file.Characteristics & IMAGE_FILE_DLL)) return L"it is a program (EXE), not a DLL";
  if (headers.imageBytes > headers.fileBytes) {
    return L"it is truncated: its headers and sections take " +
           std::to_wstring(headers.imageBytes) + L" bytes, the file has " + size;
  }
  return std::wstring();
}

HRESULT CaptureRegistration(const std::wstring& dll, RegistryCapture& capture,
                            std::wstring& failure, CaptureAnnouncer announce) {
  capture = RegistryCapture();
  const std::wstring path = FullPathOf(dll);
  CComApartment apartment;  // COM for the calls into the DLL, for as long as the capture runs
  // A file that is no DLL of this process's machine is named for what it is,
  // before the loader says no more than "Bad EXE format" (or loads a program).
  const std::wstring unfit = DescribeUnloadableImage(path);
  if (!unfit.empty()) {
    failure = dll + L": cannot load the DLL: " + unfit;
    return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
  }
  // The type libraries it carries are read with the DLL loaded as data, before
  // any of its code runs and while the roots are the machine's own.
  COutsideWatch watch;
  watch.Start(path);

  HRESULT result = S_OK;
  std::vector<std::wstring> escapes;
  {
    CRedirectedRegistry scratch;
    result = scratch.Create();
    if (FAILED(result)) {
      failure = L"cannot make the scratch registry: " + DescribeHresult(result);
      return result;
    }
    // From here to the end of the block the DLL's code runs, its DllMain
    // included, inside the scratch and under the guard.
    const CCaptureGuard guard(WatchRegisteredTypeLib, &watch);
    PlaceProbes(scratch);
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const HRESULT loaded = module ? S_OK : HresultFromLastError();
    escapes = CollectProbes(scratch, "loading (its DllMain)");
    if (!module) {
      std::wstring system = SystemMessageText(loaded);
      const size_t insert = system.find(L"%1");
      if (insert != std::wstring::npos) system.replace(insert, 2, path);
      failure = L"cannot load the DLL: " + system + L" (" + HresultText(loaded) + L")";
      result = loaded;
    } else {
      capture.dllPaths.push_back(path);
      const std::wstring known = ReadModulePath(module);
      if (!known.empty() && !IsSameName(known, path)) capture.dllPaths.push_back(known);
      capture.dllName = path.substr(path.find_last_of(L"\\/") + 1);
      PlaceProbes(scratch);
      result = CallEntry(module, "DllRegisterServer", failure, announce);
      const std::vector<std::wstring> more = CollectProbes(scratch, "DllRegisterServer");
      escapes.insert(escapes.end(), more.begin(), more.end());
    }
    const std::vector<RegistryNode> written = ReadScratch(scratch);
    // The scratch as the DLL's last call left it, read once after each call.
    std::vector<RegistryNode> now = written;
    // Code of the DLL's that goes on writing keeps the roots redirected, and
    // the DLL loaded, until this process ends.
    bool isStillWriting = false;
    if (module) {
      Sleep(kQuietMs);
      now = ReadScratch(scratch);
      for (const std::wstring& key : ChangedScratchKeys(scratch, written, now)) {
        escapes.push_back(
            key +
            L": written after DllRegisterServer returned (by a thread the DLL left running?): "
            L"what the DLL registers is not settled");
        isStillWriting = true;
      }
    }
    watch.ReadRegistered();
    if (module && SUCCEEDED(result) && escapes.empty() && guard.refusals().empty()) {
      PlaceProbes(scratch);
      const HRESULT unregistered =
          CallEntry(module, "DllUnregisterServer", capture.unregisterFailure, announce);
      const std::vector<std::wstring> more = CollectProbes(scratch, "DllUnregisterServer");
      escapes.insert(escapes.end(), more.begin(), more.end());
      now = ReadScratch(scratch);
      for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
        if (written[index].IsEmpty()) continue;
        CapturedRoot root;
        root.name = scratch.At(index).name;
        root.written = written[index];
        if (SUCCEEDED(unregistered)) root.removed = RemovedPart(written[index], now[index]);
        capture.roots.push_back(std::move(root));
      }
    }
    if (module && !isStillWriting) {
      // Unloaded while the roots still lead into the scratch: what its
      // DllMain writes then stays there, and is named.
      PlaceProbes(scratch);
      if (announce) announce("DllMain");
      FreeLibrary(module);
      const std::vector<std::wstring> more = CollectProbes(scratch, "unloading (its DllMain)");
      escapes.insert(escapes.end(), more.begin(), more.end());
      for (const std::wstring& key : ChangedScratchKeys(scratch, now, ReadScratch(scratch))) {
        escapes.push_back(key + L": written as the DLL was unloaded (in its DllMain)");
      }
    }
    // Code of the DLL's that stays loaded (the DLL itself, pinned, or a
    // module it loaded) could go on writing once the roots are the machine's
    // own again: they stay redirected until this process ends.
    const std::vector<std::wstring> stays =
        isStillWriting ? std::vector<std::wstring>() : guard.loadedModules();
    for (const std::wstring& left : stays) {
      escapes.push_back(
          left +
          L": stays loaded after the DLL was unloaded, so its code could write to the machine's "
          L"registry once the capture gave the root keys back; the capture's process kept them "
          L"redirected until it ended");
    }
    if (isStillWriting || !stays.empty()) scratch.Keep();
    // The guard's refusals come first: the DLL's own failure is often their result.
    const std::vector<std::wstring> refused = guard.refusals();
    escapes.insert(escapes.begin(), refused.begin(), refused.end());
  }
  capture.outside = watch.Settle();
  if (!escapes.empty()) {
    failure = dll +
              L": the DLL reaches past the scratch keys that stand for the root keys, so what it "
              L"registers "
              L"cannot be captured:\n  " +
              JoinLines(escapes);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  if (FAILED(result)) {
    failure = dll + L": " + failure;
    return result;
  }
  // With the roots the machine's own again: what of the removal is the machine's.
  for (CapturedRoot& root : capture.roots)
    ConfineRemoval(RealRoot(root.name), root.written, root.removed);
  return result;
}
