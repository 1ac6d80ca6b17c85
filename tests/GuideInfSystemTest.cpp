// The complete INF of docs/guide.md, which is driver/brevonfx.inf word for
// word, installed with the platform's setupapi as a driver install runs it:
// this machine's install section copies the DLL to its subfolder of the
// driver store folder (DIRID 13) and registers it with the captured AddReg
// lines, the interface section
// writes an endpoint's FX properties (the host's endpoint key stands for the
// device interface key, HKR), and the host then opens the page from that
// store, and a second install keeps the setting the page stored. The test machine's removal INF,
// driver/test-machine/brevonui-remove.inf, takes every key of that registration away again.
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
#include "com/Guids.h"
#include "RegistryPropertyStore.h"
#include "support/ProcessRun.h"
#include "support/ImageStub.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {
const PROPERTYKEY kSurround = {
    {0xF207AEE6, 0x6195, 0x4774, {0x91, 0xFF, 0xEF, 0xA8, 0xD4, 0xC4, 0x33, 0xB3}}, 0};
constexpr wchar_t kInprocServerKey[] =
    L"CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}\\InprocServer32";

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The package's subfolder and the INF's decoration for this build's machine.
#if defined(__aarch64__)
constexpr wchar_t kPlatform[] = L"arm64";
#else
constexpr wchar_t kPlatform[] = L"amd64";
#endif
std::wstring OwnSection(const std::wstring& before, const std::wstring& after = L"") {
  return before + L".NT" + kPlatform + after;
}

std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Files are read in binary and program output is captured raw, so both pass through here before a
// comparison: "a\r\nb" becomes "a\nb".
std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (char unit : text) {
    if (unit != '\r') out += unit;
  }
  return out;
}

// A test data file without its carriage returns.
std::string ReadTestText(const char* relative) {
  return WithoutCarriageReturns(ReadTestData(relative));
}

// The guide's first ```ini block, empty when there is none.
std::string ReadGuideInf() {
  std::istringstream guide(ReadTestText("docs/guide.md"));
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
      // Reading stops at the next header, so a second section of the same name is not merged in.
      if (inside) break;
      // The whole line must match, case included. A section that is not found gives the same empty
      // text as one with no entries.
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
      if (!name.empty() && name.find_first_not_of("0123456789") != std::string::npos &&
          !defined.count(name)) {
        undefined.insert(name);
      }
      at = end;
    }
  }
  return undefined;
}

// The driver store folder is not where a missing file should be asked for:
// every prompt fails the copy instead of waiting for a user.
UINT CALLBACK CopyWithoutPrompts(PVOID context, UINT notification, UINT_PTR first,
                                 UINT_PTR second) {
  if (notification == SPFILENOTIFY_COPYERROR) return FILEOP_ABORT;
  if (notification == SPFILENOTIFY_NEEDMEDIA) {
    const auto* media = reinterpret_cast<const SOURCE_MEDIA_W*>(first);
    const std::wstring source = std::wstring(media->SourcePath) + L"\\" + media->SourceFile;
    return GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES ? FILEOP_ABORT
                                                                         : FILEOP_DOIT;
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
      RemoveRegistration();
      SetupCloseInfFile(m_inf);
    }
    if (!m_installedDll.empty()) DeleteFileW(m_installedDll.c_str());
    RemoveEndpoint(HKEY_CURRENT_USER, m_endpoint);
    for (const wchar_t* parent : {L"Software\\Brevon\\BrevonFxHost\\Endpoints",
                                  L"Software\\Brevon\\BrevonFxHost", L"Software\\Brevon"}) {
      RegDeleteKeyW(HKEY_CURRENT_USER, parent);
    }
  }

  // The package as the INF expects it: the INF, this machine's BrevonUI.dll
  // in its subfolder (amd64\ or arm64\) and a stand-in for the other's.
  void StagePackage(const std::string& inf) {
    std::ofstream(m_infPath.c_str(), std::ios::binary) << inf;
    for (const wchar_t* platform : {L"amd64", L"arm64"}) {
      const std::wstring folder = m_package.path() + L"\\" + platform;
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
      const std::wstring dll = folder + L"\\BrevonUI.dll";
      if (std::wstring(platform) == kPlatform) {
        ASSERT_TRUE(CopyFileW(BuiltDllPath().c_str(), dll.c_str(), TRUE));
      } else {
        WriteImageStub(dll, std::wstring(platform) == L"amd64" ? IMAGE_FILE_MACHINE_AMD64
                                                               : IMAGE_FILE_MACHINE_ARM64);
      }
    }
    UINT errorLine = 0;
    m_inf = SetupOpenInfFileW(m_infPath.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
    ASSERT_NE(m_inf, INVALID_HANDLE_VALUE) << "line " << errorLine << ", error " << GetLastError();
  }

  // Installs an INF section as a driver install does; false with the error.
  bool InstallSection(const wchar_t* section, UINT what, HKEY relativeKey, DWORD* error = nullptr) {
    return InstallInfSection(m_inf, section, what, relativeKey, error);
  }

  bool InstallInfSection(HINF inf, const wchar_t* section, UINT what, HKEY relativeKey,
                         DWORD* error = nullptr) {
    PVOID context = SetupInitDefaultQueueCallback(nullptr);
    const BOOL installed = SetupInstallFromInfSectionW(
        nullptr, inf, section, what, relativeKey, m_package.path().c_str(), SP_COPY_NEWER_OR_SAME,
        CopyWithoutPrompts, context, nullptr, nullptr);
    if (error) *error = GetLastError();
    SetupTermDefaultQueueCallback(context);
    return installed != FALSE;
  }

  // Runs the test machine's removal INF as its comment says (DefaultUninstall).
  bool RemoveRegistration(DWORD* error = nullptr) {
    UINT errorLine = 0;
    const HINF removal =
        SetupOpenInfFileW(TestDataPath("driver/test-machine/brevonui-remove.inf").c_str(), nullptr,
                          INF_STYLE_WIN4, &errorLine);
    if (removal == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return false;
    }
    const bool removed =
        InstallInfSection(removal, L"DefaultUninstall", SPINST_REGISTRY, nullptr, error);
    SetupCloseInfFile(removal);
    return removed;
  }

  // The lines of a section as setupapi reads them, strings replaced.
  std::vector<std::wstring> SectionLines(const wchar_t* section) {
    std::vector<std::wstring> lines;
    INFCONTEXT line;
    for (BOOL found = SetupFindFirstLineW(m_inf, section, nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
      wchar_t text[1024];
      DWORD units = 0;
      if (SetupGetLineTextW(&line, nullptr, nullptr, nullptr, text, 1024, &units))
        lines.push_back(text);
    }
    return lines;
  }

  // The HKCR keys that this machine's AddReg section writes, as setupapi reads its lines.
  std::vector<std::wstring> AddRegKeys() {
    std::vector<std::wstring> keys;
    INFCONTEXT line;
    for (BOOL found = SetupFindFirstLineW(m_inf, OwnSection(L"BrevonUI", L".AddReg").c_str(),
                                          nullptr, &line);
         found; found = SetupFindNextLine(&line, &line)) {
      wchar_t key[1024];
      DWORD units = 0;
      if (SetupGetStringFieldW(&line, 2, key, 1024, &units)) keys.push_back(key);
    }
    return keys;
  }

  // The page class's InprocServer32 path; empty when it is not registered.
  std::wstring ReadInprocServer() {
    std::wstring path;
    return ReadRegistryString(HKEY_CLASSES_ROOT, kInprocServerKey, nullptr, path) ? path : L"";
  }

  // The endpoint name goes first, ahead of the given switches, so every run in a test works on the
  // same endpoint.
  ProcessRun RunHost(std::initializer_list<std::wstring> arguments) {
    std::vector<std::wstring> all = {m_endpoint};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(BuiltToolPath(L"BrevonFxHost.exe"), all);
  }

  ScratchFolder m_package;
  std::wstring m_endpoint;
  std::wstring m_infPath;
  // Empty until the install has registered a path; TearDown deletes the file only when this is
  // set.
  std::wstring m_installedDll;
  HINF m_inf = INVALID_HANDLE_VALUE;
};

TEST_F(GuideInf, TheGuideShowsTheShippedInfWhichIsComplete) {
  const std::string inf = ReadTestText("driver/brevonfx.inf");
  ASSERT_TRUE(Contains(inf, "[Version]")) << "driver/brevonfx.inf cannot be read";
  EXPECT_EQ(ReadGuideInf(), inf) << "docs/guide.md's ```ini block is not driver/brevonfx.inf";
  EXPECT_EQ(UndefinedStrings(inf), std::set<std::string>())
      << "every %name% needs its line in [Strings]";
  // What a universal INF may not hold, and the system folder that package isolation keeps it out
  // of.
  for (const char* forbidden :
       {"DelReg", "RegisterDlls", "UnregisterDlls", "System32", "= 11\n", "%11%"}) {
    EXPECT_FALSE(Contains(inf, forbidden)) << forbidden;
  }
  for (const char* needed :
       {"Class       = Extension", "[Brevon.NTamd64]", "[Brevon.NTarm64]",
        "[SourceDisksFiles.arm64]", "BrevonFx.CopyFiles.NTamd64 = 13, amd64",
        "BrevonFx.CopyFiles.NTarm64 = 13, arm64", "AddInterface =", "HKR,FX\\0,"}) {
    EXPECT_TRUE(Contains(inf, needed)) << needed;
  }

  // Each machine's COM registration is the DLL's own, as regscript captures
  // it with the path where the package holds that machine's file.
  for (const char* platform : {"amd64", "arm64"}) {
    const std::string path = std::string("%13%\\") + platform + "\\BrevonUI.dll";
    const ProcessRun captured = RunProgram(
        BuiltToolPath(L"regscript.exe"),
        {L"capture", L"--package-path", std::wstring(path.begin(), path.end()), BuiltDllPath()});
    ASSERT_EQ(captured.exitCode, 0u) << captured.err;
    const std::string capture = WithoutCarriageReturns(captured.out);
    const std::string section = std::string("BrevonUI.NT") + platform + ".AddReg";
    EXPECT_FALSE(SectionText(capture, "BrevonUI.AddReg").empty());
    EXPECT_TRUE(Contains(SectionText(capture, "BrevonUI.AddReg"), ("\"" + path + "\"").c_str()));
    EXPECT_EQ(SectionText(inf, section), SectionText(capture, "BrevonUI.AddReg"))
        << "[" << section << "] is not what regscript capture --package-path " << path << " prints";
  }
}

TEST_F(GuideInf, InstallingItRegistersTheDllInTheDriverStoreAndNamesThePageTheHostOpens) {
  ASSERT_NO_FATAL_FAILURE(StagePackage(ReadGuideInf()));
  // The ARM64 machine's sections do what the x64 one's do, each with its own file.
  EXPECT_EQ(SectionLines(L"Brevon.NTarm64"), SectionLines(L"Brevon.NTamd64"));
  EXPECT_EQ(SectionLines(L"BrevonFx_Install.NTarm64.Interfaces"),
            SectionLines(L"BrevonFx_Install.NTamd64.Interfaces"));
  std::vector<std::wstring> asArm64;
  for (const std::wstring& line : SectionLines(L"BrevonFx_Install.NTamd64"))
    asArm64.push_back(Replaced(line, L"amd64", L"arm64"));
  EXPECT_EQ(SectionLines(L"BrevonFx_Install.NTarm64"), asArm64);
  asArm64.clear();
  for (const std::wstring& line : SectionLines(L"BrevonUI.NTamd64.AddReg"))
    asArm64.push_back(Replaced(line, L"\\amd64", L"\\arm64"));
  EXPECT_EQ(SectionLines(L"BrevonUI.NTarm64.AddReg"), asArm64);
  const std::vector<std::wstring> interfaces = SectionLines(L"BrevonFx_Install.NTamd64.Interfaces");
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0], L"{6994AD04-93EF-11D0-A3CC-00A0C9223196},Wave,BrevonFx.Interface");

  ASSERT_EQ(ReadInprocServer(), L"") << "the page class is registered before the test";
  DWORD error = 0;
  ASSERT_TRUE(InstallSection(OwnSection(L"BrevonFx_Install").c_str(),
                             SPINST_FILES | SPINST_REGISTRY, nullptr, &error))
      << "error " << error;
  m_installedDll = ReadInprocServer();
  ASSERT_FALSE(m_installedDll.empty());
  wchar_t driverStore[MAX_PATH] = {};
  DWORD units = 0;
  ASSERT_TRUE(SetupGetTargetPathW(m_inf, nullptr, OwnSection(L"BrevonFx.CopyFiles").c_str(),
                                  driverStore, MAX_PATH, &units));
  EXPECT_EQ(m_installedDll, std::wstring(driverStore) + L"\\BrevonUI.dll");
  EXPECT_NE(GetFileAttributesW(m_installedDll.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the DLL was not copied";

  HKEY endpointKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, EndpointKeyPath(m_endpoint).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &endpointKey, nullptr),
            ERROR_SUCCESS);
  const bool isInterfaceInstalled =
      InstallSection(L"BrevonFx.Interface", SPINST_REGISTRY, endpointKey, &error);
  RegCloseKey(endpointKey);
  ASSERT_TRUE(isInterfaceInstalled) << "error " << error;
  {
    ComRef<IPropertyStore> store;
    ASSERT_EQ(
        OpenRegistryPropertyStore(HKEY_CURRENT_USER, EndpointStorePath(m_endpoint), store.put()),
        S_OK);
    CLSID classId = GUID_NULL;
    std::wstring text;
    EXPECT_EQ(ReadPageClassId(store.get(), classId, text), S_OK)
        << "PKEY_FX_UserInterfaceClsid as the host reads it";
    EXPECT_TRUE(IsEqualCLSID(classId, CLSID_BrevonAPOPropPage));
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

  // Installing the package again (a reinstall, an update) keeps the user's setting.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, EndpointKeyPath(m_endpoint).c_str(), 0, KEY_ALL_ACCESS,
                          &endpointKey),
            ERROR_SUCCESS);
  const bool isReinstalled =
      InstallSection(L"BrevonFx.Interface", SPINST_REGISTRY, endpointKey, &error);
  RegCloseKey(endpointKey);
  ASSERT_TRUE(isReinstalled) << "error " << error;
  EXPECT_EQ(RunHost({L"--get"}).out, "1\n") << "the reinstall reset the user's setting";

  // The test machine's removal INF takes away every key that the AddReg lines wrote.
  const std::vector<std::wstring> keys = AddRegKeys();
  ASSERT_FALSE(keys.empty());
  ASSERT_TRUE(RemoveRegistration(&error)) << "error " << error;
  for (const std::wstring& key : keys) {
    HKEY left = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &left), ERROR_SUCCESS)
        << "HKCR\\" << std::string(key.begin(), key.end()) << " is left";
    if (left) RegCloseKey(left);
  }
  ProcessRun removed = RunHost({L"--close"});
  EXPECT_EQ(removed.exitCode, 1u);
  EXPECT_TRUE(Contains(removed.err, "Class not registered (0x80040154)")) << removed.err;
}
}  // namespace
