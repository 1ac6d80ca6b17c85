// The INF fragment of docs/guide.md, as it stands there, applied to one of the
// host's endpoints with the platform's setupapi: its registry lines are the
// ones the host reads, and with the DLL registered by regsvr32 the host opens
// the page that they name. Everything registered is removed again.
#include <gtest/gtest.h>
#include <windows.h>
#include <propidl.h>
#include <setupapi.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "PageHost.h"
#include "RegistryPropertyStore.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "support/TestPaths.h"

namespace {
const PROPERTYKEY kSurround = {
    {0xF207AEE6, 0x6195, 0x4774, {0x91, 0xFF, 0xEF, 0xA8, 0xD4, 0xC4, 0x33, 0xB3}}, 0};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The guide's first ```ini block, empty when there is none.
std::string ReadGuideInfFragment() {
  std::ifstream guide(TestDataPath("docs/guide.md").c_str(), std::ios::binary);
  std::string line, fragment;
  bool inside = false;
  while (std::getline(guide, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside && line == "```ini") {
      inside = true;
    } else if (inside && line == "```") {
      return fragment;
    } else if (inside) {
      fragment += line + "\r\n";
    }
  }
  return "";
}

std::wstring SystemTool(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(L"\"") + folder + L"\\" + name + L"\"";
}

DWORD RunRegsvr32(bool unregister) {
  return RunCommandLine(SystemTool(L"regsvr32.exe") + (unregister ? L" /u" : L"") + L" /s \"" + BuiltDllPath() + L"\"")
      .exitCode;
}

class GuideInf : public testing::Test {
 protected:
  void SetUp() override {
    m_endpoint = L"GuideInf " + std::to_wstring(GetCurrentProcessId());
    m_infPath = m_folder.path() + L"\\brevonfx.inf";
  }
  void TearDown() override {
    RunRegsvr32(true);
    RemoveEndpoint(HKEY_CURRENT_USER, m_endpoint);
    for (const wchar_t* parent : {L"Software\\Brevon\\BrevonFxHost\\Endpoints", L"Software\\Brevon\\BrevonFxHost",
                                  L"Software\\Brevon"}) {
      RegDeleteKeyW(HKEY_CURRENT_USER, parent);
    }
  }
  ProcessRun RunHost(std::initializer_list<std::wstring> arguments) {
    std::vector<std::wstring> all = {m_endpoint};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(BuiltToolPath(L"BrevonFxHost.exe"), all);
  }

  ScratchFolder m_folder;
  std::wstring m_endpoint;
  std::wstring m_infPath;
};

TEST_F(GuideInf, TheFragmentNamesThePageTheHostOpensFromTheEndpointsStore) {
  const std::string fragment = ReadGuideInfFragment();
  ASSERT_TRUE(Contains(fragment, "[BrevonFx.Interface.AddReg]")) << "docs/guide.md has no ```ini block";
  std::ofstream(m_infPath.c_str(), std::ios::binary) << fragment;

  // The host's endpoint key stands for the device interface key, HKR.
  UINT errorLine = 0;
  HINF inf = SetupOpenInfFileW(m_infPath.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE) << "line " << errorLine << ", error " << GetLastError();
  HKEY endpointKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, EndpointKeyPath(m_endpoint).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &endpointKey, nullptr),
            ERROR_SUCCESS);
  const BOOL installed = SetupInstallFromInfSectionW(nullptr, inf, L"BrevonFx.Interface", SPINST_REGISTRY, endpointKey,
                                                     nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  const DWORD installError = GetLastError();
  RegCloseKey(endpointKey);
  SetupCloseInfFile(inf);
  ASSERT_TRUE(installed) << "error " << installError;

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

  ASSERT_EQ(RunRegsvr32(false), 0u);
  ProcessRun shown = RunHost({L"--press", L"1", L"--close"});
  EXPECT_EQ(shown.exitCode, 0u) << shown.err;
  EXPECT_EQ(shown.out, "status: Brevon Virtual Surround Effect ON\nbutton: Turn OFF\n");
  EXPECT_EQ(RunHost({L"--get"}).out, "1\n");

  ASSERT_EQ(RunRegsvr32(true), 0u);
  ProcessRun unregistered = RunHost({L"--close"});
  EXPECT_EQ(unregistered.exitCode, 1u);
  EXPECT_TRUE(Contains(unregistered.err, "Class not registered (0x80040154)")) << unregistered.err;
}
}  // namespace
