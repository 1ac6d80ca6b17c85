#include "PageChain.h"

#include <objbase.h>

#include <iterator>

#include "DllPaths.h"
#include "DoctorText.h"
#include "ErrorText.h"
#include "HostOptions.h"
#include "PageHost.h"
#include "RegistryPropertyStore.h"
#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"
#include "com/Guids.h"
#include "tools/common/ImageFile.h"

namespace {
std::wstring RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE\\";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER\\";
  return L"HKEY_CLASSES_ROOT\\";
}

std::wstring TypeName(DWORD type) {
  switch (type) {
    case REG_DWORD:
      return L"REG_DWORD";
    case REG_QWORD:
      return L"REG_QWORD";
    case REG_BINARY:
      return L"REG_BINARY";
    case REG_MULTI_SZ:
      return L"REG_MULTI_SZ";
    default:
      return L"type " + std::to_wstring(type);
  }
}

std::wstring ErrorText(LONG code) { return DescribeHresult(HresultFromWin32(code)); }

// "a", "a and b", "a, b and c", with the last joined by last.
std::wstring JoinList(const std::vector<std::wstring>& items, const wchar_t* last) {
  std::wstring text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? last : L", ";
    text += items[i];
  }
  return text;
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

// What puts the page class entry into the endpoint's store.
std::wstring StoreRemedy(const DoctorEndpoint& endpoint) {
  if (!endpoint.hostName.empty()) {
    return L"name the page for the host's endpoint: BrevonFxHost " + Quoted(endpoint.hostName) +
           L" --set-page-class " + BrevonClassText();
  }
  return L"install the driver package whose INF adds the effects page for this endpoint "
         L"(docs/guide.md, "
         L"section 2), then restart the Windows Audio service";
}

// Walks the links of kLinks (the table after the class) in its order. Each
// check reads what the checks before it found (the store's key, the class's
// key, the DLL's path) and marks its own link.
class ChainWalk {
 public:
  ChainWalk(const DoctorEndpoint& endpoint, WORD loaderMachine, const ClassObjectProbe& probe)
      : m_endpoint(endpoint), m_loader(loaderMachine), m_probe(probe) {}

  std::vector<ChainLink> Walk();

 private:
  using Check = Reach (ChainWalk::*)(ChainLink&);

  // A link: its name in the report, its check, and the link it depends on,
  // whose check must have reached needs for this one to be checked.
  struct LinkRow {
    const wchar_t* name;
    Check check;
    Check dependsOn;  // null: the first link
    Reach needs = Reach::Passes;
  };
  static const LinkRow kLinks[];
  static constexpr bool DependsOnlyOnLinksBefore();
  static Reach ReachedBy(Check check, const std::vector<Reach>& reached);

  Reach CheckStore(ChainLink& link) {
    const std::wstring where = RootName(m_endpoint.root) + m_endpoint.storePath;
    if (!m_endpoint.exists) {
      const size_t end = m_endpoint.storePath.rfind(L'\\');
      return Break(link,
                   L"there is no such render endpoint: " + RootName(m_endpoint.root) +
                       m_endpoint.storePath.substr(0, end) + L" is missing",
                   L"check the endpoint's id: BrevonFxHost --doctor without one examines every "
                   L"render endpoint");
    }
    const LONG code =
        RegOpenKeyExW(m_endpoint.root, m_endpoint.storePath.c_str(), 0, kRead, m_store.put());
    if (code == ERROR_FILE_NOT_FOUND) {
      return Break(link, where + L" is missing: the endpoint has no effects",
                   StoreRemedy(m_endpoint));
    }
    if (code != ERROR_SUCCESS) {
      return Break(link, where + L" cannot be read: " + ErrorText(code),
                   L"run the doctor as the user who opens the Sound control panel");
    }
    return Hold(link, where);
  }

  Reach CheckEntry(ChainLink& link) {
    std::wstring text;
    DWORD type = 0;
    const LONG code =
        ReadString(m_store.get(), PropertyValueName(kUserInterfaceClassKey).c_str(), text, type);
    const std::wstring entry = PageClassEntryName();
    if (code == ERROR_FILE_NOT_FOUND) {
      return Break(link, L"the store has no " + entry + L": no effects page is named",
                   StoreRemedy(m_endpoint));
    }
    if (code == ERROR_INVALID_DATATYPE) {
      return Break(link, entry + L" is a " + TypeName(type) + L" value, not a class id's text",
                   L"write it as text (REG_SZ), the class id in braces");
    }
    if (code != ERROR_SUCCESS) {
      return Break(link, entry + L" cannot be read: " + ErrorText(code), StoreRemedy(m_endpoint));
    }
    if (!IsClassIdText(text) || FAILED(CLSIDFromString(text.c_str(), &m_classId))) {
      return Break(link, entry + L" holds " + Quoted(text) + L", not a class id",
                   L"write the class id in braces, such as " + BrevonClassText());
    }
    m_classText = m_namedClassText = text;
    if (!IsBrevonClass()) {
      return Warn(link,
                  L"PKEY_FX_UserInterfaceClsid names " + text +
                      L", another class than BrevonUI's page " + BrevonClassText() +
                      L": the panel shows that class's page, not BrevonUI's",
                  L"to show BrevonUI's page, " + StoreRemedy(m_endpoint));
    }
    return Hold(link, L"PKEY_FX_UserInterfaceClsid names " + text);
  }

  Reach CheckClass(ChainLink& link) {
    m_classPath = L"CLSID\\" + m_classText;
    const LONG code =
        RegOpenKeyExW(HKEY_CLASSES_ROOT, m_classPath.c_str(), 0, kRead, m_class.put());
    const std::wstring where = L"HKEY_CLASSES_ROOT\\" + m_classPath;
    if (code == ERROR_FILE_NOT_FOUND && !IsBrevonClass()) {
      const std::wstring brevon = L"BrevonUI's page " + BrevonClassText();
      return Break(link,
                   where + L" is missing: the class is not registered; it is another class than " +
                       brevon + (IsBrevonClassRegistered() ? L", which is registered here" : L""),
                   L"name BrevonUI's class in the endpoint's store (the page class entry above), "
                   L"or install what registers " +
                       m_classText);
    }
    if (code == ERROR_FILE_NOT_FOUND) {
      return Break(link, where + L" is missing: the class is not registered",
                   RegisterRemedy(L"HKCR\\" + m_classPath));
    }
    if (code != ERROR_SUCCESS) {
      return Break(link, where + L" cannot be read: " + ErrorText(code),
                   RegisterRemedy(L"HKCR\\" + m_classPath));
    }
    CUniqueKey treatAs;
    if (RegOpenKeyExW(m_class.get(), L"TreatAs", 0, kRead, treatAs.put()) != ERROR_SUCCESS) {
      return Hold(link, where + DescribeClass());
    }
    return CheckTreatAs(link, where + DescribeClass(), treatAs.get());
  }

  // COM creates the class that CLSID\{class}\TreatAs names in the class's
  // place, and none when the key names no class id; it takes that one step
  // (the named class's own TreatAs is not followed), and the class named is
  // the one whose keys the rest of the chain walks. found: the class's own
  // registration, as the link tells it.
  Reach CheckTreatAs(ChainLink& link, const std::wstring& found, HKEY treatAs) {
    const std::wstring named = m_classText;
    const std::wstring remove =
        L"remove the emulation from an administrator prompt: reg delete \"HKCR\\" + m_classPath +
        L"\\TreatAs\" /f";
    std::wstring text;
    CLSID target = {};
    ReadString(treatAs, nullptr, text);
    if (!IsClassIdText(text) || FAILED(CLSIDFromString(text.c_str(), &target))) {
      return Break(
          link,
          found + L"; its TreatAs key holds " + Quoted(text) +
              L", not a class id: COM finds no class to create in its place, and creates none",
          remove);
    }
    if (IsEqualCLSID(target, m_classId))
      return Hold(link, found);  // a class that emulates itself is created as itself
    const std::wstring targetText = ClassText(target);
    const std::wstring targetPath = L"CLSID\\" + targetText;
    const std::wstring emulation = found + L"; its TreatAs names " + targetText;
    CUniqueKey targetKey;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, targetPath.c_str(), 0, kRead, targetKey.put()) !=
        ERROR_SUCCESS) {
      return Break(link,
                   emulation + L", which is not registered (HKEY_CLASSES_ROOT\\" + targetPath +
                       L" is missing): COM creates that class in its place, and so creates none",
                   remove + (IsBrevonClass() ? L"" : L", or install what registers " + targetText));
    }
    const bool wasBrevonClass = IsBrevonClass();
    m_class = std::move(targetKey);
    m_classId = target;
    m_classText = targetText;
    m_classPath = targetPath;
    CUniqueKey further;
    const bool isEmulatedFurther =
        RegOpenKeyExW(m_class.get(), L"TreatAs", 0, kRead, further.put()) == ERROR_SUCCESS;
    return Warn(
        link,
        emulation + DescribeClass() +
            (isEmulatedFurther ? L" (its own TreatAs COM does not follow)" : L"") +
            L": COM creates that class in its place, and the panel shows its page, not " + named +
            L"'s",
        (wasBrevonClass ? L"to show BrevonUI's page, " : L"to show " + named + L"'s own page, ") +
            remove);
  }

  // The class's InprocServer32 key with a DLL's name; the link holds only for
  // a full path, but the key is there for its ThreadingModel either way.
  Reach CheckServer(ChainLink& link) {
    const std::wstring where = L"HKEY_CLASSES_ROOT\\" + m_classPath + L"\\InprocServer32";
    const LONG code = RegOpenKeyExW(m_class.get(), L"InprocServer32", 0, kRead, m_server.put());
    if (code != ERROR_SUCCESS) {
      return Break(link, where + L" is missing: the class names no DLL",
                   RegisterRemedy(ServerEntry()));
    }
    std::wstring path;
    DWORD type = 0;
    if (ReadString(m_server.get(), nullptr, path, type) != ERROR_SUCCESS || path.empty()) {
      return Break(link, where + L" has no default value: the class names no DLL",
                   RegisterRemedy(ServerEntry()));
    }
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
      path = path.substr(1, path.size() - 2);
    m_dllText = path;
    if (!IsFullPath(path)) {
      // The panel's process would look for it along its own search order (its
      // own folder, System32, the Windows folder, its current folder, PATH),
      // which the doctor cannot follow: its own current folder is not the panel's.
      Break(link,
            L"the class's DLL is " + Quoted(path) +
                L", not a full path: the Sound control panel's process would search its own "
                L"folders for it",
            RegisterRemedy(ServerEntry() + L" (its default value: " + PackageDllValue() + L")"));
      return Reach::KeyFound;
    }
    return Hold(link, L"the class's DLL is " + path);
  }

  Reach CheckThreading(ChainLink& link) {
    std::wstring model;
    if (!ReadString(m_server.get(), L"ThreadingModel", model)) {
      return Break(
          link,
          L"InprocServer32 has no ThreadingModel: COM would make the page in the process's first "
          L"apartment, not on the thread of the panel's window",
          RegisterRemedy(ServerEntry() + L" (its ThreadingModel: Apartment)",
                         L"ThreadingModel Apartment"));
    }
    if (lstrcmpiW(model.c_str(), L"Apartment") != 0 && lstrcmpiW(model.c_str(), L"Both") != 0) {
      return Break(
          link,
          L"ThreadingModel is " + Quoted(model) +
              L": the page's window needs the single-threaded apartment of the panel's thread",
          RegisterRemedy(ServerEntry() + L" (its ThreadingModel: Apartment)",
                         L"ThreadingModel Apartment"));
    }
    return Hold(link, model);
  }

  Reach CheckFile(ChainLink& link) {
    const DWORD attributes = GetFileAttributesW(m_dllText.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const std::vector<std::wstring> copies = FindPackageCopies(m_dllText);
      if (copies.empty())
        return Break(link, Quoted(m_dllText) + L" does not exist", MissingFileRemedy());
      return BreakOnPackageLayout(link, copies);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      const std::wstring value =
          IsBrevonClass() ? PackageDllValue() : L"the full path of the class's DLL";
      return Break(link, Quoted(m_dllText) + L" is a folder, not a file",
                   RegisterRemedy(ServerEntry() + L" (its default value: " + value + L")"));
    }
    m_dllPath = m_dllText;
    return Hold(link, m_dllPath);
  }

  // The package holds the DLL where its INF's AddReg path does not look: its
  // SourceDisksFiles put it in a subfolder (amd64\BrevonUI.dll) and its AddReg
  // lines name %13%\BrevonUI.dll, say. Reinstalling the same package would not
  // help, so the remedy names the path that would, for the loader's machine
  // when the copies' headers tell.
  Reach BreakOnPackageLayout(ChainLink& link, const std::vector<std::wstring>& copies) {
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
    return Break(
        link,
        L"the INF's AddReg path and the package's layout disagree: InprocServer32 names " +
            Quoted(m_dllText) + L", which does not exist, and the package holds the file at " +
            JoinList(held, L" and ") +
            (fitting.empty()
                 ? L"; none is a DLL for " + loader + L", which the Sound control panel here needs"
                 : L""),
        L"make the INF's AddReg lines name the file where the package holds it, " +
            JoinList(named, L" or ") +
            (IsBrevonClass() ? L" (regscript capture --package-path \"" + named[0] +
                                   L"\" BrevonUI.dll prints the lines with that path, for "
                                   L"InprocServer32 and the "
                                   L"type library's win64 file alike)"
                             : L"") +
            L", or lay the package out as that path says (the subfolders of its SourceDisksFiles "
            L"and "
            L"DestinationDirs; docs/guide.md, section 4), then reinstall the package from an "
            L"administrator prompt: " +
            ReinstallCommand());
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

  Reach CheckImage(ChainLink& link) {
    ImageKind kind;
    const HRESULT hr = ReadImageKind(m_dllPath, kind);
    const std::wstring loader = DescribeMachine(m_loader);
    if (hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)) {
      return Break(
          link,
          Quoted(m_dllPath) +
              L" is not a program file (no PE header): it is damaged or another kind of file",
          DamagedFileRemedy());
    }
    if (FAILED(hr)) {
      return Break(link, Quoted(m_dllPath) + L" cannot be read: " + DescribeHresult(hr),
                   L"give the users who open the Sound control panel read access to it");
    }
    if (!kind.isDll)
      return Break(link, Quoted(m_dllPath) + L" is a program, not a DLL", ProgramFileRemedy());
    if (kind.machine != m_loader) {
      return Break(
          link,
          L"the DLL is built for " + DescribeMachine(kind.machine) +
              L", but the Sound control panel here runs as " + loader + L" and cannot load it",
          IsPackageRoute()
              ? L"give the package's " + loader + L" install section the " + loader +
                    L" build of " + DllName() +
                    (IsBrevonClass() ? L" (docs/guide.md, section 4)" : L"") +
                    L", then reinstall it from an administrator prompt: " + ReinstallCommand()
              : L"install the " + loader + L" build of " + DllName() + L" and register that one");
    }
    m_machine = kind.machine;
    return Hold(link, L"a DLL for " + loader + L", as the Sound control panel here");
  }

  // The type library that the class names, registered with a 64-bit file.
  // Only Automation clients use it: the page shows without it, so what is
  // wrong with it is a warning.
  Reach CheckTypeLibrary(ChainLink& link) {
    const std::wstring why = L" (the page shows without it; only Automation clients use it)";
    std::wstring libraryId;
    CUniqueKey named;
    if (RegOpenKeyExW(m_class.get(), L"TypeLib", 0, kRead, named.put()) != ERROR_SUCCESS ||
        !ReadString(named.get(), nullptr, libraryId) || libraryId.empty()) {
      return Warn(link,
                  L"HKEY_CLASSES_ROOT\\" + m_classPath + L"\\TypeLib names no type library" + why,
                  TypeLibraryRemedy(L"HKCR\\" + m_classPath + L"\\TypeLib"));
    }
    const std::wstring where = L"HKEY_CLASSES_ROOT\\TypeLib\\" + libraryId;
    const std::wstring entries = L"HKCR\\TypeLib\\" + libraryId;
    CUniqueKey library;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"TypeLib\\" + libraryId).c_str(), 0, kRead,
                      library.put()) != ERROR_SUCCESS) {
      return Warn(
          link,
          L"the type library " + libraryId + L" is not registered: " + where + L" is missing" + why,
          TypeLibraryRemedy(entries));
    }
    wchar_t version[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = static_cast<DWORD>(std::size(version));
      if (RegEnumKeyExW(library.get(), i, version, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      std::wstring file;
      CUniqueKey win64;
      if (RegOpenKeyExW(library.get(), (std::wstring(version) + L"\\0\\win64").c_str(), 0, kRead,
                        win64.put()) != ERROR_SUCCESS ||
          !ReadString(win64.get(), nullptr, file)) {
        continue;
      }
      if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return Warn(link,
                    where + L"\\" + version + L"\\0\\win64 names " + Quoted(file) +
                        L", which does not exist" + why,
                    TypeLibraryRemedy(entries));
      }
      return Hold(link, libraryId + L" version " + version + L" in " + file);
    }
    return Warn(link, where + L" has no 64-bit file (VERSION\\0\\win64)" + why,
                TypeLibraryRemedy(entries));
  }

  // Asks the DLL for the page's class object in a child process, as the panel
  // would in its own: a DLL that faults or never returns breaks this link alone.
  Reach CheckClassObject(ChainLink& link) {
    if (m_machine != OwnMachine()) {
      link.finding = L"not checked: this BrevonFxHost is " + DescribeMachine(OwnMachine()) +
                     L" and cannot load a DLL for " + DescribeMachine(m_machine);
      link.remedy = L"run the " + DescribeMachine(m_machine) + L" build of BrevonFxHost --doctor";
      return Reach::None;
    }
    ProbeClassObjectInChild(m_probe, m_dllPath, m_classText, m_namedClassText, link);
    return link.state == LinkState::Holds ? Reach::Passes : Reach::None;
  }

  bool IsBrevonClass() const { return IsEqualCLSID(m_classId, CLSID_BrevonAPOPropPage) != FALSE; }

  bool IsBrevonClassRegistered() const {
    CUniqueKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + BrevonClassText()).c_str(), 0, kRead,
                         key.put()) == ERROR_SUCCESS;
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
    return L"pnputil /add-driver " + (inf.empty() ? std::wstring(L"PACKAGE.inf") : inf) +
           L" /install";
  }

  std::wstring ReinstallRemedy(const std::wstring& why) const {
    return why + L": reinstall the driver package from an administrator prompt: " +
           ReinstallCommand();
  }

  // What writes the registry entries right on the route they came from.
  std::wstring RegisterRemedy(const std::wstring& entries,
                              const std::wstring& regsvr32Writes = L"") const {
    if (IsPackageRoute()) {
      return L"correct the driver package's AddReg lines for " + entries +
             (IsBrevonClass()
                  ? L", as regscript capture BrevonUI.dll prints them (docs/guide.md, section 3)"
                  : L"") +
             L", then reinstall the package from an administrator prompt: " + ReinstallCommand();
    }
    const std::wstring dll =
        IsFullPath(m_dllText) ? Quoted(m_dllText) : DllName() + L" (in its folder)";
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
      return L"nothing need be done: " + Quoted(m_dllPath) +
             L" carries no type library, so registering it makes none";
    }
    if (!IsBrevonClass()) {
      return L"nothing need be done for the page; what installs " + m_classText +
             L" registers its type library, if the class has one";
    }
    return L"BrevonUI.dll registers its type library from its own resources: " +
           RegisterRemedy(entries);
  }

  // What puts the DLL's file right, on the route it came from: for another
  // class than BrevonUI's, what installs that class.
  std::wstring MissingFileRemedy() const {
    if (IsPackageRoute()) return ReinstallRemedy(L"the driver store has lost the package's file");
    if (IsBrevonClass())
      return L"put BrevonUI.dll back there, or register it again where it is now (regsvr32 "
             L"BrevonUI.dll)";
    return L"put " + DllName() + L" back there, or " + ReinstallClassRemedy(m_classText);
  }

  std::wstring DamagedFileRemedy() const {
    if (IsPackageRoute()) return ReinstallRemedy(L"the package's copy is damaged");
    if (IsBrevonClass()) return L"copy BrevonUI.dll from the release again, then register it";
    return ReinstallClassRemedy(m_classText) + L", for a whole copy of " + DllName();
  }

  std::wstring ProgramFileRemedy() const {
    if (IsPackageRoute())
      return RegisterRemedy(ServerEntry() + L" (its default value: " + PackageDllValue() + L")");
    if (IsBrevonClass()) return L"register BrevonUI.dll itself";
    return ReinstallClassRemedy(m_classText);
  }

  const DoctorEndpoint& m_endpoint;
  const WORD m_loader;
  const ClassObjectProbe& m_probe;
  CUniqueKey m_store, m_class, m_server;
  CLSID m_classId = {};
  // The class whose keys the chain walks (the one a TreatAs names, if any),
  // and the one the store names, which the panel creates.
  std::wstring m_classText, m_namedClassText, m_classPath, m_dllText, m_dllPath;
  WORD m_machine = 0;
};

// The links, in the order the panel follows them and the report lists them.
constexpr ChainWalk::LinkRow ChainWalk::kLinks[] = {
    {L"FX property store", &ChainWalk::CheckStore, nullptr},
    {L"page class entry", &ChainWalk::CheckEntry, &ChainWalk::CheckStore},
    {L"class registration", &ChainWalk::CheckClass, &ChainWalk::CheckEntry},
    {L"InprocServer32", &ChainWalk::CheckServer, &ChainWalk::CheckClass},
    // Read from the InprocServer32 key, whatever path the key names.
    {L"ThreadingModel", &ChainWalk::CheckThreading, &ChainWalk::CheckServer, Reach::KeyFound},
    {L"DLL file", &ChainWalk::CheckFile, &ChainWalk::CheckServer},
    {L"DLL image", &ChainWalk::CheckImage, &ChainWalk::CheckFile},
    // Named by the class's key: checked whatever the DLL's links found.
    {L"type library", &ChainWalk::CheckTypeLibrary, &ChainWalk::CheckClass},
    {L"class object", &ChainWalk::CheckClassObject, &ChainWalk::CheckImage},
};

// A link checks what the links before it found, so each depends on one above it.
constexpr bool ChainWalk::DependsOnlyOnLinksBefore() {
  for (size_t i = 0; i < std::size(kLinks); ++i) {
    bool isBefore = kLinks[i].dependsOn == nullptr;
    for (size_t j = 0; j < i; ++j) isBefore = isBefore || kLinks[j].check == kLinks[i].dependsOn;
    if (!isBefore) return false;
  }
  return true;
}

// How far check got, from reached, the reach of each link walked so far in
// kLinks' order; Passes for none, as the first link depends on nothing.
Reach ChainWalk::ReachedBy(Check check, const std::vector<Reach>& reached) {
  if (!check) return Reach::Passes;
  for (size_t i = 0; i < reached.size(); ++i) {
    if (kLinks[i].check == check) return reached[i];
  }
  return Reach::None;
}

std::vector<ChainLink> ChainWalk::Walk() {
  static_assert(DependsOnlyOnLinksBefore(), "a link depends on one that is checked after it");
  std::vector<ChainLink> links;
  std::vector<Reach> reached;  // each link's, in kLinks' order
  for (const LinkRow& row : kLinks) {
    links.push_back(ChainLink{row.name, LinkState::NotChecked, L"", L""});
    if (ReachedBy(row.dependsOn, reached) >= row.needs) {
      reached.push_back((this->*row.check)(links.back()));
    } else {
      links.back().finding = L"not checked: a link above is broken";
      reached.push_back(Reach::None);
    }
  }
  return links;
}
}  // namespace

std::vector<ChainLink> WalkPageChain(const DoctorEndpoint& endpoint, WORD loaderMachine,
                                     const ClassObjectProbe& probe) {
  return ChainWalk(endpoint, loaderMachine, probe).Walk();
}

bool ChainHolds(const std::vector<ChainLink>& links) noexcept {
  for (const ChainLink& link : links) {
    if (link.state != LinkState::Holds && link.state != LinkState::Warning) return false;
  }
  return true;
}
