// The complete INF of docs/guide.md, which is driver/brevonfx.inf word for
// word, installed with the platform's setupapi as a driver install runs it:
// the x64 install section copies the DLL to the driver store folder (DIRID 13)
// and registers it with the captured AddReg lines, the interface section
// writes an endpoint's FX properties (the host's endpoint key stands for the
// device interface key, HKR), and the host then opens the page from that
// store. The removal section takes the registration away again.
#include <gtest/gtest.h>
#include <windows.h>
#include <propidl.h>
#include <setupapi.h>

#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PageHost.h"
#include "RegistryPropertyStore.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "support/TestPaths.h"

namespace {
const PROPERTYKEY kSurround = {
    {0xF207AEE6, 0x6195, 0x4774, {0x91, 0xFF, 0xEF, 0xA8, 0xD4, 0xC4, 0x33, 0xB3}}, 0};
constexpr wchar_t kInprocServerKey[] = L"CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}\\InprocServer32";

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (char unit : text) {
    if (unit != '\r') out += unit;
  }
  return out;
}

std::string ReadTestData(const char* relative) {
  std::ifstream file(TestDataPath(relative).c_str(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return WithoutCarriageReturns(text.str());
}

// The guide's first ```ini block, empty when there is none.
std::string ReadGuideInf() {
  std::istringstream guide(ReadTestData("docs/guide.md"));
  std::string line, block;
  bool inside = false;
  while (std::getline(guide, line)) {
    if (!inside && line == "```ini") {
      inside = true;
    } else if (inside && line == "```") {
      return block;
    } else if (inside) {
      block += line + "\n";
    }
  }
  return "";
}

// The lines of an INF section, up to the next section or the end.
std::string SectionText(const std::string& inf, const std::string& name) {
  std::istringstream lines(inf);
  std::string line, text;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[') {
      if (inside) break;
      inside = line == "[" + name + "]";
    } else if (inside && !line.empty() && line[0] != ';') {
      text += line + "\n";
    }
  }
  return text;
}

// Every %name% the INF uses, other than %%, DIRIDs and what [Strings] defines.
std::set<std::string> UndefinedStrings(const std::string& inf) {
  std::set<std::string> defined;
  std::istringstream strings(SectionText(inf, "Strings"));
  std::string line;
  while (std::getline(strings, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    name.erase(name.find_last_not_of(' ') + 1);
    defined.insert(name);
  }
  std::set<std::string> undefined;
  std::istringstream all(inf);
  while (std::getline(all, line)) {
    if (!line.empty() && line[0] == ';') continue;
    for (size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
      const size_t end = line.find('%', at + 1);
      if (end == std::string::npos) break;
      const std::string name = line.substr(at + 1, end - at - 1);
      if (!name.empty() && name.find_first_not_of("0123456789") != std::string::npos && !defined.count(name)) {
        undefined.insert(name);
      }
      at = end;
    }
  }
  return undefined;
}

// The driver store folder is not where a missing file should be asked for:
// every prompt fails the copy instead of waiting for a user.
UINT CALLBACK CopyWithoutPrompts(PVOID context, UINT notification, UINT_PTR first, UINT_PTR second) {
  if (notification == SPFILENOTIFY_COPYERROR) return FILEOP_ABORT;
  if (notification == SPFILENOTIFY_NEEDMEDIA) {
    const auto* media = reinterpret_cast<const SOURCE_MEDIA_W*>(first);
    const std::wstring source = std::wstring(media->SourcePath) + L"\\" + media->SourceFile;
    return GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES ? FILEOP_ABORT : FILEOP_DOIT;
  }
  return SetupDefaultQueueCallbackW(context, notification, first, second);
}

class GuideInf : public testing::Test {
 protected:
  void SetUp() override {
    m_endpoint = L"GuideInf " + std::to_wstring(GetCurrentProcessId());
    m_infPath = m_package.path() + L"\\brevonfx.inf";
  }
  void TearDown() override {
    if (m_inf != INVALID_HANDLE_VALUE) {
      InstallSection(L"BrevonFx_Remove", SPINST_REGISTRY, nullptr);
      SetupCloseInfFile(m_inf);
    }
    if (!m_installedDll.empty()) DeleteFileW(m_installedDll.c_str());
    RemoveEndpoint(HKEY_CURRENT_USER, m_endpoint);
    for (const wchar_t* parent : {L"Software\\Brevon\\BrevonFxHost\\Endpoints", L"Software\\Brevon\\BrevonFxHost",
                                  L"Software\\Brevon"}) {
      RegDeleteKeyW(HKEY_CURRENT_USER, parent);
    }
  }

  // The package as the INF expects it: the INF, amd64\BrevonUI.dll.
  void StagePackage(const std::string& inf) {
    std::ofstream(m_infPath.c_str(), std::ios::binary) << inf;
    const std::wstring folder = m_package.path() + L"\\amd64";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(BuiltDllPath().c_str(), (folder + L"\\BrevonUI.dll").c_str(), TRUE));
    UINT errorLine = 0;
    m_inf = SetupOpenInfFileW(m_infPath.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
    ASSERT_NE(m_inf, INVALID_HANDLE_VALUE) << "line " << errorLine << ", error " << GetLastError();
  }

  // Installs an INF section as a driver install does; false with the error.
  bool InstallSection(const wchar_t* section, UINT what, HKEY relativeKey, DWORD* error = nullptr) {
    PVOID context = SetupInitDefaultQueueCallback(nullptr);
    const BOOL installed =
        SetupInstallFromInfSectionW(nullptr, m_inf, section, what, relativeKey, m_package.path().c_str(),
                                    SP_COPY_NEWER_OR_SAME, CopyWithoutPrompts, context, nullptr, nullptr);
    if (error) *error = GetLastError();
    SetupTermDefaultQueueCallback(context);
    return installed != FALSE;
  }

  // The lines of a section as setupapi reads them, strings replaced.
  std::vector<std::wstring> SectionLines(const wchar_t* section) {
    std::vector<std::wstring> lines;
    INFCONTEXT line;
    for (BOOL found = SetupFindFirstLineW(m_inf, section, nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
      wchar_t text[1024];
      DWORD units = 0;
      if (SetupGetLineTextW(&line, nullptr, nullptr, nullptr, text, 1024, &units)) lines.push_back(text);
    }
    return lines;
  }

  std::wstring ReadInprocServer() {
    wchar_t path[MAX_PATH] = {};
    DWORD bytes = sizeof(path);
    if (RegGetValueW(HKEY_CLASSES_ROOT, kInprocServerKey, nullptr, RRF_RT_REG_SZ, nullptr, path, &bytes) !=
        ERROR_SUCCESS) {
      return L"";
    }
    return path;
  }

  ProcessRun RunHost(std::initializer_list<std::wstring> arguments) {
    std::vector<std::wstring> all = {m_endpoint};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(BuiltToolPath(L"BrevonFxHost.exe"), all);
  }

  ScratchFolder m_package;
  std::wstring m_endpoint;
  std::wstring m_infPath;
  std::wstring m_installedDll;
  HINF m_inf = INVALID_HANDLE_VALUE;
};

TEST_F(GuideInf, TheGuideShowsTheShippedInfWhichIsComplete) {
  const std::string inf = ReadTestData("driver/brevonfx.inf");
  ASSERT_TRUE(Contains(inf, "[Version]")) << "driver/brevonfx.inf cannot be read";
  EXPECT_EQ(ReadGuideInf(), inf) << "docs/guide.md's ```ini block is not driver/brevonfx.inf";
  EXPECT_EQ(UndefinedStrings(inf), std::set<std::string>()) << "every %name% needs its line in [Strings]";
  for (const char* forbidden : {"RegisterDlls", "UnregisterDlls", "System32", "= 11\n", "%11%"}) {
    EXPECT_FALSE(Contains(inf, forbidden)) << forbidden;
  }
  for (const char* needed : {"Class       = Extension", "[Brevon.NTamd64]", "[Brevon.NTarm64]",
                             "[SourceDisksFiles.arm64]", "BrevonFx.CopyFiles = 13", "AddInterface =", "HKR,FX\\0,"}) {
    EXPECT_TRUE(Contains(inf, needed)) << needed;
  }

  // The COM registration is the DLL's own, as regscript captures it.
  const ProcessRun captured =
      RunProgram(BuiltToolPath(L"regscript.exe"), {L"capture", L"--delreg", BuiltDllPath()});
  ASSERT_EQ(captured.exitCode, 0u) << captured.err;
  const std::string capture = WithoutCarriageReturns(captured.out);
  for (const char* section : {"BrevonUI.AddReg", "BrevonUI.DelReg"}) {
    EXPECT_FALSE(SectionText(capture, section).empty()) << section;
    EXPECT_EQ(SectionText(inf, section), SectionText(capture, section))
        << "[" << section << "] is not what regscript capture prints";
  }
}

TEST_F(GuideInf, InstallingItRegistersTheDllInTheDriverStoreAndNamesThePageTheHostOpens) {
  ASSERT_NO_FATAL_FAILURE(StagePackage(ReadGuideInf()));
  // The ARM64 machine's sections do what the x64 one's do.
  EXPECT_EQ(SectionLines(L"Brevon.NTarm64"), SectionLines(L"Brevon.NTamd64"));
  EXPECT_EQ(SectionLines(L"BrevonFx_Install.NTarm64"), SectionLines(L"BrevonFx_Install.NTamd64"));
  EXPECT_EQ(SectionLines(L"BrevonFx_Install.NTarm64.Interfaces"), SectionLines(L"BrevonFx_Install.NTamd64.Interfaces"));
  const std::vector<std::wstring> interfaces = SectionLines(L"BrevonFx_Install.NTamd64.Interfaces");
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0], L"{6994AD04-93EF-11D0-A3CC-00A0C9223196},Wave,BrevonFx.Interface");

  ASSERT_EQ(ReadInprocServer(), L"") << "the page class is registered before the test";
  DWORD error = 0;
  ASSERT_TRUE(InstallSection(L"BrevonFx_Install.NTamd64", SPINST_FILES | SPINST_REGISTRY, nullptr, &error))
      << "error " << error;
  m_installedDll = ReadInprocServer();
  ASSERT_FALSE(m_installedDll.empty());
  wchar_t driverStore[MAX_PATH] = {};
  DWORD units = 0;
  ASSERT_TRUE(SetupGetTargetPathW(m_inf, nullptr, L"BrevonFx.CopyFiles", driverStore, MAX_PATH, &units));
  EXPECT_EQ(m_installedDll, std::wstring(driverStore) + L"\\BrevonUI.dll");
  EXPECT_NE(GetFileAttributesW(m_installedDll.c_str()), INVALID_FILE_ATTRIBUTES) << "the DLL was not copied";

  HKEY endpointKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, EndpointKeyPath(m_endpoint).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &endpointKey, nullptr),
            ERROR_SUCCESS);
  const bool isInterfaceInstalled = InstallSection(L"BrevonFx.Interface", SPINST_REGISTRY, endpointKey, &error);
  RegCloseKey(endpointKey);
  ASSERT_TRUE(isInterfaceInstalled) << "error " << error;
  {
    ComRef<IPropertyStore> store;
    ASSERT_EQ(OpenRegistryPropertyStore(HKEY_CURRENT_USER, EndpointStorePath(m_endpoint), store.put()), S_OK);
    CLSID classId = GUID_NULL;
    std::wstring text;
    EXPECT_EQ(ReadPageClassId(store.get(), classId, text), S_OK) << "PKEY_FX_UserInterfaceClsid as the host reads it";
    EXPECT_TRUE(IsEqualCLSID(classId, kBrevonPageClassId));
    PROPVARIANT setting;
    PropVariantInit(&setting);
    EXPECT_EQ(store->GetValue(kSurround, &setting), S_OK);
    EXPECT_EQ(setting.vt, VT_UI4) << "PKEY_VirtualSurround's initial value";
    EXPECT_EQ(setting.ulVal, 0u);
  }

  ProcessRun shown = RunHost({L"--press", L"1", L"--close"});
  EXPECT_EQ(shown.exitCode, 0u) << shown.err;
  EXPECT_EQ(shown.out, "status: Brevon Virtual Surround Effect ON\nbutton: Turn OFF\n");
  EXPECT_EQ(RunHost({L"--get"}).out, "1\n");

  ASSERT_TRUE(InstallSection(L"BrevonFx_Remove", SPINST_REGISTRY, nullptr, &error)) << "error " << error;
  EXPECT_EQ(ReadInprocServer(), L"");
  ProcessRun removed = RunHost({L"--close"});
  EXPECT_EQ(removed.exitCode, 1u);
  EXPECT_TRUE(Contains(removed.err, "Class not registered (0x80040154)")) << removed.err;
}
}  // namespace
