#include "RegistryCapture.h"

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
#include "tools/common/RootKeys.h"
#include "tools/common/SystemMessage.h"

namespace {

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

HRESULT CallEntry(HMODULE module, const char* name, std::wstring& failure, CaptureAnnouncer announce) {
  auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!entry) {
    failure = L"the DLL has no " + std::wstring(name, name + lstrlenA(name)) + L" (it exports no such function)";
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

}  // namespace

std::wstring DescribeUnloadableImage(const std::wstring& path) {
  ImageHeaders headers;
  if (FAILED(ReadImageHeaders(path, headers))) return std::wstring();
  const std::wstring size = std::to_wstring(headers.fileBytes);
  if (!headers.hasDosMark) return L"it is not a program file: it does not start with an MZ header";
  if (!headers.hasDosHeader) return L"it is truncated: the file ends inside its MZ header (" + size + L" bytes)";
  if (!headers.hasPeHeader) return L"it is truncated: the file (" + size + L" bytes) ends before its PE header";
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
    return L"it is truncated: its headers and sections take " + std::to_wstring(headers.imageBytes) +
           L" bytes, the file has " + size;
  }
  return std::wstring();
}

HRESULT CaptureRegistration(const std::wstring& dll, RegistryCapture& capture, std::wstring& failure,
                            CaptureAnnouncer announce) {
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
  CUniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) {
    const HRESULT result = HresultFromLastError();
    std::wstring system = SystemMessageText(result);
    const size_t insert = system.find(L"%1");
    if (insert != std::wstring::npos) system.replace(insert, 2, path);
    failure = dll + L": cannot load the DLL: " + system + L" (" + HresultText(result) + L")";
    return result;
  }
  capture.dllPaths.push_back(path);
  const std::wstring known = ModulePathOf(module.get());
  if (!known.empty() && !IsSameName(known, path)) capture.dllPaths.push_back(known);
  capture.dllName = path.substr(path.find_last_of(L"\\/") + 1);

  COutsideWatch watch;
  watch.Start(module.get(), path);

  HRESULT result = S_OK;
  std::vector<std::wstring> escapes;
  {
    CRedirectedRegistry scratch;
    result = scratch.Create();
    if (FAILED(result)) {
      failure = L"cannot make the scratch registry: " + DescribeHresult(result);
      return result;
    }
    const CCaptureGuard guard(module.get());
    PlaceProbes(scratch);
    result = CallEntry(module.get(), "DllRegisterServer", failure, announce);
    escapes = CollectProbes(scratch, "DllRegisterServer");
    std::vector<RegistryNode> written;
    for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
      written.push_back(ReadRegistryTree(scratch.At(index).scratch.get()));
    }
    watch.ReadRegistered();
    if (SUCCEEDED(result) && escapes.empty() && guard.refusals().empty()) {
      PlaceProbes(scratch);
      const HRESULT unregistered =
          CallEntry(module.get(), "DllUnregisterServer", capture.unregisterFailure, announce);
      const std::vector<std::wstring> more = CollectProbes(scratch, "DllUnregisterServer");
      escapes.insert(escapes.end(), more.begin(), more.end());
      for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
        const RegistryNode left = ReadRegistryTree(scratch.At(index).scratch.get());
        if (written[index].IsEmpty()) continue;
        CapturedRoot root;
        root.name = scratch.At(index).name;
        root.written = written[index];
        if (SUCCEEDED(unregistered)) root.removed = RemovedPart(written[index], left);
        capture.roots.push_back(std::move(root));
      }
    }
    // The guard's refusals come first: the DLL's own failure is often their result.
    const std::vector<std::wstring>& refused = guard.refusals();
    escapes.insert(escapes.begin(), refused.begin(), refused.end());
  }
  capture.outside = watch.Settle();
  if (!escapes.empty()) {
    failure = dll + L": the DLL reaches past the scratch keys that stand for the root keys, so what it registers "
                    L"cannot be captured:\n  " + JoinLines(escapes);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  if (FAILED(result)) {
    failure = dll + L": " + failure;
    return result;
  }
  // With the roots the machine's own again: what of the removal is the machine's.
  for (CapturedRoot& root : capture.roots) ConfineRemoval(RealRoot(root.name), root.written, root.removed);
  return result;
}
