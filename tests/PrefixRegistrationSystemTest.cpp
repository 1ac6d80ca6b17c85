// Registration end to end with the platform's own tools, in the build's Wine
// prefix: regsvr32 and reg, COM activation by class id and ProgID, the type
// library through the registry, and a script host as an Automation client.
// Each test unregisters what it registered.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <shobjidl.h>

#include <string>

#include "base/ComRef.h"
#include "com/Guids.h"
#include "support/ProcessRun.h"
#include "support/ScratchFolder.h"
#include "support/TestPaths.h"

namespace {

// Runs regsvr32, reg and cscript as separate processes and checks their effect from this process,
// by reading HKEY_CLASSES_ROOT and by creating the object through COM. There is no scratch root
// here, so the tests share the prefix's real class entries and end with regsvr32 /u. RunRegsvr32
// does both directions, and the helpers after it read back what it left.
constexpr wchar_t kInprocKey[] = L"CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}\\InprocServer32";

// Runs a command line; what it printed, on either stream.
struct ProcessResult {
  DWORD exitCode;
  std::string output;
};
ProcessResult RunProcess(const std::wstring& commandLine) {
  const ProcessRun run = RunCommandLine(commandLine);
  // The streams are joined, so a search for text finds it whichever one the tool printed to.
  return {run.exitCode, run.out + run.err};
}

// The result carries its own quotes, so callers append arguments directly.
std::wstring SystemTool(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(L"\"") + folder + L"\\" + name + L"\"";
}

DWORD RunRegsvr32(const std::wstring& dll, bool unregister) {
  // /s suppresses the message boxes, which would wait for a click.
  return RunProcess(SystemTool(L"regsvr32.exe") + (unregister ? L" /u" : L"") + L" /s \"" + dll +
                    L"\"")
      .exitCode;
}

std::wstring InprocServerPath() {
  wchar_t value[MAX_PATH * 2] = {};
  // RegGetValueW counts in bytes: 520 units are 1040 bytes. A missing or longer value gives the
  // empty string.
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CLASSES_ROOT, kInprocKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return L"";
  }
  return value;
}

bool IsTypeLibRegistered() {
  ComRef<ITypeLib> library;
  // Succeeds only if the registry leads to version 1.0 and the type library named there loads.
  return SUCCEEDED(LoadRegTypeLib(LIBID_BrevonUILib, 1, 0, 0, library.put()));
}

bool KeyExists(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void ExpectNothingLeft() {
  EXPECT_FALSE(KeyExists(L"CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}"));
  EXPECT_FALSE(KeyExists(L"BrevonUI.BrevonAPOPropPage"));
  EXPECT_FALSE(KeyExists(L"BrevonUI.BrevonAPOPropPage.1"));
  EXPECT_FALSE(KeyExists(L"AppID\\{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}"));
  EXPECT_FALSE(KeyExists(L"AppID\\BrevonUI.DLL"));
  EXPECT_FALSE(IsTypeLibRegistered());
}

class PrefixRegistration : public ::testing::Test {
 protected:
  // The class is registered as Apartment, so a single-threaded apartment lets CoCreateInstance
  // make the object on the test's own thread.
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }
  const std::wstring dll = BuiltDllPath();
};

TEST_F(PrefixRegistration, Regsvr32RegistersAWorkingClassAndRemovesItAgain) {
  ASSERT_EQ(RunRegsvr32(dll, false), 0u);
  EXPECT_EQ(InprocServerPath(), dll);
  const ProcessResult query = RunProcess(SystemTool(L"reg.exe") + L" query \"HKCR\\" + kInprocKey +
                                         L"\" /v ThreadingModel");
  EXPECT_EQ(query.exitCode, 0u);
  EXPECT_NE(query.output.find("Apartment"), std::string::npos) << query.output;
  EXPECT_TRUE(IsTypeLibRegistered());

  for (const wchar_t* progId : {L"BrevonUI.BrevonAPOPropPage", L"BrevonUI.BrevonAPOPropPage.1"}) {
    CLSID classId = {};
    EXPECT_EQ(CLSIDFromProgID(progId, &classId), S_OK);
    EXPECT_TRUE(IsEqualCLSID(classId, CLSID_BrevonAPOPropPage));
  }
  {
    // These references end with the block, before the class is unregistered.
    ComRef<IShellPropSheetExt> page;
    ASSERT_EQ(CoCreateInstance(CLSID_BrevonAPOPropPage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IShellPropSheetExt, page.put_void()),
              S_OK);
    ComRef<IDispatch> dispatch;
    ASSERT_EQ(page->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
    ComRef<ITypeInfo> typeInfo;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, typeInfo.put()), S_OK);
  }

  ASSERT_EQ(RunRegsvr32(dll, true), 0u);
  ExpectNothingLeft();
}

TEST_F(PrefixRegistration, ScriptHostSeesTheTypeName) {
  ASSERT_EQ(RunRegsvr32(dll, false), 0u);
  ScratchFolder folder;
  const std::wstring script = folder.path() + L"\\typename.vbs";
  // Opened without sharing, so the handle must be closed before cscript can read the file.
  HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const char text[] =
      "Set page = CreateObject(\"BrevonUI.BrevonAPOPropPage\")\r\nWScript.Echo TypeName(page)\r\n";
  DWORD written = 0;
  // sizeof counts the terminating null, which must not end up in the script.
  WriteFile(file, text, sizeof(text) - 1, &written, nullptr);
  CloseHandle(file);

  const ProcessResult run =
      RunProcess(SystemTool(L"cscript.exe") + L" //nologo \"" + script + L"\"");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  // TypeName takes the name from the object's type information, so the script prints the
  // interface's name and not the ProgID.
  EXPECT_NE(run.output.find("IBrevonAPOPropPage"), std::string::npos) << run.output;
  ASSERT_EQ(RunRegsvr32(dll, true), 0u);
}

TEST_F(PrefixRegistration, CopyInAFolderWithAQuoteRegistersItsExactPath) {
  ScratchFolder folder;
  // Registry scripts put strings between single quotes, so an apostrophe copied into one unchanged
  // would end the string early. The exact comparison below shows a lost or doubled quote.
  const std::wstring copy = folder.MakeFolder(L"Brevon's copy") + L"\\BrevonUI.dll";
  ASSERT_TRUE(CopyFileW(dll.c_str(), copy.c_str(), FALSE));
  ASSERT_EQ(RunRegsvr32(copy, false), 0u);
  EXPECT_EQ(InprocServerPath(), copy);
  ASSERT_EQ(RunRegsvr32(copy, true), 0u);
  ExpectNothingLeft();
}

}  // namespace
