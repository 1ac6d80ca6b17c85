#include "dll/TypeLibRegistration.h"

#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/AttributeLease.h"
#include "base/Bstr.h"
#include "base/ComRef.h"
#include "base/ResultMacros.h"
#include "base/TestSeams.h"

namespace {

constexpr wchar_t kTypeLibExtension[] = L".tlb";
// Characters that ".tlb" and its terminating NUL take.
constexpr size_t kTypeLibExtensionSize = std::size(kTypeLibExtension);

// Where path's extension starts: at the last '.' after the last '\', or at the
// terminating NUL when the file name has no dot.
wchar_t* FindExtension(wchar_t* path) noexcept {
  wchar_t* extension = nullptr;
  wchar_t* position = path;
  for (; *position; position = CharNextW(position)) {
    if (*position == L'.') {
      extension = position;
    } else if (*position == L'\\') {
      extension = nullptr;
    }
  }
  return extension ? extension : position;
}

// Whether a failed UnRegisterTypeLib found nothing to remove. The platform
// answers a library that is not registered with TYPE_E_REGISTRYACCESS
// (Windows) or E_INVALIDARG (Wine), codes that other faults give too; the
// platform's lookup of the registered library, by the same identity, must
// confirm that no registration of it is left.
bool IsNotRegistered(HRESULT unregisterResult, const TLIBATTR& attributes) noexcept {
  if (unregisterResult != TYPE_E_REGISTRYACCESS && unregisterResult != E_INVALIDARG) return false;
  ComRef<ITypeLib> registered;
  return LoadRegTypeLib(attributes.guid, attributes.wMajorVerNum, attributes.wMinorVerNum,
                        attributes.lcid, registered.put()) == TYPE_E_LIBNOTREGISTERED;
}

}  // namespace

HRESULT LoadModuleTypeLib(HINSTANCE module, BSTR* path, ITypeLib** library) noexcept {
  if (!path || !library) {
    if (path) *path = nullptr;
    if (library) *library = nullptr;
    return E_POINTER;
  }
  *path = nullptr;
  *library = nullptr;

  wchar_t modulePath[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, modulePath, MAX_PATH);
  if (length == 0) return HresultFromLastError();
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), length >= MAX_PATH);

  wchar_t* const extension = FindExtension(modulePath);
  ComRef<ITypeLib> loaded;
  HRESULT hr = LoadTypeLib(modulePath, loaded.put());
  if (FAILED(hr)) {
    const size_t extensionIndex = static_cast<size_t>(extension - modulePath);
    RETURN_HR_IF(E_FAIL, extensionIndex + kTypeLibExtensionSize > MAX_PATH);
    std::memcpy(extension, kTypeLibExtension, sizeof(kTypeLibExtension));
    hr = LoadTypeLib(modulePath, loaded.put());
    RETURN_IF_FAILED(hr);
  }

  BSTR loadedPath = CallSysAllocString(modulePath);
  RETURN_HR_IF(E_OUTOFMEMORY, !loadedPath);
  *path = loadedPath;
  *library = loaded.release();
  return hr;
}

HRESULT RegisterModuleTypeLib(HINSTANCE module) noexcept {
  CBstr path;
  ComRef<ITypeLib> library;
  RETURN_IF_FAILED(LoadModuleTypeLib(module, path.put(), library.put()));

  // A library whose documentation cannot be read is registered without a help
  // directory, as one that names no help file.
  CBstr helpFile;
  wchar_t directory[MAX_PATH];
  const wchar_t* helpDirectory = nullptr;
  if (SUCCEEDED(library->GetDocumentation(-1, nullptr, nullptr, nullptr, helpFile.put())) &&
      helpFile.get()) {
    CopyHelpDirectory(helpFile.get(), SysStringLen(helpFile.get()), directory);
    helpDirectory = directory;
  }
  return RegisterTypeLib(library.get(), path.get(), const_cast<OLECHAR*>(helpDirectory));
}

HRESULT UnregisterModuleTypeLib(HINSTANCE module) noexcept {
  CBstr path;
  ComRef<ITypeLib> library;
  RETURN_IF_FAILED(LoadModuleTypeLib(module, path.put(), library.put()));

  CLibraryAttributes attributes(library.get());
  RETURN_IF_FAILED(library->GetLibAttr(attributes.put()));
  RETURN_HR_IF(E_UNEXPECTED, !attributes.get());
  const HRESULT hr =
      UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                        attributes->lcid, attributes->syskind);
  return FAILED(hr) && IsNotRegistered(hr, *attributes.get()) ? S_OK : hr;
}

void CopyHelpDirectory(const wchar_t* helpFile, UINT length,
                       wchar_t (&directory)[MAX_PATH]) noexcept {
  // Longer texts are cut to the buffer; the result still ends at a separator,
  // so it names the file's directory or one of its parents.
  const UINT copied = std::min<UINT>(length, MAX_PATH - 1);
  if (copied) std::memcpy(directory, helpFile, copied * sizeof(wchar_t));
  directory[copied] = L'\0';

  wchar_t* end = directory;
  for (wchar_t* position = directory; *position; position = CharNextW(position)) {
    if (*position == L'\\' || *position == L'/' || *position == L':') end = CharNextW(position);
  }
  *end = L'\0';
}
