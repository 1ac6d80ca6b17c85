// regscript check-inf on the shipped INF in a package folder laid out as
// Inf2Cat takes it, and on copies with one rule broken each: every planted
// fault is refused by its rule, on the line where it stands.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InfRules.h"
#include "support/ProcessRun.h"
#include "support/ImageStub.h"
#include "support/ScratchFolder.h"
#include "support/TestPaths.h"

namespace {

// Checks the INF rules in two ways: in process through ReviewInf, and by running the built
// regscript.exe. Each test reads the shipped INF as text, may change it in memory, and writes it
// into its own scratch package folder beside two stub DLLs. Expected line numbers are worked out
// from that same text with LineHolding, so the shipped INF can gain or lose lines without edits
// here. The planted faults run as one parameterized test per table entry.
std::string ReadShippedInf() { return ReadTestData("driver/brevonfx.inf"); }

// The 1-based line of the first line holding part (after start), 0 when none does.
unsigned LineHolding(const std::string& text, const std::string& part,
                     const std::string& start = "") {
  // An empty start is found at 0, so the search covers the whole text. A start that is absent
  // gives npos, and a search from npos finds nothing, so the result is 0.
  const size_t at = text.find(part, text.find(start));
  if (at == std::string::npos) return 0;
  unsigned line = 1;
  // Counts the line breaks before the match: for "a\nb" and part "b" the match is at 2, one break
  // precedes it, and the line is 2.
  for (size_t index = 0; index < at; ++index) line += text[index] == '\n';
  return line;
}

// Cuts each wide character to one byte, so only ASCII survives intact. The command test compares
// paths converted this way with the program's output.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string Describe(const std::vector<InfFinding>& findings) {
  std::string text;
  for (const InfFinding& finding : findings) {
    text += std::to_string(finding.line) + ": " + Narrow(finding.rule) +
            (finding.isWarning ? ": warning: " : ": ") + Narrow(finding.message) + "\n";
  }
  return text;
}

// A package folder: the INF, amd64\BrevonUI.dll (x64) and arm64\BrevonUI.dll (ARM64).
class InfPackageFolder {
 public:
  // Both DLLs share one name and differ in folder and machine type, which is what the architecture
  // faults play on.
  InfPackageFolder() {
    WriteImageStub(m_folder.MakeFolder(L"amd64") + L"\\BrevonUI.dll", IMAGE_FILE_MACHINE_AMD64);
    WriteImageStub(m_folder.MakeFolder(L"arm64") + L"\\BrevonUI.dll", IMAGE_FILE_MACHINE_ARM64);
  }
  // Binary mode keeps the bytes as given; text mode would turn each \n into \r\n and spoil the
  // UTF-16 copy. The temporary stream closes at the end of its statement, so the file is complete
  // before the path is returned. A second call replaces the first INF under the same path.
  std::wstring WriteInf(const std::string& bytes) const {
    const std::wstring path = m_folder.path() + L"\\brevonfx.inf";
    std::ofstream(path.c_str(), std::ios::binary) << bytes;
    return path;
  }
  std::wstring Path(const wchar_t* relative) const { return m_folder.path() + L"\\" + relative; }

 private:
  ScratchFolder m_folder;
};

// A broken rule comes back as a finding, while a false result means the review itself could not be
// done. EXPECT is used because ASSERT cannot return from a function that yields a value.
std::vector<InfFinding> Review(const std::wstring& inf) {
  std::vector<InfFinding> findings;
  std::wstring failure;
  EXPECT_TRUE(ReviewInf(inf, findings, failure)) << Narrow(failure);
  return findings;
}

TEST(InfCheck, TheShippedInfHoldsEveryRuleWithTheHkcrExceptionAsWarnings) {
  const InfPackageFolder package;
  const std::string inf = ReadShippedInf();
  ASSERT_NE(inf.find("[Version]"), std::string::npos);
  const std::vector<InfFinding> findings = Review(package.WriteInf(inf));
  // ASSERT stops the test here because findings[0] and findings[1] are read below.
  ASSERT_EQ(findings.size(), 2u) << Describe(findings);
  for (const InfFinding& finding : findings) {
    EXPECT_TRUE(finding.isWarning) << Describe(findings);
    EXPECT_EQ(finding.rule, L"addreg-root");
  }
  // The line warned about is the first one under the section header, hence the + 1.
  EXPECT_EQ(findings[0].line, LineHolding(inf, "[BrevonUI.NTamd64.AddReg]") + 1);
  EXPECT_EQ(findings[1].line, LineHolding(inf, "[BrevonUI.NTarm64.AddReg]") + 1);
}

TEST(InfCheck, TheSameInfAsUtf16WithItsMarkHoldsToo) {
  const InfPackageFolder package;
  std::string bytes = "\xFF\xFE";
  // The braces build a two-character string, the letter and a zero byte, which is the
  // little-endian order the FF FE mark announces. This widening is right only while the shipped
  // INF is plain ASCII.
  for (char unit : ReadShippedInf()) bytes += std::string{unit, '\0'};
  const std::vector<InfFinding> findings = Review(package.WriteInf(bytes));
  for (const InfFinding& finding : findings) EXPECT_TRUE(finding.isWarning) << Describe(findings);
  EXPECT_EQ(findings.size(), 2u) << Describe(findings);
}

enum class FileChange { None, Delete, MakeX64 };

// One planted fault: the INF's text with `from` (the first after `after`)
// replaced by `to`, or a staged file deleted or made an x64 image; the rule
// that must refuse it, on the line that holds `lineHolds` (after `after`) in
// the changed text.
struct PlantedFault {
  // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* after;
  // Empty when the fault lies in a staged file; the INF text then stays as shipped.
  const char* from;
  const char* to;
  // Relative to the package folder, and read only when change is not None; null otherwise.
  const wchar_t* file;
  const wchar_t* rule;
  const char* lineHolds;
  FileChange change = FileChange::None;
};

// gtest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const PlantedFault& fault, std::ostream* out) { *out << fault.name; }

// Two characters plus 4095 make a comment line of 4097, one over the limit. It must be defined
// above the table, which keeps its c_str() pointer.
const std::string kLongVersionLine = "; " + std::string(4095, 'x') + "\n[Version]";

// Something removed has no line of its own, so its entry expects a line that remains: [Version]
// for the catalog, the Class line for the extension id. A closing \n in lineHolds stops a match on
// a longer line, as "= 13" would otherwise match "= 13, amd64".
const PlantedFault kPlantedFaults[] = {
    {"DestinationOutsideTheDriverStore", "", "CopyFiles.NTamd64 = 13, amd64",
     "CopyFiles.NTamd64 = 11, amd64", nullptr, L"dirid-13", "= 11, amd64"},
    {"DestinationWithoutTheSubfolder", "", "CopyFiles.NTamd64 = 13, amd64",
     "CopyFiles.NTamd64 = 13", nullptr, L"layout", "CopyFiles.NTamd64 = 13\n"},
    {"Arm64DestinationInAnotherSubfolder", "", "CopyFiles.NTarm64 = 13, arm64",
     "CopyFiles.NTarm64 = 13, amd64", nullptr, L"layout", "CopyFiles.NTarm64 = 13, amd64"},
    {"ServerPathOutsideTheLayout", "[BrevonUI.NTamd64.AddReg]", "\"%13%\\amd64\\BrevonUI.dll\"",
     "\"%13%\\BrevonUI.dll\"", nullptr, L"package-path",
     "InprocServer32\",,0x00000000,\"%13%\\BrevonUI.dll\""},
    {"Arm64RegistersTheX64File", "[BrevonUI.NTarm64.AddReg]", "\"%13%\\arm64\\BrevonUI.dll\"",
     "\"%13%\\amd64\\BrevonUI.dll\"", nullptr, L"package-path",
     "InprocServer32\",,0x00000000,\"%13%\\amd64"},
    {"InterfaceValueNamesAFileThePackageLacks", "[BrevonFx.Interface.AddReg]",
     "HKR,FX\\0,%PKEY_ItemNameDisplay%",
     "HKR,FX\\0,\"Extra\",,\"%13%\\amd64\\Missing.dll\"\nHKR,FX\\0,%PKEY_ItemNameDisplay%", nullptr,
     L"package-path", "Missing.dll"},
    {"DelReg", "[BrevonFx_Install.NTamd64]", "AddReg    =",
     "DelReg    = BrevonUI.NTamd64.AddReg\nAddReg    =", nullptr, L"directive", "DelReg    ="},
    {"RegisterDlls", "[BrevonFx_Install.NTarm64]", "AddReg    =",
     "RegisterDlls = BrevonUI.Dlls\nAddReg    =", nullptr, L"directive", "RegisterDlls ="},
    {"MachineRootInAnAddReg", "", "HKR,FX\\0,%PKEY_ItemNameDisplay%",
     "HKLM,FX\\0,%PKEY_ItemNameDisplay%", nullptr, L"addreg-root", "HKLM,FX"},
    {"NoCatalog", "", "CatalogFile = brevonfx.cat\n", "", nullptr, L"version", "[Version]"},
    {"NoPnpLockdown", "", "PnpLockdown = 1", "PnpLockdown = 0", nullptr, L"version",
     "PnpLockdown = 0"},
    {"AnotherClassGuid", "", "{e2f84ce7-8efa-411c-aa69-97454ca4cb57}",
     "{e2f84ce7-8efa-411c-aa69-97454ca4cb58}", nullptr, L"extension", "ClassGuid"},
    {"NoExtensionId", "", "ExtensionId = {8EF4B5EE-91EF-4A3F-862D-B9ED96C0CE38}\n", "", nullptr,
     L"extension", "Class       = Extension"},
    {"EightBitTextWithoutAMark", "", "; The driver package is", "; The driver package (\xE9) is",
     nullptr, L"encoding", "(\xE9)"},
    {"ALineOver4096Characters", "", "[Version]", kLongVersionLine.c_str(), nullptr, L"line-length",
     "; xxxx"},
    {"TheArm64FileMissing", "", "", "", L"arm64\\BrevonUI.dll", L"source-file",
     "BrevonUI.dll = 1, arm64", FileChange::Delete},
    {"TheArm64FolderHoldsTheX64Build", "[BrevonUI.NTarm64.AddReg]", "", "", L"arm64\\BrevonUI.dll",
     L"package-path", "InprocServer32\",,0x00000000,\"%13%\\arm64", FileChange::MakeX64},
    {"AFileStagedInAFolderThePackageLacks", "", "BrevonUI.dll = 1, arm64", "BrevonUI.dll = 1, arm",
     nullptr, L"source-file", "BrevonUI.dll = 1, arm\n"},
};

class InfCheckFaults : public testing::TestWithParam<PlantedFault> {};

TEST_P(InfCheckFaults, EachIsRefusedByItsRuleOnItsLine) {
  const PlantedFault& fault = GetParam();
  const InfPackageFolder package;
  std::string inf = ReadShippedInf();
  if (*fault.from) {
    const size_t start = inf.find(fault.after);
    // If the shipped INF no longer holds the text to change, the test stops here instead of
    // reviewing an INF without its fault.
    ASSERT_NE(start, std::string::npos) << fault.after;
    const size_t at = inf.find(fault.from, start);
    ASSERT_NE(at, std::string::npos) << fault.from;
    inf.replace(at, strlen(fault.from), fault.to);
  }
  if (fault.change == FileChange::Delete) {
    ASSERT_TRUE(DeleteFileW(package.Path(fault.file).c_str()));
  } else if (fault.change == FileChange::MakeX64) {
    WriteImageStub(package.Path(fault.file), IMAGE_FILE_MACHINE_AMD64);
  }
  // Looked up after the replacement, since a fault may add or remove lines: the overlong comment
  // pushes [Version] down by one.
  const unsigned line = LineHolding(inf, fault.lineHolds, fault.after);
  ASSERT_NE(line, 0u) << fault.lineHolds;
  const std::vector<InfFinding> findings = Review(package.WriteInf(inf));
  bool isRefused = false;
  for (const InfFinding& finding : findings) {
    // Rule, line and severity must all match in one finding. Other findings are allowed, because
    // the shipped warnings remain and one fault may break several rules.
    isRefused =
        isRefused || (finding.rule == fault.rule && finding.line == line && !finding.isWarning);
  }
  EXPECT_TRUE(isRefused) << "expected " << Narrow(fault.rule) << " on line " << line << "; found:\n"
                         << Describe(findings);
}

INSTANTIATE_TEST_SUITE_P(Rules, InfCheckFaults, testing::ValuesIn(kPlantedFaults),
                         [](const testing::TestParamInfo<PlantedFault>& info) {
                           return std::string(info.param.name);
                         });

// The command as a user runs it: the findings as FILE:LINE: RULE: message,
// the exit status, and the help naming every rule with its documentation.
TEST(InfCheckCommand, PrintsFindingsByLineAndExitsOnlyForFailures) {
  const InfPackageFolder package;
  const std::string shipped = ReadShippedInf();
  const std::wstring inf = package.WriteInf(shipped);
  const std::string file = Narrow(inf);
  const ProcessRun passing = RunProgram(BuiltToolPath(L"regscript.exe"), {L"check-inf", inf});
  EXPECT_EQ(passing.exitCode, 0u) << passing.out << passing.err;
  EXPECT_NE(passing.out.find(file + ":" +
                             std::to_string(LineHolding(shipped, "[BrevonUI.NTamd64.AddReg]") + 1) +
                             ": addreg-root: warning: "),
            std::string::npos)
      << passing.out;
  const std::string summary = file + ": every rule holds (2 warnings)\n";
  // The min keeps substr in range: with 10 characters of output and a summary of 40 the start is
  // 0, and the comparison fails with readable text instead of an exception.
  EXPECT_EQ(passing.out.substr(passing.out.size() - std::min(passing.out.size(), summary.size())),
            summary);

  std::string broken = shipped;
  // 29 is the length of the text searched for; the two must change together.
  broken.replace(broken.find("CopyFiles.NTamd64 = 13, amd64"), 29, "CopyFiles.NTamd64 = 13");
  package.WriteInf(broken);
  // The path is unchanged because WriteInf wrote the broken text over the passing INF.
  const ProcessRun failing = RunProgram(BuiltToolPath(L"regscript.exe"), {L"check-inf", inf});
  EXPECT_EQ(failing.exitCode, 1u);
  EXPECT_NE(failing.out.find(file + ":" +
                             std::to_string(LineHolding(broken, "CopyFiles.NTamd64 = 13\n")) +
                             ": layout: [SourceDisksFiles] (line "),
            std::string::npos)
      << failing.out;
  EXPECT_EQ(failing.out.find("every rule holds"), std::string::npos);

  const ProcessRun missing =
      RunProgram(BuiltToolPath(L"regscript.exe"), {L"check-inf", package.Path(L"none.inf")});
  // An unreadable file gives the same exit status as a broken rule, so only the printed text tells
  // them apart.
  EXPECT_EQ(missing.exitCode, 1u);
  EXPECT_NE(missing.out.find("none.inf: cannot read the file: "), std::string::npos) << missing.out;

  const ProcessRun help = RunProgram(BuiltToolPath(L"regscript.exe"), {L"check-inf", L"--help"});
  EXPECT_EQ(help.exitCode, 0u);
  std::string helpText;
  for (char unit : help.out) {
    // Dropping carriage returns lets the "\n" patterns below match whichever line ends the program
    // prints.
    if (unit != '\r') helpText += unit;
  }
  // Walks the checker's own rule list, so a rule added there without help text fails here.
  for (const InfRule& rule : InfRules()) {
    EXPECT_NE(helpText.find("\n  " + Narrow(rule.name) + "\n"), std::string::npos)
        << Narrow(rule.name) << helpText;
  }
  EXPECT_NE(helpText.find("InfVerif's error 1100"), std::string::npos);
}
}  // namespace
