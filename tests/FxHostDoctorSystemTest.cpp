// BrevonFxHost --doctor as people run it, on the prefix's own registry: a
// machine render endpoint written as the audio service keeps it (MMDevices)
// and one of the host's own, with the DLL registered by regsvr32. The doctor
// exits 0 only while every link holds, and names the link broken. Each test
// removes what it wrote and unregisters the DLL.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Doctor.h"
#include "support/ProcessRun.h"
#include "support/ScratchFolder.h"
#include "support/TestPaths.h"

namespace {
constexpr wchar_t kClassId[] = L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}";
constexpr wchar_t kPageClassValue[] = L"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},3";
constexpr wchar_t kEndpointKey[] = L"{8D1A5B7E-2F4C-4E6B-9A3D-7C0B1E2F3A4D}";
constexpr wchar_t kHostEndpoint[] = L"Doctor System Speakers";

std::wstring SystemTool(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(L"\"") + folder + L"\\" + name + L"\"";
}

ProcessRun RunHost(const std::vector<std::wstring>& arguments) {
  return RunProgram(BuiltToolPath(L"BrevonFxHost.exe"), arguments);
}

size_t CountLines(const std::string& text, const std::string& start) {
  size_t count = 0;
  for (size_t at = text.find("\n" + start); at != std::string::npos;
       at = text.find("\n" + start, at + 1))
    ++count;
  return count;
}

void WriteString(const std::wstring& path, const wchar_t* name, const std::wstring& text,
                 HKEY root = HKEY_LOCAL_MACHINE) {
  ASSERT_EQ(RegSetKeyValueW(root, path.c_str(), name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// A key of the class's written with its default value, deleted at the end.
class ClassSubkey {
 public:
  ClassSubkey(const wchar_t* name, const std::wstring& value)
      : m_path(std::wstring(L"CLSID\\") + kClassId + L"\\" + name) {
    WriteString(m_path, nullptr, value, HKEY_CLASSES_ROOT);
  }
  ~ClassSubkey() { EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, m_path.c_str()), ERROR_SUCCESS); }
  ClassSubkey(const ClassSubkey&) = delete;
  ClassSubkey& operator=(const ClassSubkey&) = delete;

 private:
  std::wstring m_path;
};

constexpr wchar_t kUnregisteredClassId[] = L"{6C1F0B9E-3D2A-4E85-B7C4-90A1D2E3F4B5}";

// The DLL registered in the prefix, unregistered at the end.
class RegisteredDll {
 public:
  RegisteredDll() { EXPECT_EQ(Run(false), 0u); }
  ~RegisteredDll() { Unregister(); }
  void Unregister() {
    if (m_registered) {
      EXPECT_EQ(Run(true), 0u);
    }
    m_registered = false;
  }

 private:
  DWORD Run(bool unregister) {
    return RunCommandLine(SystemTool(L"regsvr32.exe") + (unregister ? L" /u" : L"") + L" /s \"" +
                          BuiltDllPath() + L"\"")
        .exitCode;
  }
  bool m_registered = true;
};

// A render endpoint of the machine whose effects name the page, as a driver
// package's INF has the audio service write it; removed at the end.
class MachineEndpoint {
 public:
  MachineEndpoint() {
    WriteString(Path() + L"\\Properties", L"{a45c254e-df1c-4efd-8020-67d146a850e0},2",
                L"Doctor Speakers");
    WriteString(StorePath(), kPageClassValue, kClassId);
  }
  ~MachineEndpoint() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, Path().c_str()); }
  static std::wstring Path() { return std::wstring(kRenderEndpointsPath) + L"\\" + kEndpointKey; }
  static std::wstring StorePath() { return Path() + L"\\FxProperties"; }
  static std::wstring Id() { return std::wstring(L"{0.0.0.00000000}.") + kEndpointKey; }
};

TEST(FxHostDoctorSystem, MachineEndpointHoldsThenEachPlantedBreakIsNamed) {
  RegisteredDll dll;
  MachineEndpoint endpoint;
  ProcessRun run = RunHost({L"--doctor", MachineEndpoint::Id()});
  EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
  EXPECT_EQ(CountLines(run.out, "  OK    "), 9u) << run.out;
  EXPECT_NE(run.out.find("(Doctor Speakers)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("every link holds"), std::string::npos) << run.out;

  WriteString(MachineEndpoint::StorePath(), kPageClassValue, L"BrevonUI");
  run = RunHost({L"--doctor", MachineEndpoint::Id()});
  EXPECT_EQ(run.exitCode, 1u) << run.out;
  EXPECT_NE(run.out.find("  FAIL  page class entry: PKEY_FX_UserInterfaceClsid"), std::string::npos)
      << run.out;
  EXPECT_EQ(CountLines(run.out, "  FAIL  "), 1u) << run.out;

  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, MachineEndpoint::StorePath().c_str()),
            ERROR_SUCCESS);
  run = RunHost({L"--doctor", kEndpointKey});
  EXPECT_EQ(run.exitCode, 1u) << run.out;
  EXPECT_NE(run.out.find("  FAIL  FX property store: "
                         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                         "MMDevices\\Audio\\Render\\"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(CountLines(run.out, "  --    "), 8u) << run.out;
}

TEST(FxHostDoctorSystem, HostEndpointHoldsUntilTheDllIsUnregistered) {
  RegisteredDll dll;
  ProcessRun run = RunHost({kHostEndpoint, L"--set-page-class", kClassId});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  run = RunHost({L"--doctor", kHostEndpoint});
  EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
  EXPECT_EQ(CountLines(run.out, "  OK    "), 9u) << run.out;

  dll.Unregister();
  run = RunHost({L"--doctor", kHostEndpoint});
  EXPECT_EQ(run.exitCode, 1u) << run.out;
  EXPECT_NE(run.out.find("  FAIL  class registration: "
                         "HKEY_CLASSES_ROOT\\CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87} "
                         "is missing: the class is not registered: register the DLL"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(RunHost({kHostEndpoint, L"--remove"}).exitCode, 0u);

  // A host endpoint with no store at all.
  run = RunHost({L"--doctor", L"No Such Speakers"});
  EXPECT_EQ(run.exitCode, 1u) << run.out;
  EXPECT_NE(run.out.find("  FAIL  FX property store:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--set-page-class"), std::string::npos) << run.out;
}

// A page DLL whose class object or CreateInstance faults or never returns
// fails the class object link; the doctor prints every link and its summary
// and exits 1, within its timeout.
TEST(FxHostDoctorSystem, AClassObjectThatFaultsOrNeverReturnsFailsItsLinkOnly) {
  RegisteredDll dll;
  ASSERT_EQ(RunHost({kHostEndpoint, L"--set-page-class", kClassId}).exitCode, 0u);
  const std::wstring server = std::wstring(L"CLSID\\") + kClassId + L"\\InprocServer32";
  const std::wstring fixture = TestProgramFolder() + L"MisbehavingServer.dll";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, server.c_str(), nullptr, REG_SZ, fixture.c_str(),
                            static_cast<DWORD>((fixture.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const struct {
    const wchar_t* behaviour;
    const char* finding;
  } cases[] = {
      {L"classobject-hang",
       "  FAIL  class object: the DLL's DllGetClassObject did not return within 4 s"},
      {L"createinstance-fault",
       "  FAIL  class object: the DLL faulted in its CreateInstance: an access violation"},
  };
  for (const auto& row : cases) {
    SetEnvironmentVariableW(L"BREVON_MISBEHAVIOUR", row.behaviour);
    const ProcessRun run = RunHost({L"--doctor", kHostEndpoint, L"--timeout", L"4"});
    SetEnvironmentVariableW(L"BREVON_MISBEHAVIOUR", nullptr);
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    EXPECT_NE(run.out.find(row.finding), std::string::npos) << run.out;
    EXPECT_EQ(CountLines(run.out, "  OK    "), 8u) << run.out;
    EXPECT_NE(run.out.find("BrevonFxHost --doctor: 1 of 1 endpoint(s) have a broken link"),
              std::string::npos)
        << run.out;
  }
  EXPECT_EQ(RunHost({kHostEndpoint, L"--remove"}).exitCode, 0u);
}
// COM creates the class that the page class's TreatAs names in its place:
// naming one that is not registered, the panel's CoCreateInstance fails, and
// the doctor fails the class link; the AutoTreatAs that CoTreatAsClass
// restores is not followed by COM, and the chain holds beside it.
TEST(FxHostDoctorSystem, ATreatAsThatComFollowsFailsTheClassLink) {
  RegisteredDll dll;
  ASSERT_EQ(RunHost({kHostEndpoint, L"--set-page-class", kClassId}).exitCode, 0u);
  {
    const ClassSubkey treatAs(L"TreatAs", kUnregisteredClassId);
    const ProcessRun run = RunHost({L"--doctor", kHostEndpoint});
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    EXPECT_NE(
        run.out.find(
            "  FAIL  class registration: HKEY_CLASSES_ROOT\\CLSID\\"
            "{56AF6412-BE76-4FFC-A97E-DB94A5637E87} (BrevonAPOPropPage Class); its TreatAs names "
            "{6C1F0B9E-3D2A-4E85-B7C4-90A1D2E3F4B5}, which is not registered"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(
                  "reg delete \"HKCR\\CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}\\TreatAs\" /f"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(CountLines(run.out, "  FAIL  "), 1u) << run.out;
  }
  {
    const ClassSubkey autoTreatAs(L"AutoTreatAs", kUnregisteredClassId);
    const ProcessRun run = RunHost({L"--doctor", kHostEndpoint});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(CountLines(run.out, "  OK    "), 9u) << run.out;
  }
  EXPECT_EQ(RunHost({kHostEndpoint, L"--remove"}).exitCode, 0u);
}

// The doctor's child creates the class through COM as the panel does, beside
// asking the DLL itself: what COM reads that the walk does not (a TreatAs
// here, a registration that names another file) fails the class object link,
// while the DLL named gives its page.
TEST(FxHostDoctorSystem, TheProbeCreatesTheClassThroughCom) {
  RegisteredDll dll;
  const ScratchFolder folder;
  const std::wstring copy = folder.path() + L"\\BrevonUI-copy.dll";
  ASSERT_TRUE(CopyFileW(BuiltDllPath().c_str(), copy.c_str(), FALSE)) << GetLastError();
  const struct {
    const char* what;
    std::wstring dll;
    const wchar_t* treatAs;
    const char* line;
  } cases[] = {
      {"the registered DLL", BuiltDllPath(), nullptr,
       "OK\tthe DLL loads, its class object gives IShellPropSheetExt, and CoCreateInstance of "
       "{56AF6412-BE76-4FFC-A97E-DB94A5637E87} makes the page from it"},
      {"a TreatAs naming a class that is not registered", BuiltDllPath(), kUnregisteredClassId,
       "FAIL\tthe DLL's class object gives IShellPropSheetExt, but CoCreateInstance of "
       "{56AF6412-BE76-4FFC-A97E-DB94A5637E87}, as the Sound control panel calls it, fails: "},
      {"another copy of the DLL than the registered one", copy, nullptr,
       "FAIL\tCoCreateInstance of {56AF6412-BE76-4FFC-A97E-DB94A5637E87}, as the Sound control "
       "panel calls it, makes "
       "the page from \""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    std::unique_ptr<ClassSubkey> treatAs;
    if (row.treatAs) treatAs = std::make_unique<ClassSubkey>(L"TreatAs", row.treatAs);
    const ProcessRun run =
        RunHost({L"--probe-class-object", row.dll, kClassId, L"--create", kClassId});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find(row.line), std::string::npos) << run.out;
  }
}
}  // namespace
