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
#include "support/ProcessRun.h"
#include "support/PngImage.h"
#include "support/TestPaths.h"

namespace {
std::wstring HostPath() { return BuiltToolPath(L"BrevonFxHost.exe"); }

// Runs the host with the arguments and collects what it printed.
ProcessRun RunHost(const std::vector<std::wstring>& arguments) {
  return RunProgram(HostPath(), arguments);
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}
std::string ToUtf8(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}  // ASCII names

// One endpoint of its own per test, removed with its store afterwards.
class FxHost : public testing::Test {
 protected:
  // These tests write to the user's real registry hive, so the process id and the tick count keep
  // the name apart from real endpoints and from other test processes running at the same time.
  void SetUp() override {
    m_endpoint = L"FxHostTest " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, EndpointKeyPath(m_endpoint).c_str());
    // The parents go only when no other endpoint is kept there.
    for (const wchar_t* parent : {L"Software\\Brevon\\BrevonFxHost\\Endpoints",
                                  L"Software\\Brevon\\BrevonFxHost", L"Software\\Brevon"}) {
      // RegDeleteKeyW fails on a key that still has subkeys, and that failure is ignored on
      // purpose: it is what keeps the parents of other endpoints. The order has to run from the
      // innermost key outwards.
      RegDeleteKeyW(HKEY_CURRENT_USER, parent);
    }
  }
  // Puts the test's endpoint in front of the arguments. Command lines that must not name an
  // endpoint, such as --list and --help, go through RunHost instead.
  ProcessRun Run(std::initializer_list<std::wstring> arguments) {
    std::vector<std::wstring> all;
    all.reserve(arguments.size() + 1);
    all.push_back(m_endpoint);
    for (const std::wstring& argument : arguments) all.push_back(argument);
    return RunHost(all);
  }

  std::wstring m_endpoint;
};

TEST_F(FxHost, AReadOfAnUnknownEndpointNamesItAndCreatesNothing) {
  ProcessRun unknown = Run({L"--get"});
  EXPECT_EQ(unknown.exitCode, 1u);
  EXPECT_TRUE(unknown.out.empty()) << unknown.out;
  EXPECT_TRUE(Contains(
      unknown.err, ("there is no endpoint \"" + ToUtf8(m_endpoint) + "\" (see --list)").c_str()))
      << unknown.err;
  EXPECT_FALSE(Contains(RunHost({L"--list"}).out, ToUtf8(m_endpoint).c_str()))
      << "the read made the endpoint";
}

TEST_F(FxHost, NamesThePageClassAndShowsThePageInOneRun) {
  ProcessRun shown = Run({L"--set-page-class", L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}", L"--show",
                          L"--dll", BuiltDllPath(), L"--close"});
  EXPECT_EQ(shown.exitCode, 0u) << shown.err;
  EXPECT_EQ(shown.out, "status: Brevon Virtual Surround Effect OFF\nbutton: Turn ON\n");
  EXPECT_TRUE(
      Contains(shown.err, "effects page class stored as {56AF6412-BE76-4FFC-A97E-DB94A5637E87}"))
      << shown.err;
  EXPECT_EQ(Run({L"--get"}).out, "unset\n") << "an endpoint without the setting";
}

TEST_F(FxHost, TheStoredSettingPersistsAcrossRunsAndPressesThroughThePage) {
  ProcessRun stored = Run({L"--set", L"1"});
  EXPECT_EQ(stored.exitCode, 0u);
  EXPECT_TRUE(stored.out.empty());
  EXPECT_TRUE(Contains(stored.err, "surround stored as 1 (on)")) << stored.err;
  EXPECT_EQ(Run({L"--get"}).out, "1\n");

  // No page class has been stored for this endpoint, yet the page appears, because --dll is given.
  ProcessRun shown = Run({L"--dll", BuiltDllPath(), L"--close"});
  EXPECT_EQ(shown.exitCode, 0u) << shown.err;
  EXPECT_EQ(shown.out, "status: Brevon Virtual Surround Effect ON\nbutton: Turn OFF\n");

  // Starting from the stored 1, three presses go to 0, 1 and 0, so the page ends at OFF and offers
  // to turn the effect on.
  ProcessRun pressed = Run({L"--dll", BuiltDllPath(), L"--press", L"3", L"--close"});
  EXPECT_EQ(pressed.exitCode, 0u) << pressed.err;
  EXPECT_EQ(pressed.out, "status: Brevon Virtual Surround Effect OFF\nbutton: Turn ON\n");
  // A separate run reads the 0, so the presses reached the registry and not only the window.
  EXPECT_EQ(Run({L"--get"}).out, "0\n");

  // The write comes before the read within one command line, so --get prints the new value.
  EXPECT_EQ(Run({L"--set", L"0", L"--get"}).out, "0\n");
}

TEST_F(FxHost, SnapshotIsAPictureOfTheSheetAsShown) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    TemporaryFile offPicture(L".png"), onPicture(L".png");
    ProcessRun off = Run({L"--dll", BuiltDllPath(), L"--snapshot", offPicture.path(), L"--close"});
    ASSERT_EQ(off.exitCode, 0u) << off.err;
    EXPECT_TRUE(Contains(off.out, "snapshot: ")) << off.out;
    ProcessRun on = Run(
        {L"--dll", BuiltDllPath(), L"--press", L"1", L"--snapshot", onPicture.path(), L"--close"});
    ASSERT_EQ(on.exitCode, 0u) << on.err;

    PngImage offImage, onImage;
    ASSERT_EQ(ReadPng(offPicture.path(), offImage), S_OK);
    ASSERT_EQ(ReadPng(onPicture.path(), onImage), S_OK);
    // A sheet around a page of 160 by 150 dialog units, with its buttons.
    EXPECT_GT(offImage.width, 250u);
    EXPECT_GT(offImage.height, 250u);
    EXPECT_EQ(onImage.width, offImage.width);
    const RECT whole = {0, 0, static_cast<LONG>(offImage.width),
                        static_cast<LONG>(offImage.height)};
    EXPECT_GT(offImage.CountDarkPixels(whole), 200u) << "texts and frames are drawn";
    EXPECT_FALSE(offImage.IsUniform(whole));
    EXPECT_TRUE(offImage.DiffersIn(onImage, whole)) << "the press changed the picture";
  }
  CoUninitialize();
}

TEST_F(FxHost, BadCommandLinesPrintTheUsageAndExitNonZero) {
  const std::vector<std::vector<std::wstring>> refused = {
      {L"--bogus"},
      {L"--press"},
      {L"--press", L"x"},
      {L"--set", L"2"},
      {L"--set"},
      {L"second endpoint"},
      {L"--get", L"--close"},
      {L"--remove", L"--get"},
      {L"--set-page-class", L"x"},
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

TEST_F(FxHost, AMissingDllIsReportedByPathAndTextAndNothingIsStored) {
  const std::wstring missing = TestProgramFolder() + L"NoSuch.dll";
  ProcessRun result = Run({L"--dll", missing, L"--close"});
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_TRUE(
      Contains(result.err, "loading the page class {56AF6412-BE76-4FFC-A97E-DB94A5637E87} from"))
      << result.err;
  EXPECT_TRUE(Contains(result.err, "NoSuch.dll\": ")) << result.err;
  EXPECT_TRUE(Contains(result.err, " (0x8007007E)")) << result.err;
  EXPECT_FALSE(Contains(result.err, "unknown error"))
      << "the system's text for the code: " << result.err;
  EXPECT_EQ(Run({L"--get"}).out, "unset\n");
}

// The host creates the class that the endpoint's store names, as the Sound
// control panel does; --dll only says where the class comes from.
TEST_F(FxHost, ThePageClassComesFromTheEndpointsStore) {
  ProcessRun none = Run({L"--close"});
  EXPECT_EQ(none.exitCode, 1u);
  EXPECT_TRUE(Contains(none.err, "has no effects page")) << none.err;
  EXPECT_TRUE(
      Contains(none.err, "PKEY_FX_UserInterfaceClsid ({D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},3)"))
      << none.err;

  // A class that no DLL serves: neither the registry nor BrevonUI.dll has it.
  ASSERT_EQ(Run({L"--set-page-class", L"{00000000-0000-0000-0000-00000000B0E5}"}).exitCode, 0u);
  ProcessRun unregistered = Run({L"--close"});
  EXPECT_EQ(unregistered.exitCode, 1u);
  EXPECT_TRUE(Contains(unregistered.err, "{00000000-0000-0000-0000-00000000B0E5}"))
      << unregistered.err;
  EXPECT_TRUE(Contains(unregistered.err, "Class not registered (0x80040154)")) << unregistered.err;
  EXPECT_TRUE(Contains(unregistered.err, "is not registered")) << unregistered.err;
  ProcessRun otherClass = Run({L"--dll", BuiltDllPath(), L"--close"});
  EXPECT_EQ(otherClass.exitCode, 1u);
  EXPECT_TRUE(Contains(otherClass.err, "(0x80040111)"))
      << "CLASS_E_CLASSNOTAVAILABLE: " << otherClass.err;

  ASSERT_EQ(Run({L"--set-page-class", L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}"}).exitCode, 0u);
  ProcessRun shown = Run({L"--dll", BuiltDllPath(), L"--close"});
  EXPECT_EQ(shown.exitCode, 0u) << shown.err;
  EXPECT_EQ(shown.out, "status: Brevon Virtual Surround Effect OFF\nbutton: Turn ON\n");
}

TEST_F(FxHost, EndpointsAreListedAndRemoved) {
  // Storing a value is what creates the endpoint, so that there is something to list.
  ASSERT_EQ(Run({L"--set", L"1"}).exitCode, 0u);
  ProcessRun listed = RunHost({L"--list"});
  EXPECT_EQ(listed.exitCode, 0u);
  // The line break is part of the search, so the name must stand at the end of a line and not
  // merely begin a longer one.
  EXPECT_TRUE(Contains(listed.out, (ToUtf8(m_endpoint) + "\n").c_str())) << listed.out;
  ProcessRun removed = Run({L"--remove"});
  EXPECT_EQ(removed.exitCode, 0u) << removed.err;
  EXPECT_FALSE(Contains(RunHost({L"--list"}).out, ToUtf8(m_endpoint).c_str()));
  // The second removal finds nothing and fails with a message, so a mistyped name does not pass
  // for a successful removal.
  ProcessRun again = Run({L"--remove"});
  EXPECT_EQ(again.exitCode, 1u);
  EXPECT_TRUE(Contains(again.err, "there is no endpoint")) << again.err;
}
}  // namespace
