#include "Doctor.h"

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <new>

#include "ErrorText.h"
#include "HostOptions.h"
#include "tools/common/ImageFile.h"
#include "PageHost.h"
#include "RegistryPropertyStore.h"
#include "base/ComRef.h"
#include "base/ResultMacros.h"
#include "base/TestSeams.h"
#include "base/UniqueHandle.h"
#include "com/Guids.h"
#include "tools/common/ChildProcess.h"
#include "tools/common/ComApartment.h"
#include "tools/common/Utf8.h"

const wchar_t kRenderEndpointsPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

namespace {
constexpr REGSAM kRead = KEY_READ;  // a 64-bit program: the 64-bit view
// PKEY_Device_DeviceDesc in the endpoint's Properties: "Speakers" and the like.
constexpr wchar_t kDescriptionValue[] = L"{a45c254e-df1c-4efd-8020-67d146a850e0},2";

std::wstring RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE\\";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER\\";
  return L"HKEY_CLASSES_ROOT\\";
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring ClassText(REFCLSID classId) {
  wchar_t text[39];
  StringFromGUID2(classId, text, static_cast<int>(std::size(text)));
  return text;
}

std::wstring BrevonClassText() { return ClassText(CLSID_BrevonAPOPropPage); }

// A drive's or a share's path; anything else the loader would look for along
// the search order of the process that loads it, which is not the doctor's.
bool IsFullPath(const std::wstring& path) {
  const bool onDrive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool onShare = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return onDrive || onShare;
}

// System32\DriverStore\FileRepository\, where an installed package's files
// stay, one folder a package; "" when the system folder cannot be read.
std::wstring DriverStoreRoot() {
  wchar_t system[MAX_PATH];
  const UINT length = CallGetSystemDirectory(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  return std::wstring(system, length) + L"\\DriverStore\\FileRepository\\";
}

// The driver store folder that holds path, "NAME.inf_ARCH_HASH" in
// System32\DriverStore\FileRepository, or "" when path is not in the driver store.
std::wstring DriverStoreFolder(const std::wstring& path) {
  const std::wstring store = DriverStoreRoot();
  if (store.empty()) return L"";
  const int size = static_cast<int>(store.size());
  const bool inStore =
      path.size() > store.size() && CompareStringOrdinal(path.c_str(), size, store.c_str(), size, TRUE) == CSTR_EQUAL;
  if (!inStore) return L"";
  const size_t end = path.find(L'\\', store.size());
  return end == std::wstring::npos ? L"" : path.substr(store.size(), end - store.size());
}

// The full path of the driver store folder that holds path, as path spells
// it, or "" when path is not in the driver store.
std::wstring DriverStorePackagePath(const std::wstring& path) {
  const std::wstring folder = DriverStoreFolder(path);
  return folder.empty() ? L"" : path.substr(0, DriverStoreRoot().size() + folder.size());
}

// The file name at the end of path.
std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool IsSamePath(const std::wstring& one, const std::wstring& other) {
  return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(), static_cast<int>(other.size()),
                              TRUE) == CSTR_EQUAL;
}

// Adds every file called name in folder and its subfolders to found. Links to
// other folders are not followed: they could lead out of the package or round
// in a loop.
void FindFilesBelow(const std::wstring& folder, const std::wstring& name, std::vector<std::wstring>& found) {
  WIN32_FIND_DATAW entry;
  CUniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!search) return;
  do {
    const std::wstring entryName = entry.cFileName;
    const std::wstring path = folder + L"\\" + entryName;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (IsSamePath(entryName, name)) found.push_back(path);
    } else if (entryName != L"." && entryName != L".." && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      FindFilesBelow(path, name, found);
    }
  } while (FindNextFileW(search.get(), &entry));
}

BOOL CALLBACK NoteResource(HMODULE, LPCWSTR, LPWSTR, LONG_PTR isFound) {
  *reinterpret_cast<bool*>(isFound) = true;
  return FALSE;  // one is enough
}

// True when the file at path reads as an image whose resources hold no type
// library, so that its own registration cannot register one (BrevonUI.dll
// registers the one it carries). Read as data: none of its code runs.
bool LacksTypeLibrary(const std::wstring& path) {
  const CUniqueModule image(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!image) return false;
  bool isFound = false;
  EnumResourceNamesW(image.get(), L"TYPELIB", NoteResource, reinterpret_cast<LONG_PTR>(&isFound));
  return !isFound;
}

// The INF's name in a driver store folder's name ("brevonfx.inf_amd64_..."), or "".
std::wstring PackageInfName(const std::wstring& folder) {
  std::wstring lower = folder;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  const size_t end = lower.find(L".inf_");
  return end == std::wstring::npos || end == 0 ? L"" : folder.substr(0, end + 4);
}

// A string value (REG_SZ, or REG_EXPAND_SZ expanded). ERROR_INVALID_DATATYPE
// for a value of another type, with its type in type.
LONG ReadString(HKEY key, const wchar_t* name, std::wstring& text, DWORD& type) {
  DWORD size = 0;
  LONG code = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (code != ERROR_SUCCESS) return code;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATATYPE;
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  code = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (code != ERROR_SUCCESS) return code;
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  if (type == REG_EXPAND_SZ) {
    const DWORD length = ExpandEnvironmentStringsW(buffer.c_str(), nullptr, 0);
    std::wstring expanded(length, L'\0');
    ExpandEnvironmentStringsW(buffer.c_str(), expanded.data(), length);
    expanded.resize(wcsnlen(expanded.c_str(), expanded.size()));
    buffer = expanded;
  }
  text = buffer;
  return ERROR_SUCCESS;
}

bool ReadString(HKEY key, const wchar_t* name, std::wstring& text) {
  DWORD type = 0;
  return ReadString(key, name, text, type) == ERROR_SUCCESS;
}

std::wstring TypeName(DWORD type) {
  switch (type) {
    case REG_DWORD: return L"REG_DWORD";
    case REG_QWORD: return L"REG_QWORD";
    case REG_BINARY: return L"REG_BINARY";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    default: return L"type " + std::to_wstring(type);
  }
}

std::wstring ErrorText(LONG code) { return DescribeHresult(HresultFromWin32(code)); }

void Hold(ChainLink& link, const std::wstring& finding) {
  link.state = LinkState::Holds;
  link.finding = finding;
}

void Break(ChainLink& link, const std::wstring& finding, const std::wstring& remedy) {
  link.state = LinkState::Broken;
  link.finding = finding;
  link.remedy = remedy;
}

void Warn(ChainLink& link, const std::wstring& finding, const std::wstring& remedy) {
  link.state = LinkState::Warning;
  link.finding = finding;
  link.remedy = remedy;
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::wstring::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// "a", "a and b", "a, b and c", with the last joined by last.
std::wstring JoinList(const std::vector<std::wstring>& items, const wchar_t* last) {
  std::wstring text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? last : L", ";
    text += items[i];
  }
  return text;
}

// The last line of a child's output that is not empty; empty when there is none.
std::wstring LastOutputLine(const std::string& bytes) {
  const std::vector<std::wstring> lines = ChildOutputLines(bytes);
  const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::wstring& line) { return !line.empty(); });
  return last == lines.rend() ? std::wstring() : *last;
}

// What puts the page class entry into the endpoint's store.
std::wstring StoreRemedy(const DoctorEndpoint& endpoint) {
  if (!endpoint.hostName.empty()) {
    return L"name the page for the host's endpoint: BrevonFxHost " + Quoted(endpoint.hostName) +
           L" --set-page-class " + BrevonClassText();
  }
  return L"install the driver package whose INF adds the effects page for this endpoint (docs/guide.md, "
         L"section 2), then restart the Windows Audio service";
}

// Lets the DLL go when it says nothing of it is in use, as COM would.
void FreeIfUnused(HMODULE dll) noexcept {
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  const auto canUnloadNow =
      reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  if (canUnloadNow && canUnloadNow() == S_OK) FreeLibrary(dll);
}

// What puts another class's DLL right: whatever installed that class, which
// the doctor does not know.
std::wstring ReinstallClassRemedy(const std::wstring& classText) {
  return L"install what registers " + classText + L" again";
}

// The module whose image holds address, or null; its reference count is not raised.
HMODULE ModuleAt(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(address), &module);
  return module;
}

// The quoted file of a loaded module, or "another module".
std::wstring DescribeModule(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = module ? GetModuleFileNameW(module, path, MAX_PATH) : 0;
  return length == 0 || length >= MAX_PATH ? L"another module" : Quoted(std::wstring(path, length));
}

// Creates the class that the store names as the panel does, through COM and
// in-process: COM reads the class's registration itself and follows what
// redirects it (TreatAs). The link holds when the page comes from dll, the
// DLL whose class object the probe has just asked itself.
void CreateThroughCom(HMODULE dll, const std::wstring& dllPath, REFCLSID classId, const std::wstring& classText,
                      ChainLink& link) {
  const std::wstring redirected = L"COM follows a redirection of " + classText +
                                  L" that the links above do not show (a TreatAs key of the class named in its place)";
  ComRef<IShellPropSheetExt> extension;
  AnnounceChildCall("CoCreateInstance");
  const HRESULT hr =
      CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt, extension.put_void());
  if (FAILED(hr)) {
    Break(link, L"the DLL's class object gives IShellPropSheetExt, but CoCreateInstance of " + classText +
                    L", as the Sound control panel calls it, fails: " + DescribeHresult(hr),
          redirected + L"; the panel's call fails the same way");
    return;
  }
  // An object's first member is its interface table, in the image of the DLL that made it.
  const HMODULE served = ModuleAt(*reinterpret_cast<void* const*>(extension.get()));
  if (served != dll) {
    Break(link, L"CoCreateInstance of " + classText + L", as the Sound control panel calls it, makes the page from " +
                    DescribeModule(served) + L", not from " + Quoted(dllPath),
          redirected + L"; the panel shows that module's page");
    return;
  }
  Hold(link, L"the DLL loads, its class object gives IShellPropSheetExt, and CoCreateInstance of " + classText +
                 L" makes the page from it, as the panel does");
}

// Loads the DLL as the panel does and asks its class object for the page;
// with createdClassText, then also creates that class through COM. The DLL is
// freed again when it says it may be.
void ProbeClassObject(const std::wstring& dllPath, const CLSID& classId, const std::wstring& classText,
                      const CLSID& createdClassId, const std::wstring& createdClassText, ChainLink& link) {
  const bool isBrevonClass = IsEqualCLSID(classId, CLSID_BrevonAPOPropPage) != FALSE;
  HMODULE dll = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    Break(link, L"the DLL does not load: " + DescribeHresult(HresultFromLastError()),
          isBrevonClass ? L"copy BrevonUI.dll from the release again (it needs only the system's own DLLs)"
                        : ReinstallClassRemedy(classText) + L" (the DLL or one that it needs is damaged or missing)");
    return;
  }
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto getClassObject =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (!getClassObject) {
    Break(link, L"the DLL exports no DllGetClassObject: it is not a COM server",
          isBrevonClass ? L"register BrevonUI.dll itself" : ReinstallClassRemedy(classText));
    FreeLibrary(dll);
    return;
  }
  ComRef<IClassFactory> factory;
  AnnounceChildCall("DllGetClassObject");
  HRESULT hr = getClassObject(classId, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) {
    Break(link, L"the DLL has no class object for " + classText + L": " + DescribeHresult(hr),
          L"name the class that the DLL serves in the endpoint's store, or register the DLL that serves it");
    FreeIfUnused(dll);
    return;
  }
  ComRef<IShellPropSheetExt> extension;
  AnnounceChildCall("CreateInstance");
  hr = factory->CreateInstance(nullptr, IID_IShellPropSheetExt, extension.put_void());
  if (FAILED(hr)) {
    Break(link, L"the class object gives no IShellPropSheetExt: " + DescribeHresult(hr),
          isBrevonClass ? L"BrevonUI.dll's class object gives it: register BrevonUI.dll itself for its class"
                        : L"the class is not an effects page: name BrevonUI's class, " + BrevonClassText());
    factory.reset();
    FreeIfUnused(dll);
    return;
  }
  extension.reset();
  factory.reset();
  if (createdClassText.empty()) {
    Hold(link, L"the DLL loads and its class object gives IShellPropSheetExt");
  } else {
    CreateThroughCom(dll, dllPath, createdClassId, createdClassText, link);
  }
  FreeIfUnused(dll);
}

// How a finding names the call that the probe's child was in: one of the
// DLL's own functions, after owner ("its CreateInstance"), or COM's creation.
std::wstring NameCall(const std::wstring& call, const wchar_t* owner) {
  return call == L"CoCreateInstance" ? call : owner + (L" " + call);
}

// The links, in the order the panel follows them.
enum Link { kStore, kEntry, kClass, kServer, kThreading, kFile, kImage, kTypeLibrary, kClassObject, kLinkCount };

class ChainWalk {
 public:
  ChainWalk(const DoctorEndpoint& endpoint, WORD loaderMachine, const ClassObjectProbe& probe)
      : m_endpoint(endpoint), m_loader(loaderMachine), m_probe(probe) {
    const wchar_t* names[kLinkCount] = {L"FX property store", L"page class entry", L"class registration",
                                        L"InprocServer32", L"ThreadingModel", L"DLL file",
                                        L"DLL image", L"type library", L"class object"};
    for (const wchar_t* name : names) m_links.push_back(ChainLink{name, LinkState::NotChecked, L"", L""});
  }

  std::vector<ChainLink> Walk() {
    if (CheckStore() && CheckEntry() && CheckClass()) {
      if (CheckServer()) {
        CheckThreading();
        if (m_links[kServer].state == LinkState::Holds && CheckFile() && CheckImage()) CheckClassObject();
      }
      CheckTypeLibrary();
    }
    for (ChainLink& link : m_links) {
      if (link.state == LinkState::NotChecked && link.finding.empty()) link.finding = L"not checked: a link above is broken";
    }
    return m_links;
  }

 private:
  bool CheckStore() {
    const std::wstring where = RootName(m_endpoint.root) + m_endpoint.storePath;
    if (!m_endpoint.exists) {
      const size_t end = m_endpoint.storePath.rfind(L'\\');
      Break(m_links[kStore],
            L"there is no such render endpoint: " + RootName(m_endpoint.root) + m_endpoint.storePath.substr(0, end) +
                L" is missing",
            L"check the endpoint's id: BrevonFxHost --doctor without one examines every render endpoint");
      return false;
    }
    const LONG code = RegOpenKeyExW(m_endpoint.root, m_endpoint.storePath.c_str(), 0, kRead, m_store.put());
    if (code == ERROR_FILE_NOT_FOUND) {
      Break(m_links[kStore], where + L" is missing: the endpoint has no effects", StoreRemedy(m_endpoint));
    } else if (code != ERROR_SUCCESS) {
      Break(m_links[kStore], where + L" cannot be read: " + ErrorText(code),
            L"run the doctor as the user who opens the Sound control panel");
    } else {
      Hold(m_links[kStore], where);
    }
    return code == ERROR_SUCCESS;
  }

  bool CheckEntry() {
    std::wstring text;
    DWORD type = 0;
    const LONG code = ReadString(m_store.get(), PropertyValueName(kUserInterfaceClassKey).c_str(), text, type);
    const std::wstring entry = PageClassEntryName();
    ChainLink& link = m_links[kEntry];
    if (code == ERROR_FILE_NOT_FOUND) {
      Break(link, L"the store has no " + entry + L": no effects page is named", StoreRemedy(m_endpoint));
    } else if (code == ERROR_INVALID_DATATYPE) {
      Break(link, entry + L" is a " + TypeName(type) + L" value, not a class id's text",
            L"write it as text (REG_SZ), the class id in braces");
    } else if (code != ERROR_SUCCESS) {
      Break(link, entry + L" cannot be read: " + ErrorText(code), StoreRemedy(m_endpoint));
    } else if (!IsClassIdText(text) || FAILED(CLSIDFromString(text.c_str(), &m_classId))) {
      Break(link, entry + L" holds " + Quoted(text) + L", not a class id",
            L"write the class id in braces, such as " + BrevonClassText());
    } else if (!IsBrevonClass()) {
      m_classText = m_namedClassText = text;
      Warn(link, L"PKEY_FX_UserInterfaceClsid names " + text + L", another class than BrevonUI's page " +
                     BrevonClassText() + L": the panel shows that class's page, not BrevonUI's",
           L"to show BrevonUI's page, " + StoreRemedy(m_endpoint));
      return true;
    } else {
      m_classText = m_namedClassText = text;
      Hold(link, L"PKEY_FX_UserInterfaceClsid names " + text);
      return true;
    }
    return false;
  }

  bool CheckClass() {
    m_classPath = L"CLSID\\" + m_classText;
    const LONG code = RegOpenKeyExW(HKEY_CLASSES_ROOT, m_classPath.c_str(), 0, kRead, m_class.put());
    const std::wstring where = L"HKEY_CLASSES_ROOT\\" + m_classPath;
    if (code == ERROR_FILE_NOT_FOUND && !IsBrevonClass()) {
      const std::wstring brevon = L"BrevonUI's page " + BrevonClassText();
      Break(m_links[kClass],
            where + L" is missing: the class is not registered; it is another class than " + brevon +
                (IsBrevonClassRegistered() ? L", which is registered here" : L""),
            L"name BrevonUI's class in the endpoint's store (the page class entry above), or install what registers " +
                m_classText);
      return false;
    }
    if (code == ERROR_FILE_NOT_FOUND) {
      Break(m_links[kClass], where + L" is missing: the class is not registered", RegisterRemedy(L"HKCR\\" + m_classPath));
      return false;
    }
    if (code != ERROR_SUCCESS) {
      Break(m_links[kClass], where + L" cannot be read: " + ErrorText(code), RegisterRemedy(L"HKCR\\" + m_classPath));
      return false;
    }
    CUniqueKey treatAs;
    if (RegOpenKeyExW(m_class.get(), L"TreatAs", 0, kRead, treatAs.put()) != ERROR_SUCCESS) {
      Hold(m_links[kClass], where + DescribeClass());
      return true;
    }
    return CheckTreatAs(where + DescribeClass(), treatAs.get());
  }

  // COM creates the class that CLSID\{class}\TreatAs names in the class's
  // place, and none when the key names no class id; it takes that one step
  // (the named class's own TreatAs is not followed), and the class named is
  // the one whose keys the rest of the chain walks. found: the class's own
  // registration, as the link tells it.
  bool CheckTreatAs(const std::wstring& found, HKEY treatAs) {
    ChainLink& link = m_links[kClass];
    const std::wstring named = m_classText;
    const std::wstring remove = L"remove the emulation from an administrator prompt: reg delete \"HKCR\\" +
                                m_classPath + L"\\TreatAs\" /f";
    std::wstring text;
    CLSID target = {};
    ReadString(treatAs, nullptr, text);
    if (!IsClassIdText(text) || FAILED(CLSIDFromString(text.c_str(), &target))) {
      Break(link, found + L"; its TreatAs key holds " + Quoted(text) +
                      L", not a class id: COM finds no class to create in its place, and creates none",
            remove);
      return false;
    }
    if (IsEqualCLSID(target, m_classId)) {  // a class that emulates itself is created as itself
      Hold(link, found);
      return true;
    }
    const std::wstring targetText = ClassText(target);
    const std::wstring targetPath = L"CLSID\\" + targetText;
    const std::wstring emulation = found + L"; its TreatAs names " + targetText;
    CUniqueKey targetKey;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, targetPath.c_str(), 0, kRead, targetKey.put()) != ERROR_SUCCESS) {
      Break(link, emulation + L", which is not registered (HKEY_CLASSES_ROOT\\" + targetPath +
                      L" is missing): COM creates that class in its place, and so creates none",
            remove + (IsBrevonClass() ? L"" : L", or install what registers " + targetText));
      return false;
    }
    const bool wasBrevonClass = IsBrevonClass();
    m_class = std::move(targetKey);
    m_classId = target;
    m_classText = targetText;
    m_classPath = targetPath;
    CUniqueKey further;
    const bool isEmulatedFurther = RegOpenKeyExW(m_class.get(), L"TreatAs", 0, kRead, further.put()) == ERROR_SUCCESS;
    Warn(link, emulation + DescribeClass() + (isEmulatedFurther ? L" (its own TreatAs COM does not follow)" : L"") +
                   L": COM creates that class in its place, and the panel shows its page, not " + named + L"'s",
         (wasBrevonClass ? L"to show BrevonUI's page, " : L"to show " + named + L"'s own page, ") + remove);
    return true;
  }

  bool IsBrevonClass() const { return IsEqualCLSID(m_classId, CLSID_BrevonAPOPropPage) != FALSE; }

  bool IsBrevonClassRegistered() const {
    CUniqueKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + BrevonClassText()).c_str(), 0, kRead, key.put()) ==
           ERROR_SUCCESS;
  }

  // " (NAME)" from the class key's default value; for another class than
  // BrevonUI's, what it is registered as: its name and its ProgID.
  std::wstring DescribeClass() const {
    std::wstring name, progId;
    ReadString(m_class.get(), nullptr, name);
    if (IsBrevonClass()) return name.empty() ? L"" : L" (" + name + L")";
    CUniqueKey key;
    if (RegOpenKeyExW(m_class.get(), L"ProgID", 0, kRead, key.put()) == ERROR_SUCCESS) {
      ReadString(key.get(), nullptr, progId);
    }
    std::wstring text = L": another class than BrevonUI's, registered as ";
    text += name.empty() ? L"a class without a name" : Quoted(name);
    if (!progId.empty()) text += L" (ProgID " + progId + L")";
    return text;
  }

  // Where the registration came from decides what puts it right. A driver
  // package's INF: the DLL is in the driver store, the DLL is named by a bare
  // or relative name (regsvr32 always writes the full path), or the DLL is not
  // known yet and the endpoint is the machine's (its FX properties come from a
  // package). Otherwise regsvr32 on a development machine, which writes the
  // DLL's current path and would hide a fault in the package's INF.
  bool IsPackageRoute() const {
    if (m_dllText.empty()) return m_endpoint.hostName.empty();
    return !IsFullPath(m_dllText) || !DriverStoreFolder(m_dllText).empty();
  }

  std::wstring ReinstallCommand() const {
    const std::wstring inf = m_dllText.empty() ? L"" : PackageInfName(DriverStoreFolder(m_dllText));
    return L"pnputil /add-driver " + (inf.empty() ? std::wstring(L"PACKAGE.inf") : inf) + L" /install";
  }

  std::wstring ReinstallRemedy(const std::wstring& why) const {
    return why + L": reinstall the driver package from an administrator prompt: " + ReinstallCommand();
  }

  // What writes the registry entries right on the route they came from.
  std::wstring RegisterRemedy(const std::wstring& entries, const std::wstring& regsvr32Writes = L"") const {
    if (IsPackageRoute()) {
      return L"correct the driver package's AddReg lines for " + entries +
             (IsBrevonClass() ? L", as regscript capture BrevonUI.dll prints them (docs/guide.md, section 3)" : L"") +
             L", then reinstall the package from an administrator prompt: " + ReinstallCommand();
    }
    const std::wstring dll = IsFullPath(m_dllText) ? Quoted(m_dllText) : DllName() + L" (in its folder)";
    return L"register the DLL again from an administrator prompt: regsvr32 " + dll +
           (regsvr32Writes.empty() ? L"" : L" (it writes " + regsvr32Writes + L")");
  }

  std::wstring ServerEntry() const { return L"HKCR\\" + m_classPath + L"\\InprocServer32"; }

  // The DLL as a remedy names it: BrevonUI.dll for BrevonUI's class; for
  // another class the file that its InprocServer32 names.
  std::wstring DllName() const {
    if (IsBrevonClass()) return L"BrevonUI.dll";
    const std::wstring name = FileName(m_dllText);
    return name.empty() ? L"the class's DLL" : name;
  }

  // The InprocServer32 default value that the package's INF should write:
  // BrevonUI.dll in the package's folder; another class's DLL wherever its
  // package keeps it, which the doctor cannot know.
  std::wstring PackageDllValue() const {
    return IsBrevonClass() ? L"%13%\\BrevonUI.dll" : L"the full path of " + DllName();
  }

  // What the type library's registration needs: BrevonUI.dll registers the
  // one it carries (with regsvr32, or as the package's captured AddReg lines
  // hold it); another class's comes with what installs that class, if it has
  // one; a DLL that carries none can register none.
  std::wstring TypeLibraryRemedy(const std::wstring& entries) const {
    if (!m_dllPath.empty() && LacksTypeLibrary(m_dllPath)) {
      return L"nothing need be done: " + Quoted(m_dllPath) + L" carries no type library, so registering it makes none";
    }
    if (!IsBrevonClass()) {
      return L"nothing need be done for the page; what installs " + m_classText +
             L" registers its type library, if the class has one";
    }
    return L"BrevonUI.dll registers its type library from its own resources: " + RegisterRemedy(entries);
  }

  // What puts the DLL's file right, on the route it came from: for another
  // class than BrevonUI's, what installs that class.
  std::wstring MissingFileRemedy() const {
    if (IsPackageRoute()) return ReinstallRemedy(L"the driver store has lost the package's file");
    if (IsBrevonClass()) return L"put BrevonUI.dll back there, or register it again where it is now (regsvr32 BrevonUI.dll)";
    return L"put " + DllName() + L" back there, or " + ReinstallClassRemedy(m_classText);
  }

  std::wstring DamagedFileRemedy() const {
    if (IsPackageRoute()) return ReinstallRemedy(L"the package's copy is damaged");
    if (IsBrevonClass()) return L"copy BrevonUI.dll from the release again, then register it";
    return ReinstallClassRemedy(m_classText) + L", for a whole copy of " + DllName();
  }

  std::wstring ProgramFileRemedy() const {
    if (IsPackageRoute()) return RegisterRemedy(ServerEntry() + L" (its default value: " + PackageDllValue() + L")");
    if (IsBrevonClass()) return L"register BrevonUI.dll itself";
    return ReinstallClassRemedy(m_classText);
  }

  // The files of the registered DLL's name that its driver store folder holds
  // elsewhere (in a subfolder, where the package's layout put them), sorted;
  // none when the DLL is not in the driver store.
  std::vector<std::wstring> FindPackageCopies() const {
    std::vector<std::wstring> copies;
    const std::wstring package = DriverStorePackagePath(m_dllText);
    if (package.empty()) return copies;
    FindFilesBelow(package, FileName(m_dllText), copies);
    const auto registered = [this](const std::wstring& copy) { return IsSamePath(copy, m_dllText); };
    copies.erase(std::remove_if(copies.begin(), copies.end(), registered), copies.end());
    std::sort(copies.begin(), copies.end());
    return copies;
  }

  // The copy's quoted path and, when its header tells, what it is built for
  // ("(a DLL for x64, as the Sound control panel here)"); fits: the loader's
  // machine can load it.
  std::wstring DescribeCopy(const std::wstring& copy, bool& fits) const {
    ImageKind kind;
    fits = false;
    if (FAILED(ReadImageKind(copy, kind)) || !kind.isDll) return Quoted(copy);
    fits = kind.machine == m_loader;
    return Quoted(copy) + L" (a DLL for " + DescribeMachine(kind.machine) +
           (fits ? L", as the Sound control panel here)" : L")");
  }

  // The package holds the DLL where its INF's AddReg path does not look: its
  // SourceDisksFiles put it in a subfolder (amd64\BrevonUI.dll) and its AddReg
  // lines name %13%\BrevonUI.dll, say. Reinstalling the same package would not
  // help, so the remedy names the path that would, for the loader's machine
  // when the copies' headers tell.
  void BreakOnPackageLayout(const std::vector<std::wstring>& copies) {
    const std::wstring package = DriverStorePackagePath(m_dllText);
    std::vector<std::wstring> held, fitting, all;
    for (const std::wstring& copy : copies) {
      bool fits = false;
      held.push_back(DescribeCopy(copy, fits));
      const std::wstring inPackage = L"%13%" + copy.substr(package.size());
      all.push_back(inPackage);
      if (fits) fitting.push_back(inPackage);
    }
    const std::wstring loader = DescribeMachine(m_loader);
    const std::vector<std::wstring>& named = fitting.empty() ? all : fitting;
    Break(m_links[kFile],
          L"the INF's AddReg path and the package's layout disagree: InprocServer32 names " + Quoted(m_dllText) +
              L", which does not exist, and the package holds the file at " + JoinList(held, L" and ") +
              (fitting.empty() ? L"; none is a DLL for " + loader + L", which the Sound control panel here needs" : L""),
          L"make the INF's AddReg lines name the file where the package holds it, " +
              JoinList(named, L" or ") +
              (IsBrevonClass() ? L" (regscript capture --package-path \"" + named[0] +
                                     L"\" BrevonUI.dll prints the lines with that path, for InprocServer32 and the "
                                     L"type library's win64 file alike)"
                               : L"") +
              L", or lay the package out as that path says (the subfolders of its SourceDisksFiles and "
              L"DestinationDirs; docs/guide.md, section 4), then reinstall the package from an administrator prompt: " +
              ReinstallCommand());
  }

  // True when the class has an InprocServer32 key with a DLL's name; the link
  // holds only for a full path.
  bool CheckServer() {
    ChainLink& link = m_links[kServer];
    const std::wstring where = L"HKEY_CLASSES_ROOT\\" + m_classPath + L"\\InprocServer32";
    const LONG code = RegOpenKeyExW(m_class.get(), L"InprocServer32", 0, kRead, m_server.put());
    if (code != ERROR_SUCCESS) {
      Break(link, where + L" is missing: the class names no DLL", RegisterRemedy(ServerEntry()));
      return false;
    }
    std::wstring path;
    DWORD type = 0;
    if (ReadString(m_server.get(), nullptr, path, type) != ERROR_SUCCESS || path.empty()) {
      Break(link, where + L" has no default value: the class names no DLL", RegisterRemedy(ServerEntry()));
      return false;
    }
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
    m_dllText = path;
    if (!IsFullPath(path)) {
      // The panel's process would look for it along its own search order (its
      // own folder, System32, the Windows folder, its current folder, PATH),
      // which the doctor cannot follow: its own current folder is not the panel's.
      Break(link, L"the class's DLL is " + Quoted(path) +
                      L", not a full path: the Sound control panel's process would search its own folders for it",
            RegisterRemedy(ServerEntry() + L" (its default value: " + PackageDllValue() + L")"));
      return true;  // the key is there: its ThreadingModel is still worth checking
    }
    Hold(link, L"the class's DLL is " + path);
    return true;
  }

  void CheckThreading() {
    ChainLink& link = m_links[kThreading];
    std::wstring model;
    if (!ReadString(m_server.get(), L"ThreadingModel", model)) {
      Break(link, L"InprocServer32 has no ThreadingModel: COM would make the page in the process's first "
                  L"apartment, not on the thread of the panel's window",
            RegisterRemedy(ServerEntry() + L" (its ThreadingModel: Apartment)", L"ThreadingModel Apartment"));
    } else if (lstrcmpiW(model.c_str(), L"Apartment") != 0 && lstrcmpiW(model.c_str(), L"Both") != 0) {
      Break(link, L"ThreadingModel is " + Quoted(model) +
                      L": the page's window needs the single-threaded apartment of the panel's thread",
            RegisterRemedy(ServerEntry() + L" (its ThreadingModel: Apartment)", L"ThreadingModel Apartment"));
    } else {
      Hold(link, model);
    }
  }

  bool CheckFile() {
    ChainLink& link = m_links[kFile];
    const DWORD attributes = GetFileAttributesW(m_dllText.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const std::vector<std::wstring> copies = FindPackageCopies();
      if (copies.empty()) {
        Break(link, Quoted(m_dllText) + L" does not exist", MissingFileRemedy());
      } else {
        BreakOnPackageLayout(copies);
      }
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      const std::wstring value = IsBrevonClass() ? PackageDllValue() : L"the full path of the class's DLL";
      Break(link, Quoted(m_dllText) + L" is a folder, not a file",
            RegisterRemedy(ServerEntry() + L" (its default value: " + value + L")"));
      return false;
    }
    m_dllPath = m_dllText;
    Hold(link, m_dllPath);
    return true;
  }

  bool CheckImage() {
    ChainLink& link = m_links[kImage];
    ImageKind kind;
    const HRESULT hr = ReadImageKind(m_dllPath, kind);
    const std::wstring loader = DescribeMachine(m_loader);
    if (hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)) {
      Break(link, Quoted(m_dllPath) + L" is not a program file (no PE header): it is damaged or another kind of file",
            DamagedFileRemedy());
    } else if (FAILED(hr)) {
      Break(link, Quoted(m_dllPath) + L" cannot be read: " + DescribeHresult(hr),
            L"give the users who open the Sound control panel read access to it");
    } else if (!kind.isDll) {
      Break(link, Quoted(m_dllPath) + L" is a program, not a DLL", ProgramFileRemedy());
    } else if (kind.machine != m_loader) {
      Break(link, L"the DLL is built for " + DescribeMachine(kind.machine) + L", but the Sound control panel here runs as " +
                      loader + L" and cannot load it",
            IsPackageRoute() ? L"give the package's " + loader + L" install section the " + loader + L" build of " +
                                   DllName() + (IsBrevonClass() ? L" (docs/guide.md, section 4)" : L"") +
                                   L", then reinstall it from an administrator prompt: " + ReinstallCommand()
                             : L"install the " + loader + L" build of " + DllName() + L" and register that one");
    } else {
      m_machine = kind.machine;
      Hold(link, L"a DLL for " + loader + L", as the Sound control panel here");
      return true;
    }
    return false;
  }

  // The type library that the class names, registered with a 64-bit file.
  // Only Automation clients use it: the page shows without it, so what is
  // wrong with it is a warning.
  void CheckTypeLibrary() {
    ChainLink& link = m_links[kTypeLibrary];
    const std::wstring why = L" (the page shows without it; only Automation clients use it)";
    std::wstring libraryId;
    CUniqueKey named;
    if (RegOpenKeyExW(m_class.get(), L"TypeLib", 0, kRead, named.put()) != ERROR_SUCCESS ||
        !ReadString(named.get(), nullptr, libraryId) || libraryId.empty()) {
      Warn(link, L"HKEY_CLASSES_ROOT\\" + m_classPath + L"\\TypeLib names no type library" + why,
           TypeLibraryRemedy(L"HKCR\\" + m_classPath + L"\\TypeLib"));
      return;
    }
    const std::wstring where = L"HKEY_CLASSES_ROOT\\TypeLib\\" + libraryId;
    const std::wstring entries = L"HKCR\\TypeLib\\" + libraryId;
    CUniqueKey library;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"TypeLib\\" + libraryId).c_str(), 0, kRead, library.put()) != ERROR_SUCCESS) {
      Warn(link, L"the type library " + libraryId + L" is not registered: " + where + L" is missing" + why,
           TypeLibraryRemedy(entries));
      return;
    }
    wchar_t version[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = static_cast<DWORD>(std::size(version));
      if (RegEnumKeyExW(library.get(), i, version, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      std::wstring file;
      CUniqueKey win64;
      if (RegOpenKeyExW(library.get(), (std::wstring(version) + L"\\0\\win64").c_str(), 0, kRead, win64.put()) !=
              ERROR_SUCCESS ||
          !ReadString(win64.get(), nullptr, file)) {
        continue;
      }
      if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Warn(link, where + L"\\" + version + L"\\0\\win64 names " + Quoted(file) + L", which does not exist" + why,
             TypeLibraryRemedy(entries));
      } else {
        Hold(link, libraryId + L" version " + version + L" in " + file);
      }
      return;
    }
    Warn(link, where + L" has no 64-bit file (VERSION\\0\\win64)" + why, TypeLibraryRemedy(entries));
  }

  // Asks the DLL for the page's class object in a child process, as the panel
  // would in its own: a DLL that faults or never returns breaks this link alone.
  void CheckClassObject() {
    ChainLink& link = m_links[kClassObject];
    if (m_machine != OwnMachine()) {
      link.finding = L"not checked: this BrevonFxHost is " + DescribeMachine(OwnMachine()) + L" and cannot load a DLL for " +
                     DescribeMachine(m_machine);
      link.remedy = L"run the " + DescribeMachine(m_machine) + L" build of BrevonFxHost --doctor";
      return;
    }
    std::vector<std::wstring> arguments = {L"--probe-class-object", m_dllPath, m_classText};
    if (m_probe.createsThroughCom) arguments.insert(arguments.end(), {L"--create", m_namedClassText});
    ChildOutcome child;
    const HRESULT hr = RunProgramAsChild(m_probe.program, arguments, m_probe.timeoutMs, child);
    if (FAILED(hr)) {
      Break(link, L"cannot start " + m_probe.program + L" to load the DLL in: " + DescribeHresult(hr),
            L"run the doctor with BrevonFxHost.exe where it was installed");
      return;
    }
    // The DLL's function the probe called last; none: it was loading the DLL.
    const std::wstring call = ReadChildError(child.err).lastCall;
    const wchar_t* remedy = L"the Sound control panel loads the DLL the same way and would fail or hang too: install "
                            L"a build of the DLL that works";
    if (child.isTimedOut) {
      Break(link,
            (call.empty() ? L"the DLL did not load" : NameCall(call, L"the DLL's") + L" did not return") + L" within " +
                std::to_wstring(m_probe.timeoutMs / 1000) + L" s; the doctor ended it (--timeout SECONDS gives it longer)",
            remedy);
      return;
    }
    if (IsExceptionExit(child.exitCode)) {
      Break(link,
            L"the DLL faulted " + (call.empty() ? std::wstring(L"as it was loaded") : L"in " + NameCall(call, L"its")) +
                L": " + ExceptionText(child.exitCode) + L" (" + HresultText(static_cast<HRESULT>(child.exitCode)) + L")",
            remedy);
      return;
    }
    const std::vector<std::wstring> fields = Split(LastOutputLine(child.out), L'\t');
    if (child.exitCode != 0 || fields.size() != 3) {
      Break(link, L"the DLL ended the doctor's probe with exit code " + std::to_wstring(child.exitCode), remedy);
      return;
    }
    link.state = fields[0] == L"OK" ? LinkState::Holds : LinkState::Broken;
    link.finding = fields[1];
    link.remedy = fields[2];
  }

  const DoctorEndpoint& m_endpoint;
  const WORD m_loader;
  const ClassObjectProbe& m_probe;
  std::vector<ChainLink> m_links;
  CUniqueKey m_store, m_class, m_server;
  CLSID m_classId = {};
  // The class whose keys the chain walks (the one a TreatAs names, if any),
  // and the one the store names, which the panel creates.
  std::wstring m_classText, m_namedClassText, m_classPath, m_dllText, m_dllPath;
  WORD m_machine = 0;
};

std::wstring RenderEndpointLabel(const std::wstring& key) {
  std::wstring label = L"render endpoint {0.0.0.00000000}." + key;
  CUniqueKey properties;
  std::wstring description;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kRenderEndpointsPath) + L"\\" + key + L"\\Properties").c_str(), 0,
                    kRead, properties.put()) == ERROR_SUCCESS &&
      ReadString(properties.get(), kDescriptionValue, description) && !description.empty()) {
    label += L" (" + description + L")";
  }
  return label;
}

DoctorEndpoint RenderEndpoint(const std::wstring& key, bool exists) {
  return DoctorEndpoint{RenderEndpointLabel(key), HKEY_LOCAL_MACHINE,
                        std::wstring(kRenderEndpointsPath) + L"\\" + key + L"\\FxProperties", L"", exists};
}

DoctorEndpoint HostEndpoint(const std::wstring& name) {
  return DoctorEndpoint{L"the host's endpoint " + Quoted(name), HKEY_CURRENT_USER, EndpointStorePath(name), name, true};
}

bool RenderEndpointExists(const std::wstring& key) {
  CUniqueKey endpoint;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kRenderEndpointsPath) + L"\\" + key).c_str(), 0, kRead,
                       endpoint.put()) == ERROR_SUCCESS;
}

bool HostEndpointExists(const std::wstring& name) {
  CUniqueKey endpoint;
  return RegOpenKeyExW(HKEY_CURRENT_USER, EndpointKeyPath(name).c_str(), 0, kRead, endpoint.put()) == ERROR_SUCCESS;
}

void AddRenderEndpoints(std::vector<DoctorEndpoint>& endpoints) {
  CUniqueKey render;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRenderEndpointsPath, 0, kRead, render.put()) != ERROR_SUCCESS) return;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = static_cast<DWORD>(std::size(name));
    if (RegEnumKeyExW(render.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    endpoints.push_back(RenderEndpoint(name, true));
  }
}

const char* StateMark(LinkState state) {
  switch (state) {
    case LinkState::Holds: return "OK  ";
    case LinkState::Broken: return "FAIL";
    case LinkState::Warning: return "WARN";
    default: return "--  ";
  }
}

// Prints the endpoint's links; counts its warnings into warnings.
void PrintChain(const DoctorEndpoint& endpoint, const std::vector<ChainLink>& links, size_t& warnings) {
  std::printf("%s\n", ToUtf8(endpoint.label).c_str());
  for (const ChainLink& link : links) {
    std::wstring text = link.finding;
    if (!link.remedy.empty()) text += L": " + link.remedy;
    std::printf("  %s  %s: %s\n", StateMark(link.state), ToUtf8(link.name).c_str(), ToUtf8(text).c_str());
    if (link.state == LinkState::Warning) ++warnings;
  }
}
}  // namespace

HRESULT FindDoctorEndpoints(const std::wstring& wanted, std::vector<DoctorEndpoint>& endpoints) noexcept {
  try {
    endpoints.clear();
    if (wanted.empty()) {
      AddRenderEndpoints(endpoints);
      std::vector<std::wstring> names;
      const HRESULT hr = ListEndpoints(HKEY_CURRENT_USER, names);
      if (FAILED(hr)) return hr;
      for (const std::wstring& name : names) endpoints.push_back(HostEndpoint(name));
      return S_OK;
    }
    if (wanted.front() == L'{') {
      // "{0.0.0.00000000}.{id}", the endpoint id, or "{id}", its key.
      const size_t join = wanted.find(L"}.{");
      const std::wstring key = join == std::wstring::npos ? wanted : wanted.substr(join + 2);
      const bool exists = RenderEndpointExists(key);
      endpoints.push_back(!exists && HostEndpointExists(wanted) ? HostEndpoint(wanted) : RenderEndpoint(key, exists));
      return S_OK;
    }
    endpoints.push_back(HostEndpoint(wanted));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

std::vector<ChainLink> WalkPageChain(const DoctorEndpoint& endpoint, WORD loaderMachine, const ClassObjectProbe& probe) {
  return ChainWalk(endpoint, loaderMachine, probe).Walk();
}

bool ChainHolds(const std::vector<ChainLink>& links) noexcept {
  for (const ChainLink& link : links) {
    if (link.state != LinkState::Holds && link.state != LinkState::Warning) return false;
  }
  return true;
}

int RunClassObjectProbe(const std::wstring& dllPath, const std::wstring& classText,
                        const std::wstring& createdClassText) {
  EndOnUnhandledException();
  const CComApartment apartment;
  CLSID classId = {};
  CLSID createdClassId = {};
  if (FAILED(CLSIDFromString(classText.c_str(), &classId))) return 2;
  if (!createdClassText.empty() && FAILED(CLSIDFromString(createdClassText.c_str(), &createdClassId))) return 2;
  ChainLink link;
  ProbeClassObject(dllPath, classId, classText, createdClassId, createdClassText, link);
  std::wstring line = std::wstring(link.state == LinkState::Holds ? L"OK" : L"FAIL") + L"\t" + link.finding + L"\t" +
                      link.remedy;
  for (wchar_t& unit : line) {
    if (unit == L'\n' || unit == L'\r') unit = L' ';
  }
  std::printf("%s\n", ToUtf8(line).c_str());
  std::fflush(stdout);
  return 0;
}

int RunDoctor(const std::wstring& wanted, const ClassObjectProbe& probe) {
  const CComApartment apartment;
  std::vector<DoctorEndpoint> endpoints;
  HRESULT hr = FindDoctorEndpoints(wanted, endpoints);
  int broken = 0;
  if (FAILED(hr)) {
    std::printf("BrevonFxHost --doctor: cannot list the endpoints: %s\n", ToUtf8(DescribeHresult(hr)).c_str());
    broken = 1;
  } else if (endpoints.empty()) {
    std::printf("BrevonFxHost --doctor: no render endpoint: HKEY_LOCAL_MACHINE\\%s has none, and the host has none: "
                "connect or enable an audio output, or name a host endpoint's page with BrevonFxHost ENDPOINT "
                "--set-page-class CLSID\n",
                ToUtf8(kRenderEndpointsPath).c_str());
    broken = 1;
  }
  size_t warnings = 0;
  for (const DoctorEndpoint& endpoint : endpoints) {
    const std::vector<ChainLink> links = WalkPageChain(endpoint, NativeMachine(), probe);
    PrintChain(endpoint, links, warnings);
    if (!ChainHolds(links)) ++broken;
  }
  if (!endpoints.empty()) {
    const std::string warned = warnings == 0 ? "" : ", with " + std::to_string(warnings) + " warning(s)";
    if (broken == 0) {
      std::printf("BrevonFxHost --doctor: every link holds (%zu endpoint(s))%s\n", endpoints.size(), warned.c_str());
    } else {
      std::printf("BrevonFxHost --doctor: %d of %zu endpoint(s) have a broken link%s\n", broken, endpoints.size(),
                  warned.c_str());
    }
  }
  std::fflush(stdout);
  return broken == 0 ? 0 : 1;
}
