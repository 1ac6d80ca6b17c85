// regscript.exe as people run it: check of the DLL's own scripts and of broken
// ones, show of the registration trees, and register and unregister in the
// build's Wine prefix. Each test leaves no key and no file behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RedirectedRegistry.h"
#include "support/ProcessRun.h"
#include "support/LimitedKey.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"
#include "tools/scriptmodel/ScriptModel.h"

namespace {

// As the registration driver supplies it: apostrophes doubled for the quoted token.
constexpr char kModulePath[] = "C:\\Brevon''s Folder\\BrevonUI.dll";
// Unlike the path above it contains no apostrophe, so the same text serves as the argument and as
// the value expected in the output.
constexpr char kAppId[] = "{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}";

// Binary mode, so that line ends and NUL bytes reach the file exactly as the test wrote them. An
// existing file is replaced, and the unnamed stream is closed when the statement ends, before the
// tool is started on the file.
void WriteWhole(const std::wstring& path, const std::string& bytes) {
  std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

std::wstring SourceFile(const char* relative) { return TestDataPath(relative); }

// Runs regscript.exe with the arguments and collects what it printed (UTF-8).
// The run leaves no scratch registry behind.
ProcessRun RunTool(const std::vector<std::wstring>& arguments) {
  // The process id of the finished run is what its scratch keys are looked up by. EXPECT is used
  // because the ASSERT macros cannot stand in a function that returns a value.
  ProcessRun run = RunProgram(BuiltToolPath(L"regscript.exe"), arguments);
  EXPECT_FALSE(HasScratchKeysOf(run.processId));
  return run;
}

// GoogleTest builds a new fixture object for each test, so the tests do not share a folder and can
// reuse file names.
class RegscriptTool : public testing::Test {
 protected:
  // Returns the full path, which a test hands to the tool and also expects back at the start of
  // the output lines. Writing the same name again within a test replaces the script.
  std::wstring WriteScript(const char* name, const std::string& bytes) {
    const std::wstring path = m_folder.path() + L"\\" + Widen(name);
    WriteWhole(path, bytes);
    return path;
  }

  ScratchFolder m_folder;
};

// Runs check over two of the DLL's real scripts without --set, so the default replacements have to
// be enough for both. One line is printed per file, in the order of the arguments.
TEST_F(RegscriptTool, TheDllsScriptsCheckClean) {
  const std::wstring appId = SourceFile("resources/BrevonUI.rgs");
  const std::wstring page = SourceFile("resources/BrevonAPOPropPage.rgs");
  const ProcessRun run = RunTool({L"check", appId, page});
  EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
  EXPECT_EQ(run.out, Narrow(appId) + ": OK\n" + Narrow(page) + ": OK\n");
  EXPECT_EQ(run.err, "");
}

// A good file stands before and after the two failing ones: the last OK line proves that check
// goes on after an error, and the exit code proves that a later success does not hide it.
TEST_F(RegscriptTool, CheckReportsEveryFileAndFailsOnAnyError) {
  const std::wstring good = WriteScript("good.rgs", "HKCR\r\n{\r\n\tA = s '%MODULE%'\r\n}\r\n");
  const std::wstring bad = WriteScript("bad.rgs", "HKCR\r\n{\r\n\tA = s x\r\n\tB {\r\n}\r\n");
  const std::wstring missing = m_folder.path() + L"\\missing.rgs";
  const ProcessRun run = RunTool({L"check", good, bad, missing, good});
  EXPECT_EQ(run.exitCode, 1u);
  const std::string lines = run.out;
  // Compared up to the name of the missing file, since the system's wording follows. If that name
  // were absent, find would give npos, the whole output would be compared, and the check would
  // fail.
  EXPECT_EQ(lines.substr(0, lines.find("missing.rgs")),
            Narrow(good) + ": OK\n" + Narrow(bad) +
                ":6:1: unclosed block: expected an entry or '}', found end of script; the block "
                "opened at 2:1 (0x80020009)\n" +
                Narrow(m_folder.path()) + "\\");
  EXPECT_NE(lines.find("missing.rgs: cannot read the file"), std::string::npos) << lines;
  // The code of the missing file's line must be followed directly by the line of the second good
  // file, which fixes the order of the output.
  EXPECT_NE(lines.find("(0x80070002)\n" + Narrow(good) + ": OK\n"), std::string::npos) << lines;
  EXPECT_EQ(RunTool({L"check", good, good}).exitCode, 0u);
}

TEST_F(RegscriptTool, ShowPrintsTheRegistrationTreeOfTheClassScript) {
  // The apostrophe makes a round trip: it is doubled in the argument for the quoted token, stored
  // single in the registry, and doubled again when the tree is printed. The path in the expected
  // text therefore looks like kModulePath.
  const ProcessRun run = RunTool({L"show", L"--set", Widen(std::string("MODULE=") + kModulePath),
                                  L"--set", Widen(std::string("APPID=") + kAppId),
                                  SourceFile("resources/BrevonAPOPropPage.rgs")});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "HKCR\n"
            "  BrevonUI.BrevonAPOPropPage = s 'BrevonAPOPropPage Class'\n"
            "    CLSID = s '{56AF6412-BE76-4FFC-A97E-DB94A5637E87}'\n"
            "    CurVer = s 'BrevonUI.BrevonAPOPropPage.1'\n"
            "  BrevonUI.BrevonAPOPropPage.1 = s 'BrevonAPOPropPage Class'\n"
            "    CLSID = s '{56AF6412-BE76-4FFC-A97E-DB94A5637E87}'\n"
            "  CLSID\n"
            "    {56AF6412-BE76-4FFC-A97E-DB94A5637E87} = s 'BrevonAPOPropPage Class'\n"
            "      val AppID = s '{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}'\n"
            "      InprocServer32 = s 'C:\\Brevon''s Folder\\BrevonUI.dll'\n"
            "        val ThreadingModel = s 'Apartment'\n"
            "      ProgID = s 'BrevonUI.BrevonAPOPropPage.1'\n"
            "      Programmable\n"
            "      TypeLib = s '{FF5597D0-2685-487B-9783-E5E69F87F0C0}'\n"
            "      VersionIndependentProgID = s 'BrevonUI.BrevonAPOPropPage'\n");
}

// show --unregister reads the registry as it is: an AppID no registry holds
// is not shown removed, and the DLL's own AppID key only where the DLL is
// registered.
TEST_F(RegscriptTool, ShowUnregisterOfTheAppIdScriptShowsOnlyWhatTheRegistryHolds) {
  // The number runs from 10000 to 19999; for process 1234 it is 11234. That is five digits where a
  // GUID has four, so no well-formed AppID equals this one, and tests running side by side mostly
  // differ.
  const std::string unheldAppId = "{5C7A0D3E-" +
                                  std::to_string(10000 + GetCurrentProcessId() % 10000) +
                                  "-4E5B-9C1D-0A2B3C4D5E6F}";
  // The system tests register and remove BrevonUI meanwhile: a run counts
  // when the registry held the same before and after it.
  ProcessRun run;
  bool isRegistered = false;
  // The state is read before the run and again after it, and the loop ends once both agree. After
  // five attempts without agreement the last run is judged by the state read before it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    isRegistered = RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID\\BrevonUI.DLL");
    run = RunTool({L"show", L"--unregister", L"--set", Widen("APPID=" + unheldAppId),
                   SourceFile("resources/BrevonUI.rgs")});
    if (RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID\\BrevonUI.DLL") == isRegistered) break;
  }
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.out.find(unheldAppId), std::string::npos) << run.out;
  if (isRegistered) {
    // The value is left open after its apostrophe because it comes from the registry, not from the
    // AppID passed with --set. The indentation places the key two levels below HKCR.
    EXPECT_NE(run.out.find("    BrevonUI.DLL\n      val AppID = s '"), std::string::npos)
        << run.out;
  } else {
    // With nothing to remove show still succeeds and prints this one line, without the name of a
    // root.
    EXPECT_EQ(run.out, "(no keys or values)\n");
  }
}

// What unregistering would delete, shown against the registry as it is and
// without changing it: a key without subkeys goes whole, also with values the
// script does not name (flagged), a key with subkeys stays, a Delete entry
// deletes a key without subkeys, a key the registry does not hold is no part.
TEST_F(RegscriptTool, ShowUnregisterShowsWhatUnregisteringDeletesHereAndFlagsUnnamedValues) {
  // The tool is another process and works on the real HKCU here, so the test needs a key of its
  // own that no other test touches.
  CScratchKey anchor(kTestsScratchParent);
  ASSERT_EQ(anchor.Create(), ERROR_SUCCESS);
  // The last part of the path, from behind the final backslash. The script has to spell out each
  // level from HKCU down to this key.
  const std::string anchorName = Narrow(anchor.path().substr(anchor.path().rfind(L'\\') + 1));
  // One key for each rule: Product has no subkeys but a value the script leaves unnamed, Shared
  // has a subkey from elsewhere, Old is there for the Delete entry, and Kept is not mentioned in
  // the script at all.
  SeedRegistryTree(anchor.get(), {"Product|Named=S:1", "Product|Other=S:2", "Shared|S=S:1",
                                  "Shared\\Theirs\\Deep|t=S:3", "Old|x=S:4", "Kept|k=S:5"});
  const std::string before = DescribeRegistryTree(anchor.get());
  // The levels above the test's keys are marked NoRemove, so that they stay part of the picture as
  // kept keys. Without it the entries would ask for Software itself to go.
  const std::wstring script = WriteScript(
      "reach.rgs",
      "HKCU\n{\n  NoRemove Software\n  {\n    NoRemove BrevonTests\n    {\n      NoRemove '" +
          anchorName +
          "'\n      {\n        Product { val Named = s 1 }\n        Shared { val S = s 1 }\n"
          "        Delete Old\n        Missing { val M = s 1 }\n      }\n    }\n  }\n}\n");
  const ProcessRun run = RunTool({L"show", L"--unregister", script});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string path = "HKCU\\Software\\BrevonTests\\" + anchorName;
  // Old and Product are shown whole, including Other and x, and those two are listed again at the
  // end as values the script does not name. Shared keeps its key and loses S alone. Missing and
  // Kept do not appear: the first is not in the registry, the second not in the script.
  EXPECT_EQ(run.out,
            "HKCU\n"
            "  NoRemove Software\n"
            "    NoRemove BrevonTests\n"
            "      NoRemove " +
                anchorName +
                "\n"
                "        Old\n"
                "          val x = s '4'\n"
                "        Product\n"
                "          val Named = s '1'\n"
                "          val Other = s '2'\n"
                "        NoRemove Shared\n"
                "          val S = s '1'\n"
                "\n"
                "Deleted whole (keys without subkeys go with every value) with values the script "
                "does not name:\n"
                "  " +
                path +
                "\\Old: val x\n"
                "  " +
                path + "\\Product: val Other\n");
  EXPECT_EQ(DescribeRegistryTree(anchor.get()), before);
}

// Where a key the script names cannot be read, unregistering would fail:
// show names the key and fails too.
TEST_F(RegscriptTool, ShowUnregisterNamesAKeyItCannotRead) {
  // The scratch key again lies in the real HKCU, because show --unregister reads the registry as
  // it stands.
  CScratchKey anchor(kTestsScratchParent);
  ASSERT_EQ(anchor.Create(), ERROR_SUCCESS);
  const std::string anchorName = Narrow(anchor.path().substr(anchor.path().rfind(L'\\') + 1));
  SeedRegistryTree(anchor.get(), {"Locked|v=S:1"});
  const std::wstring script =
      WriteScript("locked.rgs", "HKCU { NoRemove Software { NoRemove BrevonTests { NoRemove '" +
                                    anchorName + "' { Locked { val v = s 1 } } } } }");
  // Declared outside the block so that the output can be checked after the restriction on Locked
  // has been lifted.
  ProcessRun run;
  {
    // Denies everyone full access while the tool runs, which makes opening the key fail with
    // access denied, 0x80070005.
    LimitedKey locked(anchor.get(), L"Locked", L"D:(D;;KA;;;WD)");
    run = RunTool({L"show", L"--unregister", script});
  }
  EXPECT_EQ(run.exitCode, 1u) << run.out;
  EXPECT_NE(run.err.find("regscript: cannot read HKCU\\Software\\BrevonTests\\" + anchorName +
                         "\\Locked: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("(0x80070005); unregistering fails there"), std::string::npos) << run.err;
  // Reading the tree has to wait for the end of the block above, as it opens Locked too. The
  // seeded value must still be there.
  EXPECT_EQ(DescribeRegistryTree(anchor.get()), "Locked\nLocked|v=S:1\n");
}

// OTHER has no default value, so the script fails at the percent sign in 3:9: the tab counts as
// one column, and "A = s '" takes the next seven. The output stream stays empty, so a partial tree
// cannot be taken for a result.
TEST_F(RegscriptTool, ShowReportsAFailingScriptAndPrintsNothing) {
  const std::wstring script = WriteScript("other.rgs", "HKCR\r\n{\r\n\tA = s '%OTHER%'\r\n}\r\n");
  const ProcessRun run = RunTool({L"show", script});
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, Narrow(script) +
                         ":3:9: unknown replacement %OTHER% (give its value with --set "
                         "OTHER=VALUE) (0x80020009)\n");
}

// Without --set, show gives the DLL's replacements check's stand-in values.
TEST_F(RegscriptTool, ShowGivesTheStandInValuesOfCheck) {
  const ProcessRun run = RunTool({L"show", SourceFile("resources/BrevonAPOPropPage.rgs")});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("InprocServer32 = s 'C:\\Program Files\\BrevonUI\\BrevonUI.dll'"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("val AppID = s '{00000000-0000-0000-0000-000000000000}'"),
            std::string::npos)
      << run.out;
}

// A key of the longest name the registry holds (Windows 255 units, Wine 256),
// and one behind it.
TEST_F(RegscriptTool, ShowListsNamesOfAnyLength) {
  // The limit is measured on the running system, since it differs between the two. The scratch key
  // used for that is gone again before the tool starts.
  size_t longestUnits = 0;
  {
    ScratchRegistryRoot scratch;
    longestUnits = MeasureLongestKeyName(scratch.key());
  }
  ASSERT_TRUE(longestUnits == 255 || longestUnits == 256) << longestUnits;
  const std::string longest(longestUnits, 'k');
  // The value name of 300 characters is longer than any key name, as the registry allows longer
  // names for values. Z sorts behind the long key, so it is printed just when the listing goes on
  // after reading that name.
  const std::wstring script =
      WriteScript("long.rgs", "HKCR { A { '" + longest + "' { val '" + std::string(300, 'v') +
                                  "' = s x } Z } }");
  const ProcessRun run = RunTool({L"show", script});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.out, "HKCR\n  A\n    " + longest + "\n      val " + std::string(300, 'v') +
                         " = s 'x'\n    Z\n");
}

// The engine reads a script only up to its first NUL byte.
TEST_F(RegscriptTool, CheckFlagsANulThatCutsTheScriptShort) {
  // The lengths are given explicitly because the texts contain NUL bytes, and two of them take in
  // the literal's own terminator or end on a NUL. Here a NUL, 10 characters and the terminator
  // make 12 bytes, all of which are ignored. In the next text 11 bytes come before the NUL, which
  // is byte 12 of 22, so 22 - 11 = 11 are ignored.
  const std::wstring leading = WriteScript("leading.rgs", std::string("\0HKCR { A }", 12));
  const std::wstring inner = WriteScript("inner.rgs", std::string("HKCR { A }\n\0HKCR { B }", 22));
  // Of these 8 bytes the engine sees just the H, which is no root key name. Its line therefore
  // carries the syntax error first and the NUL behind it, at 1:2.
  const std::wstring utf16 = WriteScript("utf16.rgs", std::string("H\0K\0C\0R\0", 8));
  const ProcessRun run = RunTool({L"check", leading, inner, utf16});
  // The part of inner.rgs before its NUL is a correct script, yet the file is reported in place of
  // an OK line: a script cut short counts as a failure.
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(
      run.out,
      Narrow(leading) +
          ":1:1: the text ends at a NUL byte (byte 1 of 12); the engine "
          "ignores the 12 bytes from there on (a UTF-16 file? scripts are 8-bit text)\n" +
          Narrow(inner) +
          ":2:1: the text ends at a NUL byte (byte 12 of 22); the engine "
          "ignores the 11 bytes from there on (a UTF-16 file? scripts are 8-bit text)\n" +
          Narrow(utf16) +
          ":1:1: expected a root key name (HKCR, HKCU, HKLM, HKU, HKPD, HKDD, "
          "HKCC or its HKEY_ name), found 'H' (0x80020009); text ends at a NUL byte (byte 2 of "
          "8); the engine ignores the 7 bytes from there on (a UTF-16 file? scripts are 8-bit "
          "text) at 1:2\n");
}

TEST_F(RegscriptTool, RegisterThenUnregisterRoundTripsInThePrefix) {
  // A key of this test below BrevonTests, so that no other test removes
  // BrevonTests while the tool works below it.
  CScratchKey anchor(kTestsScratchParent);
  // Without the scratch key the steps below would work on a place that is not there, so the test
  // ends here if it cannot be made.
  ASSERT_EQ(anchor.Create(), ERROR_SUCCESS);
  const std::string anchorName = Narrow(anchor.path().substr(anchor.path().rfind(L'\\') + 1));
  // The levels down to the scratch key are NoRemove, so unregistering leaves them. Sample is
  // ForceRemove and contains a value, a subkey and a list, which gives unregister a whole tree to
  // delete.
  const std::wstring script =
      WriteScript("round.rgs",
                  "HKCU\r\n{\r\n  NoRemove Software\r\n  {\r\n    NoRemove BrevonTests\r\n    {\r\n"
                  "      NoRemove '" +
                      anchorName +
                      "'\r\n      {\r\n"
                      "        ForceRemove Sample = s '%VALUE%'\r\n        {\r\n"
                      "          val Count = d 5\r\n          Inner { val List = m 'a\\0b' }\r\n"
                      "        }\r\n      }\r\n    }\r\n  }\r\n}\r\n");

  // The doubled apostrophe is needed because %VALUE% stands inside a quoted token; the registry
  // then holds it's here with a single one.
  const ProcessRun registered = RunTool({L"register", L"--set", L"VALUE=it''s here", script});
  EXPECT_EQ(registered.exitCode, 0u) << registered.err;
  EXPECT_EQ(registered.out, Narrow(script) + ": registered\n");
  // Describes what was really stored. The list a\0b ends with the terminator of its last string
  // and the one of the list, shown as \0\0.
  EXPECT_EQ(DescribeRegistryTree(anchor.get()),
            "Sample\nSample\\Inner\nSample\\Inner|List=M:a\\0b\\0\\0\nSample|@=S:it's here\n"
            "Sample|Count=D:5\n");

  // A different VALUE is passed on purpose: unregistering goes by the names of keys and values, so
  // the data stored need not match.
  const ProcessRun unregistered = RunTool({L"unregister", L"--set", L"VALUE=x", script});
  EXPECT_EQ(unregistered.exitCode, 0u) << unregistered.err;
  EXPECT_EQ(unregistered.out, Narrow(script) + ": unregistered\n");
  // Sample and Inner are gone and nothing else was added. The scratch key itself is still there,
  // kept by its NoRemove.
  EXPECT_EQ(DescribeRegistryTree(anchor.get()), "");
}

// A fault in a later root block is found before the first block runs: its
// ForceRemove would have deleted the user's tree already.
TEST_F(RegscriptTool, RegisterOfAScriptThatCheckRefusesChangesNothing) {
  // The scratch key gives the first root block something real to destroy, which is what makes a
  // late error visible.
  CScratchKey anchor(kTestsScratchParent);
  ASSERT_EQ(anchor.Create(), ERROR_SUCCESS);
  const std::string anchorName = Narrow(anchor.path().substr(anchor.path().rfind(L'\\') + 1));
  // Mine has a value and a subkey that the script does not mention; ForceRemove would delete both.
  SeedRegistryTree(anchor.get(), {"Mine|v=S:1", "Mine\\Kept|w=S:2"});
  const std::string before = DescribeRegistryTree(anchor.get());
  // This block is correct on its own. If it ran, Mine would lose its content and Made would
  // appear, so either trace shows up in the comparison with before.
  const std::string first =
      "HKCU\n{\n  NoRemove Software\n  {\n    NoRemove BrevonTests\n    {\n      NoRemove '" +
      anchorName +
      "'\n      {\n        ForceRemove Mine { val New = s x }\n        Made\n"
      "      }\n    }\n  }\n}\n";
  // The three faults come up at different stages: the first two when the text is read, the third
  // when a key with 300 characters is to be created. All of them have to be found before the first
  // block touches the registry.
  const std::string secondBlocks[] = {
      "HKCU\n{\n  A = q 1\n}\n",             // a syntax error
      "HKCU\n{\n  A = d 'notanumber'\n}\n",  // a value text
      "HKCU\n{\n  NoRemove Software { " + std::string(300, 'k') +
          " }\n}\n",  // a name no key can have
  };
  for (const std::string& second : secondBlocks) {
    const std::wstring script = WriteScript("two.rgs", first + second);
    // The check comes first and must refuse the script, otherwise the comparison with register's
    // message below would prove nothing.
    const ProcessRun checked = RunTool({L"check", script});
    ASSERT_EQ(checked.exitCode, 1u) << second;
    const ProcessRun registered = RunTool({L"register", script});
    EXPECT_EQ(registered.exitCode, 1u) << second;
    EXPECT_EQ(registered.out, "");
    // register has to print the very line that check gives, but on the error stream and not on the
    // output stream.
    EXPECT_EQ(registered.err, checked.out) << second;
    EXPECT_EQ(DescribeRegistryTree(anchor.get()), before) << second;
  }
}

TEST_F(RegscriptTool, RegisterFailsWithTheEnginesHresult) {
  // The process id keeps the name apart from that of another run, as this script works directly
  // below HKCU\Software.
  const std::string name = "RegscriptBroken" + std::to_string(GetCurrentProcessId());
  const std::wstring script =
      WriteScript("broken.rgs", "HKCU { NoRemove Software {\n  " + name + " = b abc } }");
  const ProcessRun run = RunTool({L"register", script});
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, Narrow(script) + ":2:" + std::to_string(name.size() + 8) +
                         ": expected an even number of hexadecimal digits in the B text, "
                         "found 'abc' (3 characters) (0x80004005)\n");
  // The failed block was undone.
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\" + Widen(name)));
}

// Exit status 2 stands for a command line that cannot be used, 1 for a file that cannot be read.
// In both cases the output stream stays empty.
TEST_F(RegscriptTool, BadCommandLinesAndFilesGiveAMessage) {
  const struct {
    std::vector<std::wstring> arguments;
    DWORD exitCode;
    // The usage messages are given whole, with the line end. For files the text stops before the
    // reason, which the system words.
    std::string err;  // the start of what is printed
  } cases[] = {
      {{}, 2, "regscript: no command given; see 'regscript --help'\n"},
      {{L"check", L"--bogus", L"x.rgs"},
       2,
       "regscript: unknown option '--bogus' for check; see 'regscript check --help'\n"},
      {{L"show", L"--set", L"NAME"},
       2,
       "regscript: --set takes NAME=VALUE, not 'NAME'; see 'regscript show --help'\n"},
      {{L"register", L"a.rgs", L"b.rgs"},
       2,
       "regscript: register takes one script file; see 'regscript register --help'\n"},
      {{L"unregister", L"Z:\\no\\such\\folder\\x.rgs"},
       1,
       "Z:\\no\\such\\folder\\x.rgs: cannot read the file"},
      {{L"show", m_folder.path()}, 1, Narrow(m_folder.path()) + ": cannot read the file"},
  };
  // Goes through RunTool, so these runs too are checked for scratch keys left behind.
  for (const auto& c : cases) {
    const ProcessRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.err;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(run.out, "");
  }
  // Asks the built program for the help of each command, to show that it goes to the output stream
  // with exit status 0.
  for (const wchar_t* command : {L"check", L"show", L"register", L"unregister"}) {
    const ProcessRun run = RunTool({command, L"--help"});
    EXPECT_EQ(run.exitCode, 0u);
    // "usage: regscript " has 17 characters, and the name of the command follows directly.
    EXPECT_EQ(run.out.substr(0, 17 + wcslen(command)), "usage: regscript " + Narrow(command));
    EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos) << Narrow(command);
  }
}

}  // namespace
