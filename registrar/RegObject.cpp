#include "registrar/RegObject.h"

#include <climits>

#include "base/ResultMacros.h"
#include "base/TestSeams.h"
#include "base/UniqueHandle.h"
#include "registrar/ApplyScript.h"
#include "registrar/InlineBuffer.h"
#include "registrar/RegistryKey.h"

namespace {

// Resource scripts of up to 511 bytes convert without a heap block.
constexpr size_t kInlineScriptBytes = 1024;

HMODULE LoadResourceModule(LPCOLESTR modulePath) noexcept {
  HMODULE module = LoadLibraryExW(
      modulePath, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE);
  // The first attempt denies other processes write access and so fails while one has the file open
  // for writing; a plain data file mapping can still reach the resources. If both fail, the caller
  // sees the last error of this one.
  if (!module) module = LoadLibraryExW(modulePath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  return module;
}

}  // namespace

HRESULT CRegObject::QueryInterface(REFIID, void** object) noexcept {
  if (object) *object = nullptr;
  return E_NOTIMPL;
}

ULONG CRegObject::AddRef() noexcept { return 1; }

ULONG CRegObject::Release() noexcept { return 0; }

HRESULT CRegObject::AppendReplacement(LPCOLESTR name, LPCOLESTR value) noexcept {
  return m_replacements.Append(name, value);
}

HRESULT CRegObject::ResetReplacements() noexcept {
  m_replacements.Reset();
  return S_OK;
}

CRegObject::~CRegObject() = default;

HRESULT CRegObject::ApplyResourceScript(LPCOLESTR modulePath, LPCOLESTR resourceId,
                                        LPCOLESTR resourceType, BOOL registering) noexcept {
  // Held until the return, because bytes points into the module's mapping.
  const CUniqueModule module(LoadResourceModule(modulePath));
  if (!module) return HresultFromLastError();
  HRSRC resource = FindResourceW(module.get(), resourceId, resourceType);
  if (!resource) return HresultFromLastError();
  HGLOBAL loaded = LoadResource(module.get(), resource);
  if (!loaded) return HresultFromLastError();
  const DWORD size = SizeofResource(module.get(), resource);
  const auto* bytes = static_cast<LPCCH>(LockResource(loaded));
  return ApplyScriptBytes(*this, bytes, size, CP_THREAD_ACP, registering);
}

HRESULT ApplyScriptBytes(CRegObject& registrar, LPCCH bytes, DWORD size, UINT codePage,
                         BOOL registering) noexcept {
  // The conversion takes int sizes; bigger scripts are treated as the text
  // buffer that cannot be had.
  if (size >= static_cast<DWORD>(INT_MAX)) return E_OUTOFMEMORY;
  try {
    CInlineBuffer<wchar_t, kInlineScriptBytes> text;
    wchar_t* units = text.Allocate(static_cast<size_t>(size) + 1);
    const int converted =
        ConvertToWide(codePage, 0, bytes, static_cast<int>(size), units, static_cast<int>(size));
    if (converted == 0) return HresultFromLastError();
    // Given an explicit byte count, the conversion adds no NUL. Multibyte text can give fewer
    // units than bytes, so the end is at converted, not at size.
    units[converted] = L'\0';
    return ApplyScript(registrar, units, registering);
  } catch (const CHresultException&) {
    return E_OUTOFMEMORY;
  }
}
