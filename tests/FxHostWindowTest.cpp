// BrevonFxHost as people and scripts run it: its options, its persistent
// store across runs, presses through the real button and its snapshot.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "RegistryPropertyStore.h"
#include "support/ChildProcess.h"
#include "support/PngImage.h"
#include "support/TestPaths.h"

namespace {
std::wstring HostPath() { return TestProgramFolder() + L"..\\tools\\BrevonFxHost.exe"; }


// Runs the host with the arguments and collects what it printed.
ProcessRun RunHost(const std::vector<std::wstring>& arguments) { return RunProgram(HostPath(), arguments); }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// One endpoint of its own per test, removed with its store afterwards.
class FxHost : public testing::Test {
 protected:
  void SetUp() override {
    m_endpoint = L"FxHostTest " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, EndpointStorePath(m_endpoint).c_str());
    // The parents go only when no other endpoint is kept there.
    for (const wchar_t* parent : {L"Software\\Brevon\\BrevonFxHost\\Endpoints",
                                  L"Software\\Brevon\\BrevonFxHost", L"Software\\Brevon"}) {
      RegDeleteKeyW(HKEY_CURRENT_USER, parent);
    }
  }
  ProcessRun Run(std::initializer_list<std::wstring> arguments) {
    std::vector<std::wstring> all;
    all.reserve(arguments.size() + 1);
    all.push_back(m_endpoint);
    for (const std::wstring& argument : arguments) all.push_back(argument);
    return RunHost(all);
  }

  std::wstring m_endpoint;
};

TEST_F(FxHost, TheStoredSettingPersistsAcrossRunsAndPressesThroughThePage) {
  EXPECT_EQ(Run({L"--get"}).out, "unset\n");
  EXPECT_EQ(Run({L"--set", L"1"}).exitCode, 0u);
  EXPECT_EQ(Run({L"--get"}).out, "1\n");

  ProcessRun shown = Run({L"--dll", BuiltDllPath(), L"--close"});
  EXPECT_EQ(shown.exitCode, 0u) << shown.err;
  EXPECT_EQ(shown.out, "status: Brevon Virtual Surround Effect ON\nbutton: Turn OFF\n");

  ProcessRun pressed = Run({L"--dll", BuiltDllPath(), L"--press", L"3", L"--close"});
  EXPECT_EQ(pressed.exitCode, 0u) << pressed.err;
  EXPECT_EQ(pressed.out, "status: Brevon Virtual Surround Effect OFF\nbutton: Turn ON \n");
  EXPECT_EQ(Run({L"--get"}).out, "0\n");

  EXPECT_EQ(Run({L"--set", L"0", L"--get"}).out, "0\n");
}

TEST_F(FxHost, SnapshotIsAPictureOfTheSheetAsShown) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    TemporaryFile offPicture(L".png"), onPicture(L".png");
    ProcessRun off = Run({L"--dll", BuiltDllPath(), L"--snapshot", offPicture.path(), L"--close"});
    ASSERT_EQ(off.exitCode, 0u) << off.err;
    EXPECT_TRUE(Contains(off.out, "snapshot: ")) << off.out;
    ProcessRun on = Run({L"--dll", BuiltDllPath(), L"--press", L"1", L"--snapshot", onPicture.path(),
                        L"--close"});
    ASSERT_EQ(on.exitCode, 0u) << on.err;

    PngImage offImage, onImage;
    ASSERT_EQ(ReadPng(offPicture.path(), offImage), S_OK);
    ASSERT_EQ(ReadPng(onPicture.path(), onImage), S_OK);
    // A sheet around a page of 160 by 150 dialog units, with its buttons.
    EXPECT_GT(offImage.width, 250u);
    EXPECT_GT(offImage.height, 250u);
    EXPECT_EQ(onImage.width, offImage.width);
    const RECT whole = {0, 0, static_cast<LONG>(offImage.width), static_cast<LONG>(offImage.height)};
    EXPECT_GT(offImage.CountDarkPixels(whole), 200u) << "texts and frames are drawn";
    EXPECT_FALSE(offImage.IsUniform(whole));
    EXPECT_TRUE(offImage.DiffersIn(onImage, whole)) << "the press changed the picture";
  }
  CoUninitialize();
}

TEST_F(FxHost, BadCommandLinesPrintTheUsageAndExitNonZero) {
  const std::vector<std::vector<std::wstring>> refused = {
      {L"--bogus"},        {L"--press"},           {L"--press", L"x"}, {L"--set", L"2"},
      {L"--set"},          {L"second endpoint"},   {L"--get", L"--close"},
  };
  for (const auto& arguments : refused) {
    std::vector<std::wstring> all = {m_endpoint};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessRun result = RunHost(all);
    EXPECT_EQ(result.exitCode, 2u) << arguments[0].size();
    EXPECT_TRUE(Contains(result.err, "usage: BrevonFxHost")) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  ProcessRun help = RunHost({L"--help"});
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_TRUE(Contains(help.out, "usage: BrevonFxHost"));
}

TEST_F(FxHost, AMissingDllIsReportedAndNothingIsStored) {
  ProcessRun result = Run({L"--dll", TestProgramFolder() + L"NoSuch.dll", L"--close"});
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_TRUE(Contains(result.err, "loading the page class from the DLL failed")) << result.err;
  EXPECT_EQ(Run({L"--get"}).out, "unset\n");
}
}  // namespace
