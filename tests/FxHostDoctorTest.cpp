// The host's doctor walks the chain from an endpoint's effect property store
// to the page's class object: on a registration that the DLL itself wrote
// every link holds, and each break is named at its links with what to do, in
// the host's own store and in a machine endpoint's store alike. Every root
// key of the process is a scratch key here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "Doctor.h"
#include "tools/common/ImageFile.h"
#include "RegistryPropertyStore.h"
#include "base/TestSeams.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {
constexpr wchar_t kClassId[] = L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}";
constexpr wchar_t kLibraryId[] = L"{FF5597D0-2685-487B-9783-E5E69F87F0C0}";
constexpr wchar_t kPageClassValue[] = L"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},3";
constexpr wchar_t kEndpointKey[] = L"{3C1E6C46-5A0D-4B8A-9F7E-2D6C1B0A9E11}";
constexpr wchar_t kHostEndpoint[] = L"Doctor's Speakers";

// The doctor's child is the host program of the build. It asks the DLL that
// the walk found alone: COM reads no scratch key (RegOverridePredefKey is the
// test process's own), so the child's creation through COM is the system
// test's to check, on the prefix's own registry.
ClassObjectProbe Probe(DWORD timeoutMs = 30000) {
  return {BuiltToolPath(L"BrevonFxHost.exe"), timeoutMs, false};
}

std::wstring ClassPath() { return std::wstring(L"CLSID\\") + kClassId; }
std::wstring ServerPath() { return ClassPath() + L"\\InprocServer32"; }
std::wstring MachineEndpointPath() {
  return std::wstring(kRenderEndpointsPath) + L"\\" + kEndpointKey;
}

void WriteString(HKEY root, const std::wstring& path, const wchar_t* name,
                 const std::wstring& text) {
  ASSERT_EQ(RegSetKeyValueW(root, path.c_str(), name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// Deleting a value that isn't there fails the test, so a break can't silently leave the chain
// whole.
void DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  ASSERT_EQ(RegDeleteKeyValueW(root, path.c_str(), name), ERROR_SUCCESS);
}

void DeleteTree(HKEY root, const std::wstring& path) {
  ASSERT_EQ(RegDeleteTreeW(root, path.c_str()), ERROR_SUCCESS);
}

std::wstring CopyOf(const std::wstring& source, const std::wstring& folder, const wchar_t* name) {
  const std::wstring path = folder + L"\\" + name;
  EXPECT_TRUE(CopyFileW(source.c_str(), path.c_str(), FALSE)) << GetLastError();
  return path;
}

// A copy of the DLL whose header says it is built for ARM64.
std::wstring Arm64CopyOf(const std::wstring& source, const std::wstring& folder,
                         const wchar_t* name = L"BrevonUI-arm64.dll") {
  const std::wstring path = CopyOf(source, folder, name);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  IMAGE_DOS_HEADER dos = {};
  DWORD done = 0;
  ReadFile(file, &dos, sizeof(dos), &done, nullptr);
  const WORD arm64 = IMAGE_FILE_MACHINE_ARM64;
  SetFilePointer(file, dos.e_lfanew + 4, nullptr, FILE_BEGIN);
  EXPECT_TRUE(WriteFile(file, &arm64, sizeof(arm64), &done, nullptr));
  CloseHandle(file);
  return path;
}

// Where the endpoint's store is: the host's own, or a machine endpoint's.
enum class Store { Host, Machine };

// What a break works on: the store's key, a scratch folder and the registered DLL.
struct Place {
  HKEY storeRoot;
  std::wstring storePath;
  std::wstring folder;
  std::wstring dll;
};

// What the doctor says of one link: one that does not hold, or one that
// holds with a finding that matters.
struct Mark {
  const wchar_t* link;
  LinkState state;
  const wchar_t* finding;       // in its finding
  const wchar_t* remedy = L"";  // in its remedy
  const wchar_t* machineRemedy =
      nullptr;  // in its remedy for a machine endpoint's store, where that differs
};

// A registration broken in one way, and the links the doctor names for it, in
// the chain's order; every other link holds, or is not checked below a break.
struct BrokenLink {
  const char* what;
  std::function<void(const Place&)> breakIt;
  std::vector<Mark> marks;
  WORD loader = 0;               // the loading process's machine; 0: this test's
  DWORD probeTimeoutMs = 30000;  // how long the DLL may take to give its class object
};

constexpr LinkState kFail = LinkState::Broken;
constexpr LinkState kWarn = LinkState::Warning;
constexpr LinkState kOk = LinkState::Holds;

void WriteDllPath(const std::wstring& path) {
  WriteString(HKEY_CLASSES_ROOT, ServerPath(), nullptr, path);
}

// Where a driver package's install leaves the DLL; nothing is there in a test.
std::wstring DriverStoreDll() {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system) +
         L"\\DriverStore\\FileRepository\\brevonfx.inf_amd64_5d1e7a0c3b2f4e68\\BrevonUI.dll";
}

// The system folder that the doctor sees while a case lays out a driver store
// in its scratch folder: the real one is the machine's and needs administrator
// rights to write.
std::wstring g_systemFolder;

UINT WINAPI GetScratchSystemDirectory(LPWSTR path, UINT capacity) {
  if (g_systemFolder.size() >= capacity) return static_cast<UINT>(g_systemFolder.size() + 1);
  g_systemFolder.copy(path, g_systemFolder.size());
  path[g_systemFolder.size()] = L'\0';
  return static_cast<UINT>(g_systemFolder.size());
}

// A driver store in the scratch folder, which the doctor takes for the
// system's, with a package's folder and the subfolders named in it; returns
// the package's folder. The fixture's TearDown gives the doctor the system's back.
std::wstring LayOutDriverStore(const Place& p, std::initializer_list<const wchar_t*> subfolders) {
  g_systemFolder = p.folder + L"\\System32";
  g_testSeams.getSystemDirectory = GetScratchSystemDirectory;
  std::wstring package = p.folder;
  for (const wchar_t* level :
       {L"System32", L"DriverStore", L"FileRepository", L"brevonfx.inf_amd64_5d1e7a0c3b2f4e68"}) {
    package += std::wstring(L"\\") + level;
    EXPECT_TRUE(CreateDirectoryW(package.c_str(), nullptr)) << GetLastError();
  }
  for (const wchar_t* subfolder : subfolders) {
    EXPECT_TRUE(CreateDirectoryW((package + L"\\" + subfolder).c_str(), nullptr)) << GetLastError();
  }
  return package;
}

// A package whose DLLs are in amd64 (x64) and arm64 (ARM64), registered where
// a faulty INF names it, %13%\BrevonUI.dll.
void LayOutBothMachinesPackage(const Place& p) {
  const std::wstring package = LayOutDriverStore(p, {L"amd64", L"arm64"});
  CopyOf(p.dll, package + L"\\amd64", L"BrevonUI.dll");
  Arm64CopyOf(p.dll, package + L"\\arm64", L"BrevonUI.dll");
  WriteDllPath(package + L"\\BrevonUI.dll");
}

// A class of someone else's, registered with the DLL's path.
void RegisterOtherClass(const Place& p, const std::wstring& other) {
  WriteString(HKEY_CLASSES_ROOT, L"CLSID\\" + other, nullptr, L"Other Page");
  WriteString(HKEY_CLASSES_ROOT, L"CLSID\\" + other + L"\\ProgID", nullptr, L"Other.Page.1");
  WriteString(HKEY_CLASSES_ROOT, L"CLSID\\" + other + L"\\InprocServer32", nullptr, p.dll);
  WriteString(HKEY_CLASSES_ROOT, L"CLSID\\" + other + L"\\InprocServer32", L"ThreadingModel",
              L"Apartment");
  WriteString(HKEY_CLASSES_ROOT, L"CLSID\\" + other + L"\\TypeLib", nullptr, kLibraryId);
}

constexpr wchar_t kOtherClassId[] = L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// The endpoint's store names the other class, registered with dll.
void ServeOtherClassFrom(const Place& p, const std::wstring& dll) {
  WriteString(p.storeRoot, p.storePath, kPageClassValue, kOtherClassId);
  RegisterOtherClass(p, kOtherClassId);
  WriteString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kOtherClassId + L"\\InprocServer32",
              nullptr, dll);
}

constexpr wchar_t kDevelopmentRemedy[] = L"regsvr32";
constexpr wchar_t kPackageRemedy[] = L"pnputil /add-driver PACKAGE.inf /install";
constexpr wchar_t kStoredPackageRemedy[] = L"pnputil /add-driver brevonfx.inf /install";
constexpr wchar_t kAnotherClass[] =
    L"another class than BrevonUI's page {56AF6412-BE76-4FFC-A97E-DB94A5637E87}";
constexpr wchar_t kNameBrevonClass[] = L"--set-page-class {56AF6412-BE76-4FFC-A97E-DB94A5637E87}";
constexpr wchar_t kPackageNamesPage[] =
    L"install the driver package whose INF adds the effects page";
constexpr wchar_t kLayoutsDisagree[] =
    L"the INF's AddReg path and the package's layout disagree: InprocServer32 names \"";

// The page's class served by the test's misbehaving DLL, doing what is named.
void ServeFromMisbehavingDll(const wchar_t* behaviour) {
  SetEnvironmentVariableW(L"BREVON_MISBEHAVIOUR", behaviour);
  WriteDllPath(TestProgramFolder() + L"MisbehavingServer.dll");
}

const std::vector<BrokenLink>& BrokenLinks() {
  static const std::vector<BrokenLink> links = {
      {"no store",
       [](const Place& p) { DeleteTree(p.storeRoot, p.storePath); },
       {{L"FX property store", kFail, L"is missing"}}},
      {"no page class entry",
       [](const Place& p) { DeleteValue(p.storeRoot, p.storePath, kPageClassValue); },
       {{L"page class entry", kFail, L"has no PKEY_FX_UserInterfaceClsid"}}},
      {"an entry that is no class id",
       [](const Place& p) { WriteString(p.storeRoot, p.storePath, kPageClassValue, L"BrevonUI"); },
       {{L"page class entry", kFail, L"\"BrevonUI\", not a class id"}}},
      {"an entry of another type",
       [](const Place& p) {
         const DWORD one = 1;
         ASSERT_EQ(RegSetKeyValueW(p.storeRoot, p.storePath.c_str(), kPageClassValue, REG_DWORD,
                                   &one, sizeof(one)),
                   ERROR_SUCCESS);
       },
       {{L"page class entry", kFail, L"REG_DWORD value"}}},
      // Without the DLL's path, a machine endpoint's store is the sign of a package.
      {"class not registered",
       [](const Place&) { DeleteTree(HKEY_CLASSES_ROOT, ClassPath()); },
       {{L"class registration", kFail, L"the class is not registered", kDevelopmentRemedy,
         kPackageRemedy}}},
      {"no InprocServer32 key",
       [](const Place&) { DeleteTree(HKEY_CLASSES_ROOT, ServerPath()); },
       {{L"InprocServer32", kFail, L"is missing", kDevelopmentRemedy, kPackageRemedy}}},
      {"no DLL path",
       [](const Place&) { DeleteValue(HKEY_CLASSES_ROOT, ServerPath(), nullptr); },
       {{L"InprocServer32", kFail, L"has no default value", kDevelopmentRemedy, kPackageRemedy}}},
      // A path outside the driver store is a development machine's, whatever the store.
      {"no threading model",
       [](const Place&) { DeleteValue(HKEY_CLASSES_ROOT, ServerPath(), L"ThreadingModel"); },
       {{L"ThreadingModel", kFail, L"has no ThreadingModel", L"regsvr32 \""}}},
      {"free threading",
       [](const Place&) {
         WriteString(HKEY_CLASSES_ROOT, ServerPath(), L"ThreadingModel", L"Free");
       },
       {{L"ThreadingModel", kFail, L"\"Free\"", kDevelopmentRemedy}}},
      {"the DLL is gone",
       [](const Place& p) { WriteDllPath(p.folder + L"\\Gone.dll"); },
       {{L"DLL file", kFail, L"does not exist", kDevelopmentRemedy}}},
      {"a package's DLL gone from the driver store",
       [](const Place&) { WriteDllPath(DriverStoreDll()); },
       {{L"DLL file", kFail, L"does not exist", kStoredPackageRemedy}}},
      // The package holds the file where its INF's AddReg path does not look:
      // reinstalling it would only repeat that.
      {"a package's DLL in a subfolder that its registration misses",
       [](const Place& p) {
         const std::wstring package = LayOutDriverStore(p, {L"amd64"});
         CopyOf(p.dll, package + L"\\amd64", L"BrevonUI.dll");
         WriteDllPath(package + L"\\BrevonUI.dll");
       },
       {{L"DLL file", kFail, kLayoutsDisagree,
         L"make the INF's AddReg lines name the file where the package holds it, "
         L"%13%\\amd64\\BrevonUI.dll (regscript "
         L"capture --package-path \"%13%\\amd64\\BrevonUI.dll\" BrevonUI.dll prints the lines"}}},
      {"a package's DLLs for x64 and ARM64 in subfolders that its registration misses",
       LayOutBothMachinesPackage,
       {{L"DLL file", kFail,
         L"\\amd64\\BrevonUI.dll\" (a DLL for x64, as the Sound control panel here) and \"",
         L"where the package holds it, %13%\\amd64\\BrevonUI.dll ("}}},
      {"a package's DLLs for x64 and ARM64 in subfolders, for an ARM64 panel",
       LayOutBothMachinesPackage,
       {{L"DLL file", kFail,
         L"\\arm64\\BrevonUI.dll\" (a DLL for ARM64, as the Sound control panel here)",
         L"where the package holds it, %13%\\arm64\\BrevonUI.dll ("}},
       IMAGE_FILE_MACHINE_ARM64},
      {"a package folder without the DLL's file",
       [](const Place& p) {
         const std::wstring package = LayOutDriverStore(p, {L"amd64"});
         CopyOf(p.dll, package + L"\\amd64", L"BrevonFx.dll");
         WriteDllPath(package + L"\\BrevonUI.dll");
       },
       {{L"DLL file", kFail, L"BrevonUI.dll\" does not exist",
         L"the driver store has lost the package's file: reinstall the driver package from an "
         L"administrator prompt: "
         L"pnputil /add-driver brevonfx.inf /install"}}},
      {"a package's registration without threading model",
       [](const Place&) {
         WriteDllPath(DriverStoreDll());
         DeleteValue(HKEY_CLASSES_ROOT, ServerPath(), L"ThreadingModel");
       },
       {{L"ThreadingModel", kFail, L"has no ThreadingModel", L"AddReg lines for HKCR\\CLSID\\"},
        {L"DLL file", kFail, L"does not exist", kStoredPackageRemedy}}},
      // The doctor's own current folder is not the panel's process's.
      {"a bare file name found in the doctor's folder",
       [](const Place& p) {
         ASSERT_TRUE(SetCurrentDirectoryW(p.folder.c_str()));
         ASSERT_TRUE(CopyFileW(p.dll.c_str(), (p.folder + L"\\BrevonUI.dll").c_str(), FALSE));
         WriteDllPath(L"BrevonUI.dll");
       },
       {{L"InprocServer32", kFail, L"\"BrevonUI.dll\", not a full path", L"%13%\\BrevonUI.dll"}}},
      {"a relative path",
       [](const Place& p) {
         ASSERT_TRUE(SetCurrentDirectoryW(p.folder.c_str()));
         ASSERT_TRUE(CopyFileW(p.dll.c_str(), (p.folder + L"\\BrevonUI.dll").c_str(), FALSE));
         WriteDllPath(L".\\BrevonUI.dll");
       },
       {{L"InprocServer32", kFail, L"not a full path", kPackageRemedy}}},
      {"a folder",
       [](const Place& p) { WriteDllPath(p.folder); },
       {{L"DLL file", kFail, L"is a folder"}}},
      {"a text file",
       [](const Place& p) {
         const std::wstring path = p.folder + L"\\Notes.dll";
         HANDLE file =
             CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         DWORD written = 0;
         WriteFile(file, "not a program\r\n", 15, &written, nullptr);
         CloseHandle(file);
         WriteDllPath(path);
       },
       {{L"DLL image", kFail, L"no PE header"}}},
      {"a program, not a DLL",
       [](const Place& p) {
         WriteDllPath(CopyOf(BuiltToolPath(L"BrevonFxHost.exe"), p.folder, L"BrevonFxHost.exe"));
       },
       {{L"DLL image", kFail, L"is a program, not a DLL"}}},
      {"a DLL for ARM64",
       [](const Place& p) { WriteDllPath(Arm64CopyOf(p.dll, p.folder)); },
       {{L"DLL image", kFail, L"built for ARM64, but the Sound control panel here runs as x64"}}},
      {"an x64 DLL for an ARM64 panel",
       [](const Place&) {},
       {{L"DLL image", kFail, L"built for x64, but the Sound control panel here runs as ARM64"}},
       IMAGE_FILE_MACHINE_ARM64},
      // The page needs only the class's keys: what is wrong with the type library only warns.
      {"no type library named",
       [](const Place&) { DeleteTree(HKEY_CLASSES_ROOT, ClassPath() + L"\\TypeLib"); },
       {{L"type library", kWarn, L"names no type library"}}},
      // A DLL carries its own type library, or none: registering another
      // DLL, or this one again, makes none.
      {"BrevonUI's class served by a DLL without a type library",
       [](const Place&) {
         WriteDllPath(TestProgramFolder() + L"MisbehavingServer.dll");
         DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibraryId);
       },
       {{L"type library", kWarn, L"is not registered",
         L"MisbehavingServer.dll\" carries no type library, so registering it makes none"},
        {L"class object", kFail, L"gives no IShellPropSheetExt",
         L"register BrevonUI.dll itself for its class"}}},
      {"only the class keys registered",
       [](const Place&) {
         DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibraryId);
         RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Interface\\{BD156199-F3B2-46E3-B3EE-00E7A1220C2A}");
       },
       {{L"type library", kWarn, L"is not registered", kDevelopmentRemedy}}},
      {"type library file gone",
       [](const Place& p) {
         WriteString(HKEY_CLASSES_ROOT,
                     std::wstring(L"TypeLib\\") + kLibraryId + L"\\1.0\\0\\win64", nullptr,
                     p.folder + L"\\Gone.tlb");
       },
       {{L"type library", kWarn, L"which does not exist"}}},
      {"a DLL that is no COM server",
       [](const Place&) {
         wchar_t system[MAX_PATH];
         GetSystemDirectoryW(system, MAX_PATH);
         WriteDllPath(std::wstring(system) + L"\\version.dll");
       },
       {{L"class object", kFail, L"exports no DllGetClassObject"}}},
      {"another class, registered with the DLL, which does not serve it",
       [](const Place& p) {
         WriteString(p.storeRoot, p.storePath, kPageClassValue, kOtherClassId);
         RegisterOtherClass(p, kOtherClassId);
       },
       {{L"page class entry", kWarn, kAnotherClass, kNameBrevonClass, kPackageNamesPage},
        {L"class registration", kOk, L"registered as \"Other Page\" (ProgID Other.Page.1)"},
        {L"class object", kFail, L"has no class object"}}},
      {"DllGetClassObject faults",
       [](const Place&) { ServeFromMisbehavingDll(L"classobject-fault"); },
       {{L"class object", kFail,
         L"faulted in its DllGetClassObject: an access violation (0xC0000005)"}}},
      {"DllGetClassObject never returns",
       [](const Place&) { ServeFromMisbehavingDll(L"classobject-hang"); },
       {{L"class object", kFail, L"DllGetClassObject did not return within 3 s"}},
       0,
       3000},
      {"CreateInstance faults",
       [](const Place&) { ServeFromMisbehavingDll(L"createinstance-fault"); },
       {{L"class object", kFail,
         L"faulted in its CreateInstance: an access violation (0xC0000005)"}}},
      {"CreateInstance never returns",
       [](const Place&) { ServeFromMisbehavingDll(L"createinstance-hang"); },
       {{L"class object", kFail, L"CreateInstance did not return within 3 s"}},
       0,
       3000},
      // What another class's remedies speak of is its own DLL, not BrevonUI.dll.
      {"another class's DLL gone",
       [](const Place& p) { ServeOtherClassFrom(p, p.folder + L"\\OtherPage.dll"); },
       {{L"page class entry", kWarn, kAnotherClass, kNameBrevonClass, kPackageNamesPage},
        {L"class registration", kOk, L"registered as \"Other Page\""},
        {L"DLL file", kFail, L"OtherPage.dll\" does not exist",
         L"put OtherPage.dll back there, or install what registers "
         L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} again"}}},
      {"another class's DLL named without its path",
       [](const Place& p) { ServeOtherClassFrom(p, L"OtherPage.dll"); },
       {{L"page class entry", kWarn, kAnotherClass, kNameBrevonClass, kPackageNamesPage},
        {L"class registration", kOk, L"registered as \"Other Page\""},
        {L"InprocServer32", kFail, L"\"OtherPage.dll\", not a full path",
         L"(its default value: the full path of OtherPage.dll), then reinstall"}}},
      {"another class served by a DLL that is no COM server",
       [](const Place& p) {
         wchar_t system[MAX_PATH];
         GetSystemDirectoryW(system, MAX_PATH);
         ServeOtherClassFrom(p, std::wstring(system) + L"\\version.dll");
       },
       {{L"page class entry", kWarn, kAnotherClass, kNameBrevonClass, kPackageNamesPage},
        {L"class registration", kOk, L"registered as \"Other Page\""},
        {L"class object", kFail, L"exports no DllGetClassObject",
         L"install what registers {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} again"}}},
      {"another class without a type library",
       [](const Place& p) {
         ServeOtherClassFrom(p, p.dll);
         DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kOtherClassId + L"\\TypeLib");
       },
       {{L"page class entry", kWarn, kAnotherClass, kNameBrevonClass, kPackageNamesPage},
        {L"class registration", kOk, L"registered as \"Other Page\""},
        {L"type library", kWarn, L"names no type library",
         L"nothing need be done for the page; what installs {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} "
         L"registers its type "
         L"library"},
        {L"class object", kFail, L"has no class object"}}},
      // COM creates the class that TreatAs names in the named one's place.
      {"a TreatAs naming a class that is not registered",
       [](const Place&) {
         WriteString(HKEY_CLASSES_ROOT, ClassPath() + L"\\TreatAs", nullptr, kOtherClassId);
       },
       {{L"class registration", kFail,
         L"its TreatAs names {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}, which is not registered",
         L"reg delete \"HKCR\\CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}\\TreatAs\" /f"}}},
      {"a TreatAs that holds no class id",
       [](const Place&) {
         WriteString(HKEY_CLASSES_ROOT, ClassPath() + L"\\TreatAs", nullptr, L"");
       },
       {{L"class registration", kFail, L"its TreatAs key holds \"\", not a class id",
         L"TreatAs\" /f"}}},
      {"a TreatAs naming the class itself",
       [](const Place&) {
         WriteString(HKEY_CLASSES_ROOT, ClassPath() + L"\\TreatAs", nullptr, kClassId);
       },
       {}},
      // The rest of the chain is the named class's, which the DLL does not serve.
      {"a TreatAs naming another registered class",
       [](const Place& p) {
         RegisterOtherClass(p, kOtherClassId);
         DeleteTree(HKEY_CLASSES_ROOT,
                    std::wstring(L"CLSID\\") + kOtherClassId + L"\\InprocServer32");
         WriteString(HKEY_CLASSES_ROOT, ClassPath() + L"\\TreatAs", nullptr, kOtherClassId);
       },
       {{L"class registration", kWarn,
         L"its TreatAs names {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}: another class than "
         L"BrevonUI's, registered as "
         L"\"Other Page\" (ProgID Other.Page.1): COM creates that class in its place",
         L"to show BrevonUI's page, remove the emulation"},
        {L"InprocServer32", kFail,
         L"CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\InprocServer32 is missing",
         kDevelopmentRemedy,
         L"AddReg lines for HKCR\\CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\InprocServer32"}}},
      {"another class, not registered",
       [](const Place& p) {
         WriteString(p.storeRoot, p.storePath, kPageClassValue, kOtherClassId);
       },
       {{L"page class entry", kWarn, kAnotherClass, kNameBrevonClass, kPackageNamesPage},
        {L"class registration", kFail,
         L"not registered; it is another class than BrevonUI's page "
         L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}, which is registered here",
         kOtherClassId}}},
  };
  return links;
}

// The links that a break leaves unchecked, one break for each way a link
// depends on another: a link is checked when the one it depends on holds or
// warns, ThreadingModel when its InprocServer32 key names any DLL at all,
// and the type library when the class is registered, whatever its DLL.
struct Unchecked {
  const char* what;  // a break of BrokenLinks()
  std::vector<std::wstring> links;
};

const std::vector<Unchecked>& UncheckedLinks() {
  static const std::vector<Unchecked> table = {
      {"no store",
       {L"page class entry", L"class registration", L"InprocServer32", L"ThreadingModel",
        L"DLL file", L"DLL image", L"type library", L"class object"}},
      {"an entry that is no class id",
       {L"class registration", L"InprocServer32", L"ThreadingModel", L"DLL file", L"DLL image",
        L"type library", L"class object"}},
      {"class not registered",
       {L"InprocServer32", L"ThreadingModel", L"DLL file", L"DLL image", L"type library",
        L"class object"}},
      {"no InprocServer32 key", {L"ThreadingModel", L"DLL file", L"DLL image", L"class object"}},
      {"a bare file name found in the doctor's folder",
       {L"DLL file", L"DLL image", L"class object"}},
      {"no threading model", {}},
      {"the DLL is gone", {L"DLL image", L"class object"}},
      {"a text file", {L"class object"}},
      {"no type library named", {}},
  };
  return table;
}

const Unchecked* FindUnchecked(const std::string& what) {
  for (const Unchecked& row : UncheckedLinks()) {
    if (what == row.what) return &row;
  }
  return nullptr;
}

// The machine, the user's and the classes' roots are scratch keys; a copy of
// the DLL in a scratch folder registers itself there, and the endpoint's store
// names its class. The parameter: the store, and the break (none: -1).
class FxHostDoctor : public testing::TestWithParam<std::tuple<Store, int>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, folder), 0u);
    m_currentFolder = folder;
    m_place = {StoreRoot(), StorePath(), m_folder.MakeFolder(L"other"),
               CopyOf(BuiltDllPath(), m_folder.path(), L"BrevonUI.dll")};
    HMODULE module = LoadLibraryW(m_place.dll.c_str());
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), S_OK);
    FreeLibrary(module);
    WriteString(StoreRoot(), StorePath(), kPageClassValue, kClassId);
    WriteString(HKEY_LOCAL_MACHINE, MachineEndpointPath() + L"\\Properties",
                L"{a45c254e-df1c-4efd-8020-67d146a850e0},2", L"Speakers");
  }
  void TearDown() override {
    SetCurrentDirectoryW(m_currentFolder.c_str());  // some breaks move into the scratch folder
    SetEnvironmentVariableW(L"BREVON_MISBEHAVIOUR", nullptr);
    g_testSeams.getSystemDirectory = nullptr;  // some breaks lay out a driver store of their own
    CoUninitialize();
  }

  Store StoreKind() const { return std::get<0>(GetParam()); }
  HKEY StoreRoot() const {
    return StoreKind() == Store::Host ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  }
  const wchar_t* EndpointName() const {
    return StoreKind() == Store::Host ? kHostEndpoint : kEndpointKey;
  }
  std::wstring StorePath() const {
    return StoreKind() == Store::Host ? EndpointStorePath(kHostEndpoint)
                                      : MachineEndpointPath() + L"\\FxProperties";
  }
  DoctorEndpoint Endpoint() const {
    std::vector<DoctorEndpoint> endpoints;
    EXPECT_EQ(FindDoctorEndpoints(EndpointName(), endpoints), S_OK);
    return endpoints.at(0);
  }

  // Declared in this order: the user's root, which the others' scratch keys
  // live in, is redirected last and restored first.
  ScratchRegistryRoot m_machine{HKEY_LOCAL_MACHINE};
  ScratchRegistryRoot m_classes{HKEY_CLASSES_ROOT};
  ScratchRegistryRoot m_user{HKEY_CURRENT_USER};
  ScratchFolder m_folder;
  Place m_place;
  std::wstring m_currentFolder;
};

// Each wide character is cut to a char, which is right for ASCII only; the results go into failure
// messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string Describe(const std::vector<ChainLink>& links) {
  const char* marks[] = {"OK", "FAIL", "--", "WARN"};
  std::string text;
  for (const ChainLink& link : links) {
    text += std::string("\n  ") + marks[static_cast<int>(link.state)] + " " + Narrow(link.name) +
            ": " + Narrow(link.finding) + (link.remedy.empty() ? "" : ": " + Narrow(link.remedy));
  }
  return text;
}

bool Contains(const std::wstring& text, const wchar_t* part) {
  return text.find(part) != std::wstring::npos;
}

// A registration that the DLL wrote holds at every link; each break is named
// at its links with its cause and what to do on the route the registration
// came from, the links above hold and no other link is broken or warns. The
// run fails only for a broken link: warnings alone leave it whole.
TEST_P(FxHostDoctor, NamesEachBrokenLink) {
  const int index = std::get<1>(GetParam());
  WORD loader = OwnMachine();
  std::vector<Mark> marks;
  DWORD probeTimeoutMs = 30000;
  if (index >= 0) {
    const BrokenLink& broken = BrokenLinks()[static_cast<size_t>(index)];
    SCOPED_TRACE(broken.what);
    broken.breakIt(m_place);
    if (broken.loader) loader = broken.loader;
    marks = broken.marks;
    probeTimeoutMs = broken.probeTimeoutMs;
  }
  const std::vector<ChainLink> links = WalkPageChain(Endpoint(), loader, Probe(probeTimeoutMs));
  ASSERT_EQ(links.size(), 9u);
  size_t next = 0;
  for (const ChainLink& link : links) {
    if (next < marks.size() && link.name == marks[next].link) {
      const Mark& mark = marks[next++];
      const wchar_t* remedy =
          StoreKind() == Store::Machine && mark.machineRemedy ? mark.machineRemedy : mark.remedy;
      EXPECT_EQ(link.state, mark.state) << Narrow(link.name) << Describe(links);
      EXPECT_TRUE(Contains(link.finding, mark.finding)) << Narrow(mark.finding) << Describe(links);
      EXPECT_TRUE(Contains(link.remedy, remedy)) << Narrow(remedy) << Describe(links);
      EXPECT_EQ(link.remedy.empty(), mark.state == LinkState::Holds)
          << Narrow(link.name) << Describe(links);
    } else if (next == 0) {
      EXPECT_EQ(link.state, LinkState::Holds) << Describe(links);
      EXPECT_TRUE(link.remedy.empty()) << Describe(links);
    } else {
      EXPECT_TRUE(link.state == LinkState::Holds || link.state == LinkState::NotChecked)
          << Describe(links);
    }
    EXPECT_FALSE(Contains(link.remedy, L"regsvr32") && Contains(link.remedy, L"pnputil"))
        << "one route's remedy" << Describe(links);
  }
  EXPECT_EQ(next, marks.size()) << "not every marked link was named" << Describe(links);
  const Unchecked* unchecked =
      index < 0 ? nullptr : FindUnchecked(BrokenLinks()[static_cast<size_t>(index)].what);
  if (unchecked) {
    std::vector<std::wstring> notChecked;
    for (const ChainLink& link : links) {
      if (link.finding == L"not checked: a link above is broken") notChecked.push_back(link.name);
    }
    EXPECT_EQ(notChecked, unchecked->links) << Describe(links);
  }

  const auto isBroken = [](const Mark& mark) { return mark.state == LinkState::Broken; };
  const bool holds = std::none_of(marks.begin(), marks.end(), isBroken);
  EXPECT_EQ(ChainHolds(links), holds) << Describe(links);
  if (holds && !marks.empty()) {
    EXPECT_EQ(RunDoctor(EndpointName(), Probe()), 0) << "warnings alone";
  }
}

std::string CaseName(const testing::TestParamInfo<std::tuple<Store, int>>& info) {
  const int index = std::get<1>(info.param);
  std::string name = std::get<0>(info.param) == Store::Host ? "HostStore_" : "MachineStore_";
  const std::string what =
      index < 0 ? "whole chain" : BrokenLinks()[static_cast<size_t>(index)].what;
  for (const char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// The whole chain and each break, or the breaks by a DLL that never returns,
// which cost their timeout each.
std::vector<int> EveryCase(bool isHang) {
  std::vector<int> indexes;
  if (!isHang) indexes.push_back(-1);
  for (size_t i = 0; i < BrokenLinks().size(); ++i) {
    if ((BrokenLinks()[i].probeTimeoutMs < 30000) == isHang) indexes.push_back(static_cast<int>(i));
  }
  return indexes;
}

INSTANTIATE_TEST_SUITE_P(Links, FxHostDoctor,
                         testing::Combine(testing::Values(Store::Host, Store::Machine),
                                          testing::ValuesIn(EveryCase(false))),
                         CaseName);
// The store plays no part in the class object link: one is enough.
INSTANTIATE_TEST_SUITE_P(Hangs, FxHostDoctor,
                         testing::Combine(testing::Values(Store::Host),
                                          testing::ValuesIn(EveryCase(true))),
                         CaseName);

// A row whose break is renamed would check nothing.
TEST(FxHostDoctorLinks, EachUncheckedRowNamesABreak) {
  for (const Unchecked& row : UncheckedLinks()) {
    const auto named = [&row](const BrokenLink& broken) {
      return std::string(broken.what) == row.what;
    };
    EXPECT_TRUE(std::any_of(BrokenLinks().begin(), BrokenLinks().end(), named)) << row.what;
  }
}

// The endpoints the doctor examines: every machine endpoint, then the host's;
// a machine endpoint by its id or its key; the host's by name.
TEST(FxHostDoctorEndpoints, FindsMachineEndpointsThenTheHostsAndTheOneNamed) {
  ScratchRegistryRoot machine(HKEY_LOCAL_MACHINE);
  ScratchRegistryRoot user(HKEY_CURRENT_USER);
  WriteString(HKEY_LOCAL_MACHINE, MachineEndpointPath() + L"\\FxProperties", kPageClassValue,
              kClassId);
  WriteString(HKEY_CURRENT_USER, EndpointStorePath(kHostEndpoint), kPageClassValue, kClassId);

  std::vector<DoctorEndpoint> endpoints;
  ASSERT_EQ(FindDoctorEndpoints(L"", endpoints), S_OK);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(endpoints[0].storePath, MachineEndpointPath() + L"\\FxProperties");
  EXPECT_EQ(endpoints[1].root, HKEY_CURRENT_USER);
  EXPECT_EQ(endpoints[1].hostName, kHostEndpoint);

  for (const std::wstring& id :
       {std::wstring(kEndpointKey), L"{0.0.0.00000000}." + std::wstring(kEndpointKey)}) {
    ASSERT_EQ(FindDoctorEndpoints(id, endpoints), S_OK);
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_TRUE(endpoints[0].exists);
    EXPECT_EQ(endpoints[0].storePath, MachineEndpointPath() + L"\\FxProperties");
  }
  ASSERT_EQ(FindDoctorEndpoints(L"{00000000-0000-0000-0000-000000000001}", endpoints), S_OK);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_FALSE(endpoints[0].exists);
  EXPECT_EQ(WalkPageChain(endpoints[0], OwnMachine(), Probe())[0].state, LinkState::Broken);

  ASSERT_EQ(FindDoctorEndpoints(kHostEndpoint, endpoints), S_OK);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].storePath, EndpointStorePath(kHostEndpoint));
}
}  // namespace
