#include "RegistryCapture.h"

#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <memory>

#include "CaptureGuard.h"
#include "ScratchRoots.h"
#include "ScriptLocator.h"
#include "ScriptTreeText.h"
#include "base/AttributeLease.h"
#include "base/ComRef.h"
#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"
#include "tools/common/ComApartment.h"
#include "tools/common/ModulePath.h"

namespace {

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

// The real registry at one place that a type library registration may write.
struct WatchedKey {
  std::wstring parent;   // below HKCR: TypeLib, Wow6432Node\Interface, ...
  std::wstring name;     // {GUID}
  CUniqueKey parentKey;  // opened before the roots are redirected, when it exists
  bool existedBefore = false;
  RegistryNode before;
  bool existsAfterRegistering = false;
  RegistryNode afterRegistering;
  bool isWrittenDuringCapture = false;  // a key below it changed during the capture
};

std::wstring GuidText(const GUID& id) {
  wchar_t text[40] = {};
  StringFromGUID2(id, text, 40);
  return text;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) return path;
  std::wstring full(units, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), units, &full[0], nullptr);
  full.resize(written < units ? written : 0);
  return full.empty() ? path : full;
}

BOOL CALLBACK CollectTypeLibNames(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  if (IS_INTRESOURCE(name)) {
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  }
  return TRUE;
}

// The LIBID and interface IIDs of one type library.
void CollectTypeLibIds(ITypeLib* library, std::vector<std::wstring>& libraries, std::vector<std::wstring>& interfaces) {
  CLibraryAttributes libraryAttributes(library);
  if (SUCCEEDED(library->GetLibAttr(libraryAttributes.put()))) {
    libraries.push_back(GuidText(libraryAttributes->guid));
  }
  for (UINT index = 0; index < library->GetTypeInfoCount(); ++index) {
    TYPEKIND kind = TKIND_MAX;
    if (FAILED(library->GetTypeInfoType(index, &kind))) continue;
    if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) continue;
    ComRef<ITypeInfo> info;
    if (FAILED(library->GetTypeInfo(index, info.put())) || !info) continue;
    CTypeAttributes attributes(info.get());
    if (SUCCEEDED(info->GetTypeAttr(attributes.put()))) interfaces.push_back(GuidText(attributes->guid));
  }
}

// The LIBIDs and interface IIDs of the type libraries the DLL carries.
void FindTypeLibIds(HMODULE module, const std::wstring& path, std::vector<std::wstring>& libraries,
                    std::vector<std::wstring>& interfaces) {
  std::vector<WORD> resources;
  EnumResourceNamesW(module, L"TYPELIB", CollectTypeLibNames, reinterpret_cast<LONG_PTR>(&resources));
  for (WORD resource : resources) {
    const std::wstring source = resource == 1 ? path : path + L"\\" + std::to_wstring(resource);
    ComRef<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(source.c_str(), REGKIND_NONE, library.put())) || !library) continue;
    CollectTypeLibIds(library.get(), libraries, interfaces);
  }
}

FILETIME Now() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return now;
}

// Whether the key or one below it was written at or after since.
bool IsWrittenSince(HKEY key, const FILETIME& since) {
  FILETIME written = {};
  DWORD children = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &children, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &written) != ERROR_SUCCESS) {
    return false;
  }
  if (CompareFileTime(&written, &since) >= 0) return true;
  for (DWORD index = 0; index < children; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    CUniqueKey owner(child);
    if (IsWrittenSince(child, since)) return true;
  }
  return false;
}

// Reads parent\name; false when it does not exist.
bool ReadKey(HKEY parent, const std::wstring& name, RegistryNode& tree, const FILETIME* since = nullptr,
             bool* isWritten = nullptr) {
  HKEY key = nullptr;
  if (!parent || RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  CUniqueKey owner(key);
  tree = ReadRegistryTree(key);
  tree.name = name;
  if (since && isWritten) *isWritten = IsWrittenSince(key, *since);
  return true;
}

CUniqueKey OpenClassesKey(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return CUniqueKey();
  }
  return CUniqueKey(key);
}

// Writes the tree's values and keys below parent\tree.name.
LONG WriteTree(HKEY parent, const RegistryNode& tree) {
  HKEY key = nullptr;
  LONG code = RegCreateKeyExW(parent, tree.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
  if (code != ERROR_SUCCESS) return code;
  CUniqueKey owner(key);
  for (const RegistryValue& value : tree.values) {
    code = RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                          value.data.data(), static_cast<DWORD>(value.data.size()));
    if (code != ERROR_SUCCESS) return code;
  }
  for (const RegistryNode& child : tree.children) {
    code = WriteTree(key, child);
    if (code != ERROR_SUCCESS) return code;
  }
  return ERROR_SUCCESS;
}

std::wstring CodeText(LONG code) { return DescribeHresult(HRESULT_FROM_WIN32(code)); }

// Leaves the real key as it was before the capture and says what that took.
// isChanged: the capture changed a key that was there before.
std::wstring SettleWatchedKey(WatchedKey& watched, bool& isChanged) {
  CUniqueKey parent = watched.parentKey ? std::move(watched.parentKey) : OpenClassesKey(watched.parent);
  RegistryNode now;
  const bool existsNow = ReadKey(parent.get(), watched.name, now);
  isChanged = watched.existedBefore && !(existsNow && IsSameTree(now, watched.before));
  if (!watched.existedBefore) {
    if (!existsNow) return L"made by the capture; the DLL's unregistration removed it again";
    const LONG code = RegDeleteTreeW(parent.get(), watched.name.c_str());
    const LONG last = code == ERROR_SUCCESS ? RegDeleteKeyW(parent.get(), watched.name.c_str()) : code;
    if (last != ERROR_SUCCESS && last != ERROR_FILE_NOT_FOUND) {
      return L"made by the capture and left there: cannot delete it: " + CodeText(last);
    }
    return L"made by the capture; deleted again";
  }
  if (existsNow && IsSameTree(now, watched.before)) return L"was there before; left as it was";
  if (existsNow) RegDeleteTreeW(parent.get(), watched.name.c_str());
  const LONG code = parent ? WriteTree(parent.get(), watched.before) : ERROR_FILE_NOT_FOUND;
  const std::wstring change = existsNow ? L"was there before and changed" : L"was there before and the DLL's unregistration removed it";
  if (code != ERROR_SUCCESS) return change + L": cannot put it back: " + CodeText(code);
  return change + L"; put back as it was";
}

// Leaves each watched key as it was before the capture; what was written there, and what became of it.
std::vector<OutsideWrite> SettleWatchedKeys(std::vector<WatchedKey>& watched) {
  std::vector<OutsideWrite> outside;
  for (WatchedKey& key : watched) {
    const bool isWritten = key.existsAfterRegistering &&
                           (!key.existedBefore || key.isWrittenDuringCapture || !IsSameTree(key.before, key.afterRegistering));
    bool isChanged = false;
    const std::wstring fate = SettleWatchedKey(key, isChanged);
    if (!isWritten && !isChanged) continue;
    OutsideWrite write;
    write.path = key.parent + L"\\" + key.name;
    write.tree = key.afterRegistering;
    write.fate = fate;
    outside.push_back(std::move(write));
  }
  return outside;
}

// The parents below HKCR that a type library registration writes, in both views.
constexpr std::pair<const wchar_t*, bool> kWatchedParents[] = {
    {L"TypeLib", true}, {L"Interface", false}, {L"Wow6432Node\\TypeLib", true}, {L"Wow6432Node\\Interface", false}};

// Adds the keys of these ids that are not watched yet, read as they are now
// through the real parents (opened before the roots were redirected).
void WatchIds(std::vector<WatchedKey>& watched, const CUniqueKey (&parents)[4],
              const std::vector<std::wstring>& libraries, const std::vector<std::wstring>& interfaces) {
  for (size_t index = 0; index < 4; ++index) {
    const std::wstring parent = kWatchedParents[index].first;
    for (const std::wstring& id : kWatchedParents[index].second ? libraries : interfaces) {
      const bool isWatched = std::any_of(watched.begin(), watched.end(), [&](const WatchedKey& key) {
        return key.parent == parent && lstrcmpiW(key.name.c_str(), id.c_str()) == 0;
      });
      if (isWatched) continue;
      WatchedKey key;
      key.parent = parent;
      key.name = id;
      if (parents[index] &&
          RegOpenKeyExW(parents[index].get(), L"", 0, KEY_READ | KEY_WRITE, key.parentKey.put()) != ERROR_SUCCESS) {
        RegOpenKeyExW(parents[index].get(), L"", 0, KEY_READ, key.parentKey.put());
      }
      key.existedBefore = ReadKey(key.parentKey.get(), key.name, key.before);
      watched.push_back(std::move(key));
    }
  }
}

std::vector<WatchedKey> WatchTypeLibKeys(HMODULE module, const std::wstring& path) {
  std::vector<std::wstring> libraries, interfaces;
  FindTypeLibIds(module, path, libraries, interfaces);
  CUniqueKey parents[4];
  for (size_t index = 0; index < 4; ++index) parents[index] = OpenClassesKey(kWatchedParents[index].first);
  std::vector<WatchedKey> watched;
  WatchIds(watched, parents, libraries, interfaces);
  return watched;
}

// The type libraries the DLL registers from files of their own: the capture
// learns their ids only when the DLL hands them to the platform.
struct LateWatch {
  std::vector<WatchedKey>* watched;
  CUniqueKey parents[4];
};

void WatchRegisteredTypeLib(ITypeLib* library, void* context) {
  auto* late = static_cast<LateWatch*>(context);
  try {
    std::vector<std::wstring> libraries, interfaces;
    CollectTypeLibIds(library, libraries, interfaces);
    WatchIds(*late->watched, late->parents, libraries, interfaces);
  } catch (...) {
    // Out of memory: the keys go unwatched; the registration is the DLL's.
  }
}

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


// The real root that a scratch root's short name stands for.
HKEY RealRoot(const std::wstring& name) {
  if (name == L"HKCR") return HKEY_CLASSES_ROOT;
  if (name == L"HKCU") return HKEY_CURRENT_USER;
  if (name == L"HKLM") return HKEY_LOCAL_MACHINE;
  if (name == L"HKU") return HKEY_USERS;
  if (name == L"HKCC") return HKEY_CURRENT_CONFIG;
  return nullptr;
}

const RegistryValue* FindValue(const RegistryNode& node, const std::wstring& name) {
  for (const RegistryValue& value : node.values) {
    if (lstrcmpiW(value.name.c_str(), name.c_str()) == 0) return &value;
  }
  return nullptr;
}

RegistryNode* FindChild(RegistryNode& node, const std::wstring& name) {
  for (RegistryNode& child : node.children) {
    if (lstrcmpiW(child.name.c_str(), name.c_str()) == 0) return &child;
  }
  return nullptr;
}

// Whether everything in the real key is something registering writes there;
// it stops at the first value or key that is not.
bool HoldsOnlyWritten(HKEY key, RegistryNode written) {
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD units = 16384;
    const LONG code = RegEnumValueW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_NO_MORE_ITEMS) break;
    if (code != ERROR_SUCCESS || !FindValue(written, std::wstring(name, units))) return false;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD units = 256;
    const LONG code = RegEnumKeyExW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_NO_MORE_ITEMS) break;
    const RegistryNode* child = code == ERROR_SUCCESS ? FindChild(written, std::wstring(name, units)) : nullptr;
    CUniqueKey opened;
    if (!child || RegOpenKeyExW(key, name, 0, KEY_READ, opened.put()) != ERROR_SUCCESS ||
        !HoldsOnlyWritten(opened.get(), *child)) {
      return false;
    }
  }
  return true;
}

// Keeps every key of the removal that the machine's own registry holds with
// more in it than registering wrote: such a key is not the DLL's to delete
// whole (an empty parent that the DLL tidies away in the empty scratch is
// full on a machine); what registering wrote below it goes instead.
void ConfineRemoval(HKEY real, const RegistryNode& written, RegistryNode& removed) {
  for (RegistryNode& child : removed.children) {
    const RegistryNode* wrote = nullptr;
    for (const RegistryNode& candidate : written.children) {
      if (lstrcmpiW(candidate.name.c_str(), child.name.c_str()) == 0) wrote = &candidate;
    }
    if (!wrote) continue;
    CUniqueKey opened;
    if (!real || RegOpenKeyExW(real, child.name.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS) continue;
    if (!child.stays && HoldsOnlyWritten(opened.get(), *wrote)) continue;
    if (!child.stays) {
      const std::wstring name = child.name;
      child = *wrote;
      child.name = name;
      child.stays = true;
    }
    ConfineRemoval(opened.get(), *wrote, child);
  }
}

// A probe key in each scratch root tells after a call into the DLL whether
// the root still leads into the scratch.
constexpr wchar_t kProbeName[] = L"BrevonRegscript probe {6A0E0F7B-2C51-4E0B-9D3E-44C7A1F7B1E2}";

void PlaceProbes(const CScratchRoots& scratch) {
  for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
    if (!RealRoot(scratch.At(index).name)) continue;
    CUniqueKey probe;
    RegCreateKeyExW(scratch.At(index).scratch.get(), kProbeName, 0, nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr,
                    probe.put(), nullptr);
  }
}

// Takes the probes away again; the roots that no longer lead to theirs, one line each.
std::vector<std::wstring> CollectProbes(const CScratchRoots& scratch, const char* call) {
  std::vector<std::wstring> escapes;
  for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
    const ScratchRoot& root = scratch.At(index);
    if (!RealRoot(root.name)) continue;
    CUniqueKey probe;
    if (RegOpenKeyExW(root.predefined, kProbeName, 0, KEY_READ, probe.put()) != ERROR_SUCCESS) {
      escapes.push_back(std::wstring(root.name) + L": after " + std::wstring(call, call + lstrlenA(call)) +
                        L" the root key no longer leads to the scratch key that stood for it: the DLL's writes "
                        L"may have gone to the machine's own registry");
    }
    RegDeleteKeyW(root.scratch.get(), kProbeName);
  }
  return escapes;
}

std::wstring JoinLines(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const std::wstring& line : lines) text += (text.empty() ? L"" : L"\n  ") + line;
  return text;
}

ULONGLONG FileBytes(HANDLE file) {
  LARGE_INTEGER size = {};
  return GetFileSizeEx(file, &size) ? static_cast<ULONGLONG>(size.QuadPart) : 0;
}

bool ReadAt(HANDLE file, ULONGLONG offset, void* bytes, DWORD count) {
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, bytes, count, &read, nullptr) &&
         read == count;
}

constexpr WORD kOwnMachine =
#if defined(__aarch64__) || defined(_M_ARM64)
    IMAGE_FILE_MACHINE_ARM64;
#else
    IMAGE_FILE_MACHINE_AMD64;
#endif

std::wstring MachineText(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64: return L"a 64-bit (x64)";
    case IMAGE_FILE_MACHINE_ARM64: return L"an ARM64";
    case IMAGE_FILE_MACHINE_I386: return L"a 32-bit (x86)";
    case IMAGE_FILE_MACHINE_ARMNT: return L"a 32-bit ARM";
    default: {
      wchar_t text[32];
      swprintf(text, 32, L"a machine 0x%04X", machine);
      return text;
    }
  }
}

}  // namespace

struct COutsideWatch::State {
  std::vector<WatchedKey> keys;
  FILETIME start = {};
};

COutsideWatch::COutsideWatch() = default;
COutsideWatch::~COutsideWatch() = default;

void COutsideWatch::Start(const std::wstring& dll) {
  m_state = std::make_unique<State>();
  const std::wstring path = FullPath(dll);
  // As data: none of the DLL's code runs here.
  const CUniqueModule module(
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return;
  m_state->keys = WatchTypeLibKeys(module.get(), path);
  m_state->start = Now();
}

std::vector<OutsideWrite> COutsideWatch::Settle() {
  if (!m_state) return {};
  for (WatchedKey& key : m_state->keys) {
    key.existsAfterRegistering =
        ReadKey(key.parentKey.get(), key.name, key.afterRegistering, &m_state->start, &key.isWrittenDuringCapture);
  }
  return SettleWatchedKeys(m_state->keys);
}

std::wstring DescribeUnloadableImage(const std::wstring& path) {
  CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::wstring();
  const ULONGLONG size = FileBytes(file.get());
  IMAGE_DOS_HEADER dos = {};
  if (!ReadAt(file.get(), 0, &dos, sizeof(dos))) {
    return size >= 2 && ReadAt(file.get(), 0, &dos.e_magic, 2) && dos.e_magic == IMAGE_DOS_SIGNATURE
               ? L"it is truncated: the file ends inside its MZ header (" + std::to_wstring(size) + L" bytes)"
               : L"it is not a program file: it does not start with an MZ header";
  }
  if (dos.e_magic != IMAGE_DOS_SIGNATURE) return L"it is not a program file: it does not start with an MZ header";
  DWORD signature = 0;
  IMAGE_FILE_HEADER header = {};
  const ULONGLONG at = static_cast<ULONGLONG>(static_cast<DWORD>(dos.e_lfanew));
  if (!ReadAt(file.get(), at, &signature, sizeof(signature)) || !ReadAt(file.get(), at + 4, &header, sizeof(header))) {
    return L"it is truncated: the file (" + std::to_wstring(size) + L" bytes) ends before its PE header";
  }
  if (signature != IMAGE_NT_SIGNATURE) return L"it is not a Windows DLL: an MZ file without a PE header (a DOS program?)";
  if (header.Machine != kOwnMachine) {
    return L"it is " + MachineText(header.Machine) + L" image; capture loads " + MachineText(kOwnMachine).substr(MachineText(kOwnMachine).find(L' ') + 1) +
           L" DLLs only, as the process it runs in";
  }
  if (!(header.Characteristics & IMAGE_FILE_DLL)) return L"it is a program (EXE), not a DLL";
  const ULONGLONG sections = at + 4 + sizeof(header) + header.SizeOfOptionalHeader;
  ULONGLONG needed = sections + static_cast<ULONGLONG>(header.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
  for (WORD index = 0; index < header.NumberOfSections; ++index) {
    IMAGE_SECTION_HEADER section = {};
    if (!ReadAt(file.get(), sections + index * sizeof(section), &section, sizeof(section))) break;
    if (section.SizeOfRawData) needed = std::max<ULONGLONG>(needed, ULONGLONG(section.PointerToRawData) + section.SizeOfRawData);
  }
  if (needed > size) {
    return L"it is truncated: its headers and sections take " + std::to_wstring(needed) + L" bytes, the file has " +
           std::to_wstring(size);
  }
  return std::wstring();
}

namespace {

// How long the scratch must stay as DllRegisterServer left it before the
// capture reads it as the DLL's registration: a thread the DLL left running
// shows in that time.
constexpr DWORD kQuietMs = 50;

std::vector<RegistryNode> ReadScratch(const CScratchRoots& scratch) {
  std::vector<RegistryNode> trees;
  for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
    trees.push_back(ReadRegistryTree(scratch.At(index).scratch.get()));
  }
  return trees;
}

const RegistryNode* FindNamed(const std::vector<RegistryNode>& nodes, const std::wstring& name) {
  for (const RegistryNode& node : nodes) {
    if (lstrcmpiW(node.name.c_str(), name.c_str()) == 0) return &node;
  }
  return nullptr;
}

// The keys that differ between two trees (values changed, keys made or
// deleted), by path, the topmost of a subtree made or deleted whole.
void CollectChangedKeys(const RegistryNode* before, const RegistryNode* after, const std::wstring& path,
                        std::vector<std::wstring>& changed) {
  if (!before || !after) {
    changed.push_back(path + (before ? L" (deleted)" : L" (made)"));
    return;
  }
  if (before->values.size() != after->values.size() ||
      !std::equal(before->values.begin(), before->values.end(), after->values.begin(),
                  [](const RegistryValue& left, const RegistryValue& right) {
                    return left.name == right.name && left.type == right.type && left.data == right.data;
                  })) {
    changed.push_back(path + L" (its values)");
  }
  for (const RegistryNode& child : before->children) {
    const RegistryNode* now = FindNamed(after->children, child.name);
    if (!now || !IsSameTree(child, *now)) CollectChangedKeys(&child, now, path + L"\\" + child.name, changed);
  }
  for (const RegistryNode& child : after->children) {
    if (!FindNamed(before->children, child.name)) CollectChangedKeys(nullptr, &child, path + L"\\" + child.name, changed);
  }
}

std::vector<std::wstring> ChangedScratchKeys(const CScratchRoots& scratch, const std::vector<RegistryNode>& before,
                                             const std::vector<RegistryNode>& after) {
  std::vector<std::wstring> changed;
  for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
    if (IsSameTree(before[index], after[index])) continue;
    RegistryNode left = before[index], right = after[index];
    left.name = right.name = scratch.At(index).name;
    CollectChangedKeys(&left, &right, scratch.At(index).name, changed);
  }
  return changed;
}

}  // namespace

HRESULT CaptureRegistration(const std::wstring& dll, RegistryCapture& capture, std::wstring& failure,
                            CaptureAnnouncer announce) {
  capture = RegistryCapture();
  const std::wstring path = FullPath(dll);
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
  std::vector<WatchedKey> watched;
  LateWatch late;
  late.watched = &watched;
  {
    const CUniqueModule data(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (data) watched = WatchTypeLibKeys(data.get(), path);
  }
  for (size_t index = 0; index < 4; ++index) late.parents[index] = OpenClassesKey(kWatchedParents[index].first);
  const FILETIME start = Now();

  HRESULT result = S_OK;
  std::vector<std::wstring> escapes;
  {
    CScratchRoots scratch;
    result = scratch.Create();
    if (FAILED(result)) {
      failure = L"cannot make the scratch registry: " + DescribeHresult(result);
      return result;
    }
    // From here to the end of the block the DLL's code runs, its DllMain
    // included, inside the scratch and under the guard.
    const CCaptureGuard guard(WatchRegisteredTypeLib, &late);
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
    std::vector<RegistryNode> written = ReadScratch(scratch);
    // Code of the DLL's that goes on writing keeps the roots redirected, and
    // the DLL loaded, until this process ends.
    bool isStillWriting = false;
    if (module) {
      Sleep(kQuietMs);
      for (const std::wstring& key : ChangedScratchKeys(scratch, written, ReadScratch(scratch))) {
        escapes.push_back(key + L": written after DllRegisterServer returned (by a thread the DLL left running?): "
                                L"what the DLL registers is not settled");
        isStillWriting = true;
      }
    }
    for (WatchedKey& key : watched) {
      key.existsAfterRegistering =
          ReadKey(key.parentKey.get(), key.name, key.afterRegistering, &start, &key.isWrittenDuringCapture);
    }
    if (module && SUCCEEDED(result) && escapes.empty() && guard.refusals().empty()) {
      PlaceProbes(scratch);
      const HRESULT unregistered =
          CallEntry(module, "DllUnregisterServer", capture.unregisterFailure, announce);
      const std::vector<std::wstring> more = CollectProbes(scratch, "DllUnregisterServer");
      escapes.insert(escapes.end(), more.begin(), more.end());
      for (size_t index = 0; index < CScratchRoots::kRootCount; ++index) {
        const RegistryNode left = ReadRegistryTree(scratch.At(index).scratch.get());
        if (written[index].IsEmpty()) continue;
        CapturedRoot root;
        root.name = scratch.At(index).name;
        root.written = written[index];
        if (SUCCEEDED(unregistered)) root.removed = RemovedPart(written[index], left);
        capture.roots.push_back(std::move(root));
      }
    }
    if (module && !isStillWriting) {
      // Unloaded while the roots still lead into the scratch: what its
      // DllMain writes then stays there, and is named.
      const std::vector<RegistryNode> loadedState = ReadScratch(scratch);
      PlaceProbes(scratch);
      if (announce) announce("DllMain");
      FreeLibrary(module);
      const std::vector<std::wstring> more = CollectProbes(scratch, "unloading (its DllMain)");
      escapes.insert(escapes.end(), more.begin(), more.end());
      for (const std::wstring& key : ChangedScratchKeys(scratch, loadedState, ReadScratch(scratch))) {
        escapes.push_back(key + L": written as the DLL was unloaded (in its DllMain)");
      }
    }
    // Code of the DLL's that stays loaded (the DLL itself, pinned, or a
    // module it loaded) could go on writing once the roots are the machine's
    // own again: they stay redirected until this process ends.
    const std::vector<std::wstring> stays = isStillWriting ? std::vector<std::wstring>() : guard.loadedModules();
    for (const std::wstring& left : stays) {
      escapes.push_back(left + L": stays loaded after the DLL was unloaded, so its code could write to the machine's "
                               L"registry once the capture gave the root keys back; the capture's process kept them "
                               L"redirected until it ended");
    }
    if (isStillWriting || !stays.empty()) scratch.Keep();
    // The guard's refusals come first: the DLL's own failure is often their result.
    const std::vector<std::wstring> refused = guard.refusals();
    escapes.insert(escapes.begin(), refused.begin(), refused.end());
  }
  capture.outside = SettleWatchedKeys(watched);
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
