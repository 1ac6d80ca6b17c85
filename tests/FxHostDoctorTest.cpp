// The host's doctor walks the chain from an endpoint's effect property store
// to the page's class object: on a registration that the DLL itself wrote
// every link holds, and each link broken alone is the one named, in the host's
// own store and in a machine endpoint's store alike. Every root key of the
// process is a scratch key here.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Doctor.h"
#include "ImageFile.h"
#include "RegistryPropertyStore.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {
constexpr wchar_t kClassId[] = L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}";
constexpr wchar_t kLibraryId[] = L"{FF5597D0-2685-487B-9783-E5E69F87F0C0}";
constexpr wchar_t kPageClassValue[] = L"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},3";
constexpr wchar_t kEndpointKey[] = L"{3C1E6C46-5A0D-4B8A-9F7E-2D6C1B0A9E11}";
constexpr wchar_t kHostEndpoint[] = L"Doctor's Speakers";

// The doctor's child is the host program of the build.
ClassObjectProbe Probe(DWORD timeoutMs = 30000) { return {BuiltToolPath(L"BrevonFxHost.exe"), timeoutMs}; }

std::wstring ClassPath() { return std::wstring(L"CLSID\\") + kClassId; }
std::wstring ServerPath() { return ClassPath() + L"\\InprocServer32"; }
std::wstring MachineEndpointPath() { return std::wstring(kRenderEndpointsPath) + L"\\" + kEndpointKey; }

void WriteString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(RegSetKeyValueW(root, path.c_str(), name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  ASSERT_EQ(RegDeleteKeyValueW(root, path.c_str(), name), ERROR_SUCCESS);
}

void DeleteTree(HKEY root, const std::wstring& path) { ASSERT_EQ(RegDeleteTreeW(root, path.c_str()), ERROR_SUCCESS); }

std::wstring CopyOf(const std::wstring& source, const std::wstring& folder, const wchar_t* name) {
  const std::wstring path = folder + L"\\" + name;
  EXPECT_TRUE(CopyFileW(source.c_str(), path.c_str(), FALSE)) << GetLastError();
  return path;
}

// A copy of the DLL whose header says it is built for ARM64.
std::wstring Arm64CopyOf(const std::wstring& source, const std::wstring& folder) {
  const std::wstring path = CopyOf(source, folder, L"BrevonUI-arm64.dll");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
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

// One link broken alone.
struct BrokenLink {
  const char* what;
  std::function<void(const Place&)> breakIt;
  const wchar_t* link;     // the link named
  const wchar_t* finding;  // in its finding
  WORD loader = 0;         // the loading process's machine; 0: this test's
  DWORD probeTimeoutMs = 30000;  // how long the DLL may take to give its class object
};


void WriteDllPath(const std::wstring& path) { WriteString(HKEY_CLASSES_ROOT, ServerPath(), nullptr, path); }

// The page's class served by the test's misbehaving DLL, doing what is named.
void ServeFromMisbehavingDll(const wchar_t* behaviour) {
  SetEnvironmentVariableW(L"BREVON_MISBEHAVIOUR", behaviour);
  WriteDllPath(TestProgramFolder() + L"MisbehavingServer.dll");
}

const std::vector<BrokenLink>& BrokenLinks() {
  static const std::vector<BrokenLink> links = {
      {"no store", [](const Place& p) { DeleteTree(p.storeRoot, p.storePath); }, L"FX property store", L"is missing"},
      {"no page class entry", [](const Place& p) { DeleteValue(p.storeRoot, p.storePath, kPageClassValue); },
       L"page class entry", L"has no PKEY_FX_UserInterfaceClsid"},
      {"an entry that is no class id",
       [](const Place& p) { WriteString(p.storeRoot, p.storePath, kPageClassValue, L"BrevonUI"); }, L"page class entry",
       L"\"BrevonUI\", not a class id"},
      {"an entry of another type",
       [](const Place& p) {
         const DWORD one = 1;
         ASSERT_EQ(RegSetKeyValueW(p.storeRoot, p.storePath.c_str(), kPageClassValue, REG_DWORD, &one, sizeof(one)),
                   ERROR_SUCCESS);
       },
       L"page class entry", L"REG_DWORD value"},
      {"class not registered", [](const Place&) { DeleteTree(HKEY_CLASSES_ROOT, ClassPath()); }, L"class registration",
       L"the class is not registered"},
      {"no InprocServer32 key", [](const Place&) { DeleteTree(HKEY_CLASSES_ROOT, ServerPath()); }, L"InprocServer32",
       L"is missing"},
      {"no DLL path", [](const Place&) { DeleteValue(HKEY_CLASSES_ROOT, ServerPath(), nullptr); }, L"InprocServer32",
       L"has no default value"},
      {"no threading model", [](const Place&) { DeleteValue(HKEY_CLASSES_ROOT, ServerPath(), L"ThreadingModel"); },
       L"ThreadingModel", L"has no ThreadingModel"},
      {"free threading", [](const Place&) { WriteString(HKEY_CLASSES_ROOT, ServerPath(), L"ThreadingModel", L"Free"); },
       L"ThreadingModel", L"\"Free\""},
      {"the DLL is gone", [](const Place& p) { WriteDllPath(p.folder + L"\\Gone.dll"); }, L"DLL file",
       L"does not exist"},
      {"a folder", [](const Place& p) { WriteDllPath(p.folder); }, L"DLL file", L"is a folder"},
      {"a text file",
       [](const Place& p) {
         const std::wstring path = p.folder + L"\\Notes.dll";
         HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         DWORD written = 0;
         WriteFile(file, "not a program\r\n", 15, &written, nullptr);
         CloseHandle(file);
         WriteDllPath(path);
       },
       L"DLL image", L"no PE header"},
      {"a program, not a DLL",
       [](const Place& p) { WriteDllPath(CopyOf(BuiltToolPath(L"BrevonFxHost.exe"), p.folder, L"BrevonFxHost.exe")); },
       L"DLL image", L"is a program, not a DLL"},
      {"a DLL for ARM64", [](const Place& p) { WriteDllPath(Arm64CopyOf(p.dll, p.folder)); }, L"DLL image",
       L"built for ARM64, but the Sound control panel here runs as x64"},
      {"an x64 DLL for an ARM64 panel", [](const Place&) {}, L"DLL image",
       L"built for x64, but the Sound control panel here runs as ARM64", IMAGE_FILE_MACHINE_ARM64},
      {"no type library named", [](const Place&) { DeleteTree(HKEY_CLASSES_ROOT, ClassPath() + L"\\TypeLib"); },
       L"type library", L"names no type library"},
      {"type library not registered",
       [](const Place&) { DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibraryId); }, L"type library",
       L"is not registered"},
      {"type library file gone",
       [](const Place& p) {
         WriteString(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibraryId + L"\\1.0\\0\\win64", nullptr,
                     p.folder + L"\\Gone.tlb");
       },
       L"type library", L"which does not exist"},
      {"a DLL that is no COM server",
       [](const Place&) {
         wchar_t system[MAX_PATH];
         GetSystemDirectoryW(system, MAX_PATH);
         WriteDllPath(std::wstring(system) + L"\\version.dll");
       },
       L"class object", L"exports no DllGetClassObject"},
      {"a class the DLL does not serve",
       [](const Place& p) {
         const std::wstring other = L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
         WriteString(p.storeRoot, p.storePath, kPageClassValue, other);
         WriteString(HKEY_CLASSES_ROOT, L"CLSID\\" + other + L"\\InprocServer32", nullptr, p.dll);
         WriteString(HKEY_CLASSES_ROOT, L"CLSID\\" + other + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
         WriteString(HKEY_CLASSES_ROOT, L"CLSID\\" + other + L"\\TypeLib", nullptr, kLibraryId);
       },
       L"class object", L"has no class object"},
      {"DllGetClassObject faults", [](const Place&) { ServeFromMisbehavingDll(L"classobject-fault"); },
       L"class object", L"faulted in its DllGetClassObject: an access violation (0xC0000005)"},
      {"DllGetClassObject never returns", [](const Place&) { ServeFromMisbehavingDll(L"classobject-hang"); },
       L"class object", L"DllGetClassObject did not return within 3 s", 0, 3000},
      {"CreateInstance faults", [](const Place&) { ServeFromMisbehavingDll(L"createinstance-fault"); },
       L"class object", L"faulted in its CreateInstance: an access violation (0xC0000005)"},
      {"CreateInstance never returns", [](const Place&) { ServeFromMisbehavingDll(L"createinstance-hang"); },
       L"class object", L"CreateInstance did not return within 3 s", 0, 3000},
  };
  return links;
}

// The machine, the user's and the classes' roots are scratch keys; a copy of
// the DLL in a scratch folder registers itself there, and the endpoint's store
// names its class. The parameter: the store, and the link to break (none: -1).
class FxHostDoctor : public testing::TestWithParam<std::tuple<Store, int>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    m_place = {StoreRoot(), StorePath(), m_folder.MakeFolder(L"other"), CopyOf(BuiltDllPath(), m_folder.path(), L"BrevonUI.dll")};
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
    SetEnvironmentVariableW(L"BREVON_MISBEHAVIOUR", nullptr);
    CoUninitialize();
  }

  Store StoreKind() const { return std::get<0>(GetParam()); }
  HKEY StoreRoot() const { return StoreKind() == Store::Host ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
  std::wstring StorePath() const {
    return StoreKind() == Store::Host ? EndpointStorePath(kHostEndpoint) : MachineEndpointPath() + L"\\FxProperties";
  }
  DoctorEndpoint Endpoint() const {
    std::vector<DoctorEndpoint> endpoints;
    EXPECT_EQ(FindDoctorEndpoints(StoreKind() == Store::Host ? kHostEndpoint : kEndpointKey, endpoints), S_OK);
    return endpoints.at(0);
  }

  // Declared in this order: the user's root, which the others' scratch keys
  // live in, is redirected last and restored first.
  ScratchRegistryRoot m_machine{HKEY_LOCAL_MACHINE};
  ScratchRegistryRoot m_classes{HKEY_CLASSES_ROOT};
  ScratchRegistryRoot m_user{HKEY_CURRENT_USER};
  ScratchFolder m_folder;
  Place m_place;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string Describe(const std::vector<ChainLink>& links) {
  const char* marks[] = {"OK", "FAIL", "--"};
  std::string text;
  for (const ChainLink& link : links) {
    text += std::string("\n  ") + marks[static_cast<int>(link.state)] + " " + Narrow(link.name) + ": " +
            Narrow(link.finding) + (link.remedy.empty() ? "" : ": " + Narrow(link.remedy));
  }
  return text;
}

// A registration that the DLL wrote holds at every link; each link broken
// alone is named with its cause and what to do, the links above it hold and
// no other is broken.
TEST_P(FxHostDoctor, NamesTheOneBrokenLink) {
  const int index = std::get<1>(GetParam());
  WORD loader = OwnMachine();
  DWORD probeTimeoutMs = 30000;
  const wchar_t* brokenName = L"";
  if (index >= 0) {
    const BrokenLink& broken = BrokenLinks()[static_cast<size_t>(index)];
    SCOPED_TRACE(broken.what);
    broken.breakIt(m_place);
    if (broken.loader) loader = broken.loader;
    probeTimeoutMs = broken.probeTimeoutMs;
    brokenName = broken.link;
  }
  const std::vector<ChainLink> links = WalkPageChain(Endpoint(), loader, Probe(probeTimeoutMs));
  ASSERT_EQ(links.size(), 9u);
  bool above = true;
  for (const ChainLink& link : links) {
    if (link.name == brokenName) {
      const BrokenLink& broken = BrokenLinks()[static_cast<size_t>(index)];
      above = false;
      EXPECT_EQ(link.state, LinkState::Broken) << broken.what << Describe(links);
      EXPECT_NE(link.finding.find(broken.finding), std::wstring::npos) << broken.what << Describe(links);
      EXPECT_FALSE(link.remedy.empty()) << broken.what << Describe(links);
    } else if (above) {
      EXPECT_EQ(link.state, LinkState::Holds) << Describe(links);
      EXPECT_TRUE(link.remedy.empty()) << Describe(links);
    } else {
      EXPECT_NE(link.state, LinkState::Broken) << Describe(links);
    }
  }
  EXPECT_EQ(above, index < 0) << "no link named " << Narrow(brokenName);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<Store, int>>& info) {
  const int index = std::get<1>(info.param);
  std::string name = std::get<0>(info.param) == Store::Host ? "HostStore_" : "MachineStore_";
  const std::string what = index < 0 ? "whole chain" : BrokenLinks()[static_cast<size_t>(index)].what;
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
                         testing::Combine(testing::Values(Store::Host), testing::ValuesIn(EveryCase(true))), CaseName);

// The endpoints the doctor examines: every machine endpoint, then the host's;
// a machine endpoint by its id or its key; the host's by name.
TEST(FxHostDoctorEndpoints, FindsMachineEndpointsThenTheHostsAndTheOneNamed) {
  ScratchRegistryRoot machine(HKEY_LOCAL_MACHINE);
  ScratchRegistryRoot user(HKEY_CURRENT_USER);
  WriteString(HKEY_LOCAL_MACHINE, MachineEndpointPath() + L"\\FxProperties", kPageClassValue, kClassId);
  WriteString(HKEY_CURRENT_USER, EndpointStorePath(kHostEndpoint), kPageClassValue, kClassId);

  std::vector<DoctorEndpoint> endpoints;
  ASSERT_EQ(FindDoctorEndpoints(L"", endpoints), S_OK);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(endpoints[0].storePath, MachineEndpointPath() + L"\\FxProperties");
  EXPECT_EQ(endpoints[1].root, HKEY_CURRENT_USER);
  EXPECT_EQ(endpoints[1].hostName, kHostEndpoint);

  for (const std::wstring& id : {std::wstring(kEndpointKey), L"{0.0.0.00000000}." + std::wstring(kEndpointKey)}) {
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
