#include "CaptureGuard.h"

#include <oleauto.h>
#include <shellapi.h>
#include <winternl.h>

#include <array>
#include <cstring>
#include <cwchar>
#include <utility>

#include "tools/common/ExclusiveLock.h"
#include "tools/common/RootKeys.h"

namespace {

using OverrideFunction = LONG(WINAPI*)(HKEY, HKEY);
using CreateWFunction = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM,
                                      LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD);
using CreateAFunction = LONG(WINAPI*)(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM,
                                      LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD);
using OpenWFunction = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
using OpenAFunction = LONG(WINAPI*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
using DeleteWFunction = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
using DeleteAFunction = LONG(WINAPI*)(HKEY, LPCSTR, REGSAM, DWORD);
using ProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using RegisterLibraryFunction = HRESULT(WINAPI*)(ITypeLib*, LPOLESTR, LPOLESTR);
using LoadLibraryExFunction = HRESULT(WINAPI*)(LPCOLESTR, REGKIND, ITypeLib**);
using LoadLibraryFunction = HRESULT(WINAPI*)(LPCOLESTR, ITypeLib**);
using RefusalFunction = ULONG_PTR(WINAPI*)();

// What the loader tells of a module that loads or unloads.
struct LoadNotice {
  ULONG flags;
  const UNICODE_STRING* fullName;
  const UNICODE_STRING* baseName;
  void* base;
  ULONG imageSize;
};
constexpr ULONG kNoticeLoaded = 1;
using NoticeFunction = VOID(CALLBACK*)(ULONG reason, const LoadNotice* notice, void* context);
using RegisterNoticeFunction = LONG(NTAPI*)(ULONG flags, NoticeFunction notice, void* context,
                                            void** cookie);
using UnregisterNoticeFunction = LONG(NTAPI*)(void* cookie);

struct Patch {
  void** slot;
  void* original;
};

struct GuardedModule {
  BYTE* base;
  ULONG size;
  std::wstring path;
  std::vector<Patch> patches;
};

// The state of the guard that lives; the loader and the DLL's threads reach it at once.
struct GuardState {
  SRWLOCK lock = SRWLOCK_INIT;
  SRWLOCK watchLock = SRWLOCK_INIT;  // one type library watched at a time
  std::vector<std::wstring> refusals;
  std::vector<GuardedModule> modules;
  TypeLibWatcher watcher = nullptr;
  void* context = nullptr;
  std::wstring systemFolder;  // with its closing backslash
};
GuardState* g_state = nullptr;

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

void Note(const std::wstring& line) noexcept {
  if (!g_state) return;
  try {
    const CExclusiveLock hold(g_state->lock);
    g_state->refusals.push_back(line);
  } catch (...) {
    // Out of memory: the refusal itself still holds.
  }
}

// A key in the 32-bit view is not below the scratch key that stands for its
// root: the call is refused before it reaches the registry.
bool IsRefusedView(HKEY key, const std::wstring& subkey, REGSAM access) {
  if (!(access & KEY_WOW64_32KEY)) return false;
  Note(RootText(key) + (subkey.empty() ? L"" : L"\\" + subkey) +
       L": the DLL opens it in the 32-bit registry view (KEY_WOW64_32KEY), which leads past the "
       L"scratch keys that "
       L"stand for the root keys; the capture refused the call");
  return true;
}

LONG WINAPI GuardedOverride(HKEY root, HKEY) {
  Note(
      RootText(root) +
      L": the DLL calls RegOverridePredefKey, which would give the root key back the machine's own "
      L"registry (or another key) for its writes; the capture refused the call");
  return ERROR_ACCESS_DENIED;
}

LONG WINAPI GuardedCreateW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR type, DWORD options,
                           REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                           LPDWORD disposition) {
  if (IsRefusedView(key, subkey ? subkey : L"", access)) return ERROR_ACCESS_DENIED;
  return RegCreateKeyExW(key, subkey, reserved, type, options, access, security, result,
                         disposition);
}

LONG WINAPI GuardedCreateA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR type, DWORD options,
                           REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                           LPDWORD disposition) {
  if (IsRefusedView(key, Widen(subkey), access)) return ERROR_ACCESS_DENIED;
  return RegCreateKeyExA(key, subkey, reserved, type, options, access, security, result,
                         disposition);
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

void WatchTypeLib(ITypeLib* library) {
  if (!library || !g_state || !g_state->watcher) return;
  const CExclusiveLock hold(g_state->watchLock);
  g_state->watcher(library, g_state->context);
}

HRESULT WINAPI GuardedRegisterTypeLib(ITypeLib* library, LPOLESTR path, LPOLESTR helpFolder) {
  WatchTypeLib(library);
  return RegisterTypeLib(library, path, helpFolder);
}

// The headers do not declare it: it is bound from oleaut32, which this program imports.
HRESULT WINAPI GuardedRegisterTypeLibForUser(ITypeLib* library, LPOLESTR path,
                                             LPOLESTR helpFolder) {
  WatchTypeLib(library);
  const auto registerForUser = reinterpret_cast<RegisterLibraryFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"oleaut32.dll"), "RegisterTypeLibForUser")));
  return registerForUser ? registerForUser(library, path, helpFolder)
                         : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

// Loading may register the library too: it is read once without registering
// and watched first.
void WatchTypeLibFile(LPCOLESTR path) {
  ITypeLib* library = nullptr;
  if (SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, &library)) && library) {
    WatchTypeLib(library);
    library->Release();
  }
}

HRESULT WINAPI GuardedLoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** library) {
  if (kind != REGKIND_NONE) WatchTypeLibFile(path);
  return LoadTypeLibEx(path, kind, library);
}

HRESULT WINAPI GuardedLoadTypeLib(LPCOLESTR path, ITypeLib** library) {
  WatchTypeLibFile(path);
  return LoadTypeLib(path, library);
}

// Calls refused whatever their arguments: the native registry functions
// (they name keys by full paths, past every redirection) and the ways to
// start a program (its process has the machine's own registry). The stub
// takes no arguments, which the platform's calling convention allows: the
// caller's arguments are left where they are, and its stack is its own.
struct Refused {
  const char* name;
  ULONG_PTR result;  // what the caller reads as "access denied"
  const wchar_t* what;
};

constexpr ULONG_PTR kNativeDenied = static_cast<ULONG>(0xC0000022);  // STATUS_ACCESS_DENIED
constexpr wchar_t kNative[] =
    L"the DLL calls ntdll's native registry functions, which name keys by their full paths, past "
    L"the scratch keys "
    L"that stand for the root keys; the capture refused the call";
constexpr wchar_t kProgram[] =
    L"the DLL starts a program, whose process writes to the machine's own registry; the capture "
    L"refused the call";

const Refused kRefused[] = {
    {"NtCreateKey", kNativeDenied, kNative},
    {"ZwCreateKey", kNativeDenied, kNative},
    {"NtCreateKeyTransacted", kNativeDenied, kNative},
    {"NtOpenKey", kNativeDenied, kNative},
    {"ZwOpenKey", kNativeDenied, kNative},
    {"NtOpenKeyEx", kNativeDenied, kNative},
    {"ZwOpenKeyEx", kNativeDenied, kNative},
    {"NtOpenKeyTransacted", kNativeDenied, kNative},
    {"NtSetValueKey", kNativeDenied, kNative},
    {"ZwSetValueKey", kNativeDenied, kNative},
    {"NtDeleteKey", kNativeDenied, kNative},
    {"ZwDeleteKey", kNativeDenied, kNative},
    {"NtDeleteValueKey", kNativeDenied, kNative},
    {"ZwDeleteValueKey", kNativeDenied, kNative},
    {"NtRenameKey", kNativeDenied, kNative},
    {"ZwRenameKey", kNativeDenied, kNative},
    {"NtSetInformationKey", kNativeDenied, kNative},
    {"ZwSetInformationKey", kNativeDenied, kNative},
    {"NtLoadKey", kNativeDenied, kNative},
    {"NtLoadKey2", kNativeDenied, kNative},
    {"NtLoadKeyEx", kNativeDenied, kNative},
    {"NtRestoreKey", kNativeDenied, kNative},
    {"NtReplaceKey", kNativeDenied, kNative},
    {"RtlWriteRegistryValue", kNativeDenied, kNative},
    {"RtlDeleteRegistryValue", kNativeDenied, kNative},
    {"RtlCreateRegistryKey", kNativeDenied, kNative},
    {"CreateProcessA", FALSE, kProgram},
    {"CreateProcessW", FALSE, kProgram},
    {"CreateProcessAsUserA", FALSE, kProgram},
    {"CreateProcessAsUserW", FALSE, kProgram},
    {"CreateProcessWithLogonW", FALSE, kProgram},
    {"CreateProcessWithTokenW", FALSE, kProgram},
    {"WinExec", ERROR_ACCESS_DENIED, kProgram},
    {"ShellExecuteA", SE_ERR_ACCESSDENIED, kProgram},
    {"ShellExecuteW", SE_ERR_ACCESSDENIED, kProgram},
    {"ShellExecuteExA", FALSE, kProgram},
    {"ShellExecuteExW", FALSE, kProgram},
};
constexpr size_t kRefusedCount = sizeof(kRefused) / sizeof(kRefused[0]);

template <size_t Index>
ULONG_PTR WINAPI Refuse() {
  Note(Widen(kRefused[Index].name) + L": " + kRefused[Index].what);
  SetLastError(ERROR_ACCESS_DENIED);
  return kRefused[Index].result;
}

template <size_t... Index>
constexpr auto MakeRefusals(std::index_sequence<Index...>) {
  return std::array<RefusalFunction, sizeof...(Index)>{&Refuse<Index>...};
}
const auto kRefusals = MakeRefusals(std::make_index_sequence<kRefusedCount>());

FARPROC WINAPI GuardedProcAddress(HMODULE module, LPCSTR name);

struct Replacement {
  const char* name;
  void* function;
};

const Replacement kReplacements[] = {
    {"RegOverridePredefKey",
     reinterpret_cast<void*>(static_cast<OverrideFunction>(GuardedOverride))},
    {"RegCreateKeyExW", reinterpret_cast<void*>(static_cast<CreateWFunction>(GuardedCreateW))},
    {"RegCreateKeyExA", reinterpret_cast<void*>(static_cast<CreateAFunction>(GuardedCreateA))},
    {"RegOpenKeyExW", reinterpret_cast<void*>(static_cast<OpenWFunction>(GuardedOpenW))},
    {"RegOpenKeyExA", reinterpret_cast<void*>(static_cast<OpenAFunction>(GuardedOpenA))},
    {"RegDeleteKeyExW", reinterpret_cast<void*>(static_cast<DeleteWFunction>(GuardedDeleteW))},
    {"RegDeleteKeyExA", reinterpret_cast<void*>(static_cast<DeleteAFunction>(GuardedDeleteA))},
    {"RegisterTypeLib",
     reinterpret_cast<void*>(static_cast<RegisterLibraryFunction>(GuardedRegisterTypeLib))},
    {"RegisterTypeLibForUser",
     reinterpret_cast<void*>(static_cast<RegisterLibraryFunction>(GuardedRegisterTypeLibForUser))},
    {"LoadTypeLibEx",
     reinterpret_cast<void*>(static_cast<LoadLibraryExFunction>(GuardedLoadTypeLibEx))},
    {"LoadTypeLib", reinterpret_cast<void*>(static_cast<LoadLibraryFunction>(GuardedLoadTypeLib))},
    {"GetProcAddress",
     reinterpret_cast<void*>(static_cast<ProcAddressFunction>(GuardedProcAddress))},
};

void* ReplacementFor(const char* name) {
  for (const Replacement& replacement : kReplacements) {
    if (std::strcmp(replacement.name, name) == 0) return replacement.function;
  }
  for (size_t index = 0; index < kRefusedCount; ++index) {
    if (std::strcmp(kRefused[index].name, name) == 0)
      return reinterpret_cast<void*>(kRefusals[index]);
  }
  return nullptr;
}

// The functions a module binds late come through GetProcAddress: it gives
// the guarded ones in their place.
FARPROC WINAPI GuardedProcAddress(HMODULE module, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) {
    if (void* replacement = ReplacementFor(name)) return reinterpret_cast<FARPROC>(replacement);
  }
  return GetProcAddress(module, name);
}

template <class Type>
Type* At(const void* module, DWORD offset) {
  return reinterpret_cast<Type*>(const_cast<BYTE*>(static_cast<const BYTE*>(module)) + offset);
}

const IMAGE_NT_HEADERS* HeadersOf(const void* module) {
  const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(module);
  if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* headers = At<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
  return headers->Signature == IMAGE_NT_SIGNATURE ? headers : nullptr;
}

// The name an export of the module has for this ordinal; null when it has none.
const char* ExportName(HMODULE module, WORD ordinal) {
  const IMAGE_NT_HEADERS* headers = HeadersOf(module);
  if (!headers) return nullptr;
  const IMAGE_DATA_DIRECTORY& exports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (exports.VirtualAddress == 0) return nullptr;
  const auto* directory = At<IMAGE_EXPORT_DIRECTORY>(module, exports.VirtualAddress);
  const DWORD* names = At<DWORD>(module, directory->AddressOfNames);
  const WORD* ordinals = At<WORD>(module, directory->AddressOfNameOrdinals);
  for (DWORD index = 0; index < directory->NumberOfNames; ++index) {
    if (ordinals[index] + directory->Base == ordinal) return At<const char>(module, names[index]);
  }
  return nullptr;
}

// The name an import goes by, also one imported by its ordinal.
const char* ImportName(const void* module, const IMAGE_IMPORT_DESCRIPTOR& descriptor,
                       const IMAGE_THUNK_DATA& name) {
  if (IMAGE_SNAP_BY_ORDINAL(name.u1.Ordinal)) {
    const HMODULE exporter = GetModuleHandleA(At<const char>(module, descriptor.Name));
    return exporter ? ExportName(exporter, static_cast<WORD>(IMAGE_ORDINAL(name.u1.Ordinal)))
                    : nullptr;
  }
  return reinterpret_cast<const char*>(
      At<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(name.u1.AddressOfData))->Name);
}

void SetSlot(void** slot, void* function) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) return;
  *slot = function;
  VirtualProtect(slot, sizeof(void*), protection, &protection);
}

// Points the module's imports of guarded functions at the guard's own.
std::vector<Patch> PatchImports(const void* module) {
  std::vector<Patch> patches;
  const IMAGE_NT_HEADERS* headers = HeadersOf(module);
  if (!headers) return patches;
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return patches;
  for (auto* descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
       descriptor->Name; ++descriptor) {
    if (!descriptor->OriginalFirstThunk) continue;  // no names to go by
    auto* names = At<IMAGE_THUNK_DATA>(module, descriptor->OriginalFirstThunk);
    auto* slots = At<IMAGE_THUNK_DATA>(module, descriptor->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      const char* name = ImportName(module, *descriptor, *names);
      void* replacement = name ? ReplacementFor(name) : nullptr;
      if (!replacement) continue;
      void** slot = reinterpret_cast<void**>(&slots->u1.Function);
      patches.push_back({slot, *slot});
      SetSlot(slot, replacement);
    }
  }
  return patches;
}

std::wstring TextOf(const UNICODE_STRING* text) {
  return text && text->Buffer ? std::wstring(text->Buffer, text->Length / sizeof(wchar_t))
                              : std::wstring();
}

bool IsInFolder(const std::wstring& path, const std::wstring& folder) {
  return !folder.empty() && path.size() > folder.size() &&
         CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

VOID CALLBACK NoteLoad(ULONG reason, const LoadNotice* notice, void*) {
  if (!g_state || !notice) return;
  try {
    const CExclusiveLock hold(g_state->lock);
    std::vector<GuardedModule>& modules = g_state->modules;
    if (reason != kNoticeLoaded) {
      for (auto module = modules.begin(); module != modules.end(); ++module) {
        if (module->base == notice->base) {
          modules.erase(module);
          break;
        }
      }
      return;
    }
    const std::wstring path = TextOf(notice->fullName);
    if (IsInFolder(path, g_state->systemFolder)) return;
    modules.push_back(
        {static_cast<BYTE*>(notice->base), notice->imageSize, path, PatchImports(notice->base)});
  } catch (...) {
    // Out of memory: what was patched stays patched until the module goes.
  }
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT units = GetSystemDirectoryW(folder, MAX_PATH);
  if (units == 0 || units >= MAX_PATH) return std::wstring();
  std::wstring text(folder, units);
  if (text.back() != L'\\') text += L'\\';
  return text;
}

template <class Function>
Function NtdllFunction(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

}  // namespace

CCaptureGuard::CCaptureGuard(TypeLibWatcher watcher, void* context) noexcept {
  static GuardState s_state;
  s_state.refusals.clear();
  s_state.modules.clear();
  s_state.watcher = watcher;
  s_state.context = context;
  try {
    s_state.systemFolder = SystemFolder();
  } catch (...) {
    s_state.systemFolder.clear();
  }
  g_state = &s_state;
  const auto registerNotice = NtdllFunction<RegisterNoticeFunction>("LdrRegisterDllNotification");
  if (!registerNotice || registerNotice(0, NoteLoad, nullptr, &m_cookie) != 0) m_cookie = nullptr;
}

CCaptureGuard::~CCaptureGuard() {
  if (m_cookie) NtdllFunction<UnregisterNoticeFunction>("LdrUnregisterDllNotification")(m_cookie);
  {
    const CExclusiveLock hold(g_state->lock);
    for (const GuardedModule& module : g_state->modules) {
      for (const Patch& patch : module.patches) SetSlot(patch.slot, patch.original);
    }
    g_state->modules.clear();
  }
  g_state = nullptr;
}

std::vector<std::wstring> CCaptureGuard::refusals() const {
  const CExclusiveLock hold(g_state->lock);
  return g_state->refusals;
}

std::vector<std::wstring> CCaptureGuard::loadedModules() const {
  const CExclusiveLock hold(g_state->lock);
  std::vector<std::wstring> paths;
  for (const GuardedModule& module : g_state->modules) paths.push_back(module.path);
  return paths;
}
