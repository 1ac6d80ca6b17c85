// The driver package installed as Windows installs a universal package: from
// the driver store, which keeps the package's folder as it was staged
// (C:\Windows\System32\DriverStore\FileRepository\brevonfx.inf_amd64_HASH\,
// with amd64\BrevonUI.dll and arm64\BrevonUI.dll in it), with DIRID 13 that
// folder, and nothing copied anywhere else. The registration setupapi writes
// from there must name the file where the store holds it: the host shows the
// page from it, the doctor finds every link holding, and the ARM64 install
// names the ARM64 file.
//
// Wine's setupapi does not model the driver store (it maps DIRID 13 to
// C:\windows\system32\unknown and copies files there), so this is a model of
// the documented behaviour, run in a fresh prefix of the test's own: the
// package goes into the prefix's FileRepository, and since a program may set
// only DIRIDs from 0x8000 up (SetupSetDirectoryId; Wine refuses 13 too), the
// install reads the INF with each %13% and each DIRID 13 of DestinationDirs
// as 32769, which the test sets to the package's store folder. Nothing else
// of the INF changes, and only setupapi writes the registry. The cases end in
// UnderWine: on Windows that folder is the real driver store.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <setupapi.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "RegistryPropertyStore.h"
#include "support/ProcessRun.h"
#include "support/ImageStub.h"
#include "support/PngImage.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"
#include "tools/common/ImageFile.h"

namespace {
constexpr wchar_t kInprocServerKey[] =
    L"CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}\\InprocServer32";
constexpr DWORD kDriverStoreDirid = 32769;

bool IsUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The INF as the install reads it: %13% and DestinationDirs' DIRID 13 as the
// stand-in DIRID, the rest as it stands.
std::string WithDriverStoreDirid(std::string inf) {
  const std::string dirid = std::to_string(kDriverStoreDirid);
  for (size_t at = inf.find("%13%"); at != std::string::npos; at = inf.find("%13%", at)) {
    inf.replace(at, 4, "%" + dirid + "%");
  }
  std::istringstream lines(inf);
  std::string line, out;
  bool isDestinations = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[')
      isDestinations = line.compare(0, 17, "[DestinationDirs]") == 0;
    const size_t equals = line.find('=');
    if (isDestinations && equals != std::string::npos) {
      const size_t value = line.find_first_not_of(' ', equals + 1);
      if (value != std::string::npos && line.compare(value, 2, "13") == 0 &&
          (value + 2 == line.size() || line[value + 2] == ',' || line[value + 2] == ' ' ||
           line[value + 2] == '\r')) {
        line.replace(value, 2, dirid);
      }
    }
    out += line + "\n";
  }
  return out;
}

// The page class's InprocServer32 path; empty when it is not registered.
std::wstring ReadInprocServer() {
  std::wstring path;
  return ReadRegistryString(HKEY_CLASSES_ROOT, kInprocServerKey, nullptr, path) ? path : L"";
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

class DriverStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsUnderWine())
        << "this case writes into the driver store folder: it runs only in a Wine prefix";
    m_endpoint = L"DriverStore " + std::to_wstring(GetCurrentProcessId());
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    wchar_t hash[20];
    swprintf(hash, 20, L"%08lx%08lx", GetCurrentProcessId(), GetTickCount());
    const std::wstring repository = std::wstring(system) + L"\\DriverStore\\FileRepository";
    SHCreateFolder(std::wstring(system) + L"\\DriverStore");
    SHCreateFolder(repository);
    m_store = repository + L"\\brevonfx.inf_amd64_" + hash;
    ASSERT_TRUE(CreateDirectoryW(m_store.c_str(), nullptr)) << GetLastError();
    ASSERT_EQ(ReadInprocServer(), L"")
        << "the page class is registered before the test: the prefix is not fresh";
  }

  void TearDown() override {
    if (m_inf != INVALID_HANDLE_VALUE) {
      RemoveRegistration();
      SetupCloseInfFile(m_inf);
    }
    if (!m_store.empty()) DeleteFolderTree(m_store);
    RemoveEndpoint(HKEY_CURRENT_USER, m_endpoint);
  }

  static void SHCreateFolder(const std::wstring& path) { CreateDirectoryW(path.c_str(), nullptr); }

  // The driver/ folder as cmake --install stages it, laid out in the store:
  // the INF and each machine's DLL in its subfolder (this build's own DLL
  // for its machine, a stand-in image for the other).
  void StagePackage(const std::string& inf) {
    std::ofstream((m_store + L"\\brevonfx.inf").c_str(), std::ios::binary) << inf;
    for (const auto& machine : {std::make_pair(L"amd64", IMAGE_FILE_MACHINE_AMD64),
                                std::make_pair(L"arm64", IMAGE_FILE_MACHINE_ARM64)}) {
      const std::wstring folder = m_store + L"\\" + machine.first;
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
      const std::wstring dll = folder + L"\\BrevonUI.dll";
      if (machine.second == OwnMachine()) {
        ASSERT_TRUE(CopyFileW(BuiltDllPath().c_str(), dll.c_str(), TRUE));
      } else {
        WriteImageStub(dll, machine.second);
      }
    }
    // The install's reading of the INF, beside the package rather than in it.
    const std::wstring reading = m_reading.path() + L"\\brevonfx.inf";
    std::ofstream(reading.c_str(), std::ios::binary) << WithDriverStoreDirid(inf);
    UINT errorLine = 0;
    m_inf = SetupOpenInfFileW(reading.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
    ASSERT_NE(m_inf, INVALID_HANDLE_VALUE) << "line " << errorLine << ", error " << GetLastError();
    ASSERT_TRUE(SetupSetDirectoryIdW(m_inf, kDriverStoreDirid, m_store.c_str())) << GetLastError();
  }

  bool InstallSection(HINF inf, const std::wstring& section, HKEY relativeKey,
                      DWORD* error = nullptr) {
    PVOID context = SetupInitDefaultQueueCallback(nullptr);
    const BOOL installed = SetupInstallFromInfSectionW(
        nullptr, inf, section.c_str(), SPINST_REGISTRY, relativeKey, nullptr, 0,
        SetupDefaultQueueCallbackW, context, nullptr, nullptr);
    if (error) *error = GetLastError();
    SetupTermDefaultQueueCallback(context);
    return installed != FALSE;
  }

  // A machine's install from the store: its files stay where the package
  // holds them, so each file its CopyFiles copies must be there already.
  void InstallMachine(const std::wstring& platform) {
    const std::wstring copyFiles = L"BrevonFx.CopyFiles.NT" + platform;
    wchar_t target[MAX_PATH] = {};
    DWORD units = 0;
    ASSERT_TRUE(SetupGetTargetPathW(m_inf, nullptr, copyFiles.c_str(), target, MAX_PATH, &units));
    INFCONTEXT line;
    for (BOOL found = SetupFindFirstLineW(m_inf, copyFiles.c_str(), nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
      wchar_t file[MAX_PATH];
      ASSERT_TRUE(SetupGetStringFieldW(&line, 1, file, MAX_PATH, &units));
      const std::wstring copied = std::wstring(target) + L"\\" + file;
      EXPECT_NE(GetFileAttributesW(copied.c_str()), INVALID_FILE_ATTRIBUTES)
          << "[" << std::string(copyFiles.begin(), copyFiles.end()) << "] copies "
          << std::string(copied.begin(), copied.end()) << ", which the store does not hold";
    }
    DWORD error = 0;
    ASSERT_TRUE(InstallSection(m_inf, L"BrevonFx_Install.NT" + platform, nullptr, &error))
        << "error " << error;
  }

  bool RemoveRegistration() {
    UINT errorLine = 0;
    const HINF removal =
        SetupOpenInfFileW(TestDataPath("driver/test-machine/brevonui-remove.inf").c_str(), nullptr,
                          INF_STYLE_WIN4, &errorLine);
    if (removal == INVALID_HANDLE_VALUE) return false;
    const bool removed = InstallSection(removal, L"DefaultUninstall", nullptr);
    SetupCloseInfFile(removal);
    return removed;
  }

  void InstallInterface() {
    HKEY endpointKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, EndpointKeyPath(m_endpoint).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &endpointKey, nullptr),
              ERROR_SUCCESS);
    DWORD error = 0;
    const bool isInstalled = InstallSection(m_inf, L"BrevonFx.Interface", endpointKey, &error);
    RegCloseKey(endpointKey);
    ASSERT_TRUE(isInstalled) << "error " << error;
  }

  ProcessRun RunHost(std::initializer_list<std::wstring> arguments) {
    std::vector<std::wstring> all = {m_endpoint};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(BuiltToolPath(L"BrevonFxHost.exe"), all);
  }

  std::wstring m_endpoint;
  std::wstring m_store;
  ScratchFolder m_reading;
  ScratchFolder m_pictures;
  HINF m_inf = INVALID_HANDLE_VALUE;
};

// The model's one change to the INF: each DIRID 13 becomes the stand-in, and
// nothing else does (a %130% or a 13 in a value stays as it is).
TEST(DriverStoreReading, OnlyTheInfsDirid13sBecomeTheStandIn) {
  std::string inf = ReadTestData("driver/brevonfx.inf");
  ASSERT_TRUE(Contains(inf, "[DestinationDirs]"));
  inf += "\n[Other]\nHKR,,\"%130%\",,\"13\"\nX = 13, amd64\n";
  std::istringstream before(inf), after(WithDriverStoreDirid(inf));
  std::string original, read, section;
  size_t changed = 0, expected = 0;
  while (std::getline(before, original) && std::getline(after, read)) {
    if (!original.empty() && original[0] == '[') section = original;
    const bool isDirid13 = Contains(original, "%13%") ||
                           (section == "[DestinationDirs]" && Contains(original, "= 13"));
    expected += isDirid13;
    if (read == original) continue;
    ++changed;
    EXPECT_TRUE(isDirid13) << original << "\nread as\n" << read;
  }
  EXPECT_GE(expected, 8u);
  EXPECT_EQ(changed, expected);
  EXPECT_FALSE(Contains(WithDriverStoreDirid(inf).substr(inf.find("[DestinationDirs]")), "%13%"));
}

TEST_F(DriverStore, TheInstalledPackageShowsThePageFromWhereTheStoreHoldsItUnderWine) {
  ASSERT_NO_FATAL_FAILURE(StagePackage(ReadTestData("driver/brevonfx.inf")));
  const std::wstring own = OwnMachine() == IMAGE_FILE_MACHINE_ARM64 ? L"arm64" : L"amd64";
  ASSERT_NO_FATAL_FAILURE(InstallMachine(own));
  ASSERT_NO_FATAL_FAILURE(InstallInterface());
  const std::wstring server = ReadInprocServer();
  EXPECT_EQ(server, m_store + L"\\" + own + L"\\BrevonUI.dll");

  const std::wstring picture = m_pictures.path() + L"\\page.png";
  const ProcessRun shown = RunHost({L"--press", L"1", L"--snapshot", picture, L"--close"});
  EXPECT_EQ(shown.exitCode, 0u) << shown.err;
  EXPECT_EQ(shown.out.substr(0, shown.out.find("snapshot: ")),
            "status: Brevon Virtual Surround Effect ON\nbutton: Turn OFF\n");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  PngImage image;
  EXPECT_EQ(ReadPng(picture, image), S_OK) << "no snapshot of the sheet";
  EXPECT_GT(image.width, 0u);
  CoUninitialize();

  const ProcessRun doctor =
      RunProgram(BuiltToolPath(L"BrevonFxHost.exe"), {L"--doctor", m_endpoint});
  EXPECT_EQ(doctor.exitCode, 0u) << doctor.out << doctor.err;
  EXPECT_TRUE(Contains(doctor.out, "BrevonFxHost --doctor: every link holds (1 endpoint(s))\n"))
      << doctor.out;
}

TEST_F(DriverStore, TheArm64InstallNamesTheArm64FileUnderWine) {
  ASSERT_NO_FATAL_FAILURE(StagePackage(ReadTestData("driver/brevonfx.inf")));
  ASSERT_NO_FATAL_FAILURE(InstallMachine(L"arm64"));
  const std::wstring server = ReadInprocServer();
  ASSERT_EQ(server, m_store + L"\\arm64\\BrevonUI.dll");
  ImageKind kind;
  ASSERT_EQ(ReadImageKind(server, kind), S_OK);
  EXPECT_EQ(kind.machine, IMAGE_FILE_MACHINE_ARM64);
  EXPECT_TRUE(kind.isDll);
}
}  // namespace
