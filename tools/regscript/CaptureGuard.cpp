#include "CaptureGuard.h"

#include <cstring>

#include "tools/common/RootKeys.h"

namespace {

using OverrideFunction = LONG(WINAPI*)(HKEY, HKEY);
using CreateWFunction = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY,
                                      LPDWORD);
using CreateAFunction = LONG(WINAPI*)(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY,
                                      LPDWORD);
using OpenWFunction = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
using OpenAFunction = LONG(WINAPI*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
using DeleteWFunction = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
using DeleteAFunction = LONG(WINAPI*)(HKEY, LPCSTR, REGSAM, DWORD);
using ProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);

std::vector<std::wstring>* g_refusals = nullptr;  // of the guard that lives

std::wstring RootText(HKEY key) {
  const size_t index = FindRootKey(key);
  if (index == kRootKeyCount || !HoldsStoredKeys(key)) return L"(a key the DLL opened)";
  return RootKeyShortName(index);
}

std::wstring Widen(LPCSTR text) {
  std::wstring wide;
  for (; text && *text; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return wide;
}

void Note(const std::wstring& line) {
  if (g_refusals) g_refusals->push_back(line);
}

// A key in the 32-bit view is not below the scratch key that stands for its
// root: the call is refused before it reaches the registry.
bool IsRefusedView(HKEY key, const std::wstring& subkey, REGSAM access) {
  if (!(access & KEY_WOW64_32KEY)) return false;
  Note(RootText(key) + (subkey.empty() ? L"" : L"\\" + subkey) +
       L": the DLL opens it in the 32-bit registry view (KEY_WOW64_32KEY), which leads past the scratch keys that "
       L"stand for the root keys; the capture refused the call");
  return true;
}

LONG WINAPI GuardedOverride(HKEY root, HKEY) {
  Note(RootText(root) + L": the DLL calls RegOverridePredefKey, which would give the root key back the machine's own "
                        L"registry (or another key) for its writes; the capture refused the call");
  return ERROR_ACCESS_DENIED;
}

LONG WINAPI GuardedCreateW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR type, DWORD options, REGSAM access,
                           LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  if (IsRefusedView(key, subkey ? subkey : L"", access)) return ERROR_ACCESS_DENIED;
  return RegCreateKeyExW(key, subkey, reserved, type, options, access, security, result, disposition);
}

LONG WINAPI GuardedCreateA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR type, DWORD options, REGSAM access,
                           LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  if (IsRefusedView(key, Widen(subkey), access)) return ERROR_ACCESS_DENIED;
  return RegCreateKeyExA(key, subkey, reserved, type, options, access, security, result, disposition);
}

LONG WINAPI GuardedOpenW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  if (IsRefusedView(key, subkey ? subkey : L"", access)) return ERROR_ACCESS_DENIED;
  return RegOpenKeyExW(key, subkey, options, access, result);
}

LONG WINAPI GuardedOpenA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  if (IsRefusedView(key, Widen(subkey), access)) return ERROR_ACCESS_DENIED;
  return RegOpenKeyExA(key, subkey, options, access, result);
}

LONG WINAPI GuardedDeleteW(HKEY key, LPCWSTR subkey, REGSAM access, DWORD reserved) {
  if (IsRefusedView(key, subkey ? subkey : L"", access)) return ERROR_ACCESS_DENIED;
  return RegDeleteKeyExW(key, subkey, access, reserved);
}

LONG WINAPI GuardedDeleteA(HKEY key, LPCSTR subkey, REGSAM access, DWORD reserved) {
  if (IsRefusedView(key, Widen(subkey), access)) return ERROR_ACCESS_DENIED;
  return RegDeleteKeyExA(key, subkey, access, reserved);
}

FARPROC WINAPI GuardedProcAddress(HMODULE module, LPCSTR name);

struct Replacement {
  const char* name;
  void* function;
};

const Replacement kReplacements[] = {
    {"RegOverridePredefKey", reinterpret_cast<void*>(static_cast<OverrideFunction>(GuardedOverride))},
    {"RegCreateKeyExW", reinterpret_cast<void*>(static_cast<CreateWFunction>(GuardedCreateW))},
    {"RegCreateKeyExA", reinterpret_cast<void*>(static_cast<CreateAFunction>(GuardedCreateA))},
    {"RegOpenKeyExW", reinterpret_cast<void*>(static_cast<OpenWFunction>(GuardedOpenW))},
    {"RegOpenKeyExA", reinterpret_cast<void*>(static_cast<OpenAFunction>(GuardedOpenA))},
    {"RegDeleteKeyExW", reinterpret_cast<void*>(static_cast<DeleteWFunction>(GuardedDeleteW))},
    {"RegDeleteKeyExA", reinterpret_cast<void*>(static_cast<DeleteAFunction>(GuardedDeleteA))},
    {"GetProcAddress", reinterpret_cast<void*>(static_cast<ProcAddressFunction>(GuardedProcAddress))},
};

void* ReplacementFor(const char* name) {
  for (const Replacement& replacement : kReplacements) {
    if (std::strcmp(replacement.name, name) == 0) return replacement.function;
  }
  return nullptr;
}

// The functions the DLL binds late come through GetProcAddress: it gives
// the guarded ones in their place.
FARPROC WINAPI GuardedProcAddress(HMODULE module, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) {
    if (void* replacement = ReplacementFor(name)) return reinterpret_cast<FARPROC>(replacement);
  }
  return GetProcAddress(module, name);
}

template <class Type>
Type* At(HMODULE module, DWORD offset) {
  return reinterpret_cast<Type*>(reinterpret_cast<BYTE*>(module) + offset);
}

}  // namespace

CCaptureGuard::CCaptureGuard(HMODULE dll) noexcept {
  static std::vector<std::wstring> s_refusals;
  s_refusals.clear();
  g_refusals = &s_refusals;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(dll);
  if (!dll || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* headers = At<IMAGE_NT_HEADERS>(dll, static_cast<DWORD>(dos->e_lfanew));
  if (headers->Signature != IMAGE_NT_SIGNATURE) return;
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  try {
    for (auto* descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(dll, imports.VirtualAddress); descriptor->Name; ++descriptor) {
      if (!descriptor->OriginalFirstThunk) continue;  // no names to go by
      auto* names = At<IMAGE_THUNK_DATA>(dll, descriptor->OriginalFirstThunk);
      auto* slots = At<IMAGE_THUNK_DATA>(dll, descriptor->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* byName = At<IMAGE_IMPORT_BY_NAME>(dll, static_cast<DWORD>(names->u1.AddressOfData));
        void* replacement = ReplacementFor(reinterpret_cast<const char*>(byName->Name));
        if (!replacement) continue;
        void** slot = reinterpret_cast<void**>(&slots->u1.Function);
        DWORD protection = 0;
        if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) continue;
        m_patches.push_back({slot, *slot});
        *slot = replacement;
        VirtualProtect(slot, sizeof(void*), protection, &protection);
      }
    }
  } catch (...) {
    // Out of memory: the slots patched so far are put back when the guard goes.
  }
}

CCaptureGuard::~CCaptureGuard() {
  for (const Patch& patch : m_patches) {
    DWORD protection = 0;
    if (!VirtualProtect(patch.slot, sizeof(void*), PAGE_READWRITE, &protection)) continue;
    *patch.slot = patch.original;
    VirtualProtect(patch.slot, sizeof(void*), protection, &protection);
  }
  g_refusals = nullptr;
}

const std::vector<std::wstring>& CCaptureGuard::refusals() const noexcept {
  static const std::vector<std::wstring> s_none;
  return g_refusals ? *g_refusals : s_none;
}
