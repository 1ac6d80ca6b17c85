// regscript capture's text: INF AddReg and DelReg lines and .reg text made
// from a capture held in memory, what each format cannot carry refused, what
// is printed installed again with setupapi and the registry editor's import
// and compared byte for byte, and the capture command line.
#include <gtest/gtest.h>
#include <windows.h>
#include <setupapi.h>

#include <fstream>
#include <string>
#include <vector>

#include "InfText.h"
#include "RegText.h"
#include "Regscript.h"
#include "RegscriptOptions.h"
#include "support/ProcessRun.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {
// The folder holds a space and mixed case on purpose: the rows below spell this path in other
// cases and still expect the package's folder token in the INF text.
constexpr wchar_t kDll[] = L"C:\\Driver Store\\BrevonUI.dll";

// Builds string data as the registry stores it, terminator included. Embedded NULs survive because
// the length comes from the wstring: Bytes(std::wstring(L"x\0y", 3), true) has the units x, 0, y,
// 0, 0, which is the 10 bytes of the MultiString row. Data that must lack its terminator is made
// with Units or Raw instead.
std::vector<BYTE> Bytes(const std::wstring& text, bool isList = false) {
  std::wstring units = text + L'\0';
  if (isList) units += L'\0';
  const auto* first = reinterpret_cast<const BYTE*>(units.data());
  return std::vector<BYTE>(first, first + units.size() * sizeof(wchar_t));
}

// Copies the number in memory order, lowest byte first on Windows, so 0x80000001 becomes 01 00 00
// 80.
std::vector<BYTE> Number(DWORD number) {
  const auto* first = reinterpret_cast<const BYTE*>(&number);
  return std::vector<BYTE>(first, first + sizeof(number));
}

// Leaves the node's stays at its default, under which a removed key counts as gone whole. Tests of
// DelReg lines therefore set stays afterwards on each key that outlives unregistration.
RegistryNode Key(const std::wstring& name, std::vector<RegistryValue> values,
                 std::vector<RegistryNode> children = {}) {
  RegistryNode node;
  node.name = name;
  node.values = std::move(values);
  node.children = std::move(children);
  return node;
}

// One key below HKCR holding the value.
RegistryCapture CaptureOf(const RegistryValue& value) {
  RegistryCapture capture;
  capture.dllPaths = {kDll};
  capture.dllName = L"BrevonUI.dll";
  CapturedRoot root;
  root.name = L"HKCR";
  // The node of the root itself has an empty name; HKCR comes from root.name. Tests reach the
  // Brevon key as roots[0].written.children[0] to rename it or add values, so it has to stay the
  // first child.
  root.written = Key(L"", {}, {Key(L"Brevon", {value})});
  capture.roots.push_back(root);
  return capture;
}

bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Cuts each unit to one char, so anything outside ASCII is mangled. That is fine for failure
// messages and for the plain ASCII directive in InstallInf, but not for text that gets compared.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One value with the exact line that each format must print for it, so a row pins the flags, the
// quoting and the number syntax together.
struct InfLineCase {
  const char* name;
  RegistryValue value;
  const wchar_t* line;     // the AddReg line
  const wchar_t* regLine;  // the value's line of the .reg text
};

// googletest finds this by the argument's type and prints the row's name in place of the struct's
// raw bytes.
void PrintTo(const InfLineCase& row, std::ostream* out) { *out << row.name; }

class CaptureValueLines : public testing::TestWithParam<InfLineCase> {};

TEST_P(CaptureValueLines, EachTypeGetsItsFlagsAndSyntax) {
  const InfLineCase& row = GetParam();
  const RegistryCapture capture = CaptureOf(row.value);
  const std::wstring inf = FormatInfText(capture, false).text;
  // The section heading before the line and the line break after it are part of the match: the
  // line has to be the first of its section, and extra text at its end fails the test.
  EXPECT_TRUE(Contains(inf, std::wstring(L"[BrevonUI.AddReg]\n") + row.line + L"\n"))
      << Narrow(inf);
  const std::wstring reg = FormatRegText(capture).text;
  EXPECT_TRUE(Contains(reg, std::wstring(L"[HKEY_CLASSES_ROOT\\Brevon]\n") + row.regLine + L"\n"))
      << Narrow(reg);
}

// INF fields double both quotes and percent signs, since a single % starts a token: say "100%" is
// written "say ""100%%""". The .reg text puts a backslash before quotes and backslashes and leaves
// % alone. Only the INF text swaps the DLL's path and folder for %13%. In the flags the value's
// type sits in the upper 16 bits, as in 0x000B0001 for REG_QWORD, type 11. The hex(2) row counts
// 14 characters and a NUL, 30 bytes, all on one line without wrapping.
const InfLineCase kValueLines[] = {
    {"DefaultString",
     {L"", REG_SZ, Bytes(L"text")},
     L"HKCR,\"Brevon\",,0x00000000,\"text\"",
     L"@=\"text\""},
    {"EmptyString",
     {L"E", REG_SZ, Bytes(L"")},
     L"HKCR,\"Brevon\",\"E\",0x00000000,\"\"",
     L"\"E\"=\"\""},
    {"QuotesAndPercentSigns",
     {L"a\"b", REG_SZ, Bytes(L"say \"100%\"")},
     L"HKCR,\"Brevon\",\"a\"\"b\",0x00000000,\"say \"\"100%%\"\"\"",
     L"\"a\\\"b\"=\"say \\\"100%\\\"\""},
    {"TheDllsPathInAnyCase",
     {L"", REG_SZ, Bytes(L"c:\\driver store\\brevonui.DLL")},
     L"HKCR,\"Brevon\",,0x00000000,\"%13%\\BrevonUI.dll\"",
     L"@=\"c:\\\\driver store\\\\brevonui.DLL\""},
    {"TheDllsFolder",
     {L"HELPDIR", REG_SZ, Bytes(L"C:\\Driver Store")},
     L"HKCR,\"Brevon\",\"HELPDIR\",0x00000000,\"%13%\"",
     L"\"HELPDIR\"=\"C:\\\\Driver Store\""},
    {"AFolderThatOnlyStartsLikeIt",
     {L"", REG_SZ, Bytes(L"C:\\Driver Stores")},
     L"HKCR,\"Brevon\",,0x00000000,\"C:\\Driver Stores\"",
     L"@=\"C:\\\\Driver Stores\""},
    {"ExpandString",
     {L"X", REG_EXPAND_SZ, Bytes(L"%SystemRoot%\\a")},
     L"HKCR,\"Brevon\",\"X\",0x00020000,\"%%SystemRoot%%\\a\"",
     L"\"X\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,5c,00,"
     L"61,00,00,00"},
    {"MultiString",
     {L"M", REG_MULTI_SZ, Bytes(std::wstring(L"x\0y", 3), true)},
     L"HKCR,\"Brevon\",\"M\",0x00010000,\"x\",\"y\"",
     L"\"M\"=hex(7):78,00,00,00,79,00,00,00,00,00"},
    {"Dword",
     {L"D", REG_DWORD, Number(4294967295u)},
     L"HKCR,\"Brevon\",\"D\",0x00010001,4294967295",
     L"\"D\"=dword:ffffffff"},
    {"Binary",
     {L"B", REG_BINARY, {0x01, 0xff}},
     L"HKCR,\"Brevon\",\"B\",0x00000001,01,ff",
     L"\"B\"=hex:01,ff"},
    {"Qword",
     {L"Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
     L"HKCR,\"Brevon\",\"Q\",0x000B0001,01,00,00,00,00,00,00,00",
     L"\"Q\"=hex(b):01,00,00,00,00,00,00,00"},
};

// The suffix of each test's name comes from the row, so one row can be run by a filter on its
// name. googletest wants these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, CaptureValueLines, testing::ValuesIn(kValueLines),
                         [](const testing::TestParamInfo<InfLineCase>& info) {
                           return std::string(info.param.name);
                         });

// The driver store keeps the package's folders: the DLL staged in amd64\ is
// %13%\amd64\FILE.dll there, and its folder %13%\amd64.
TEST(CaptureText, APackagePathNamesTheDllAndItsFolderAsThePackageHoldsThem) {
  RegistryCapture capture = CaptureOf({L"", REG_SZ, Bytes(L"c:\\driver store\\brevonui.dll")});
  capture.roots[0].written.children[0].values.push_back(
      {L"HELPDIR", REG_SZ, Bytes(L"C:\\Driver Store")});
  // The package path replaces the default %13%\BrevonUI.dll, and its part before the last
  // backslash replaces the DLL's folder. Both lines are matched as one string, so their order and
  // the absence of anything between them are checked too.
  const std::wstring inf = FormatInfText(capture, false, L"%13%\\amd64\\BrevonUI.dll").text;
  EXPECT_TRUE(Contains(inf,
                       L"[BrevonUI.AddReg]\n"
                       L"HKCR,\"Brevon\",,0x00000000,\"%13%\\amd64\\BrevonUI.dll\"\n"
                       L"HKCR,\"Brevon\",\"HELPDIR\",0x00000000,\"%13%\\amd64\"\n"))
      << Narrow(inf);
}

// Covers how a tree becomes lines: which keys need a line of their own, the order of the groups,
// whole keys against single values in DelReg, and writes outside the expected places, which are
// printed only as comments.
TEST(CaptureText, KeysOnlyGroupsDelRegAndTheWritesOutside) {
  RegistryCapture capture;
  capture.dllPaths = {kDll};
  capture.dllName = L"BrevonUI.dll";
  CapturedRoot root;
  root.name = L"HKCR";
  const RegistryValue name = {L"", REG_SZ, Bytes(L"I")};
  // The children stand in the order CLSID, Interface, Typelib, Zeta, while the expected AddReg
  // lines run CLSID, Zeta, Typelib, Interface: the printer moves the last two groups to the end.
  // Programmable has neither values nor subkeys, so it gets the key-only flag 0x00000010; CLSID
  // and {C} get no line because creating Programmable creates them.
  root.written = Key(L"", {},
                     {Key(L"CLSID", {}, {Key(L"{C}", {}, {Key(L"Programmable", {})})}),
                      Key(L"Interface", {}, {Key(L"{I}", {name})}),
                      Key(L"Typelib", {}, {Key(L"{L}", {name})}), Key(L"Zeta", {name})});
  // The root and CLSID stay, so no line may delete them. {C} and Zeta do not stay and go with one
  // line each; the value in Zeta gets no line because it goes with its key. Kept stays and loses
  // only Gone, which gives the line with a value's name.
  root.removed = Key(L"", {}, {Key(L"CLSID", {}, {Key(L"{C}", {})}), Key(L"Zeta", {name})});
  root.removed.stays = true;
  root.removed.children[0].stays = true;
  RegistryNode keptValue = Key(L"Kept", {{L"Gone", REG_SZ, Bytes(L"x")}});
  keptValue.stays = true;
  root.removed.children.push_back(keptValue);
  capture.roots.push_back(root);
  // Such a write is listed with its note and then as the line it would have been, each behind a
  // semicolon, so that installing or importing the text does not make it. Both formats are checked
  // for this below.
  capture.outside.push_back(
      {L"Wow6432Node\\Interface\\{I}", Key(L"{I}", {name}), L"made by the capture; deleted again"});

  const std::wstring inf = FormatInfText(capture, true).text;
  const std::wstring expectedAddReg =
      L"[BrevonUI.AddReg]\n"
      L"HKCR,\"CLSID\\{C}\\Programmable\",,0x00000010\n"
      L"HKCR,\"Zeta\",,0x00000000,\"I\"\n"
      L"HKCR,\"Typelib\\{L}\",,0x00000000,\"I\"\n"
      L"HKCR,\"Interface\\{I}\",,0x00000000,\"I\"\n\n";
  EXPECT_TRUE(Contains(inf, expectedAddReg)) << Narrow(inf);
  const std::wstring expectedDelReg =
      L"[BrevonUI.DelReg]\n"
      L"HKCR,\"CLSID\\{C}\"\n"
      L"HKCR,\"Zeta\"\n"
      L"HKCR,\"Kept\",\"Gone\"\n";
  EXPECT_TRUE(Contains(inf, expectedDelReg)) << Narrow(inf);
  EXPECT_TRUE(
      Contains(inf,
               L";   HKCR\\Wow6432Node\\Interface\\{I}: made by the capture; deleted again\n"
               L";     HKCR,\"Wow6432Node\\Interface\\{I}\",,0x00000000,\"I\"\n"))
      << Narrow(inf);

  const std::wstring reg = FormatRegText(capture).text;
  // The heading is 36 characters and two line breaks follow, hence 38. Comparing a prefix makes
  // sure that nothing comes before it, since the importer recognises the file by its first line.
  EXPECT_EQ(reg.substr(0, 38), L"Windows Registry Editor Version 5.00\n\n");
  EXPECT_TRUE(Contains(
      reg,
      L"[HKEY_CLASSES_ROOT\\CLSID\\{C}\\Programmable]\n\n[HKEY_CLASSES_ROOT\\Zeta]\n@=\"I\"\n"))
      << Narrow(reg);
  EXPECT_TRUE(
      Contains(reg, L";     [HKEY_CLASSES_ROOT\\Wow6432Node\\Interface\\{I}]\n;     @=\"I\"\n"))
      << Narrow(reg);
}

TEST(CaptureText, AFailedUnregistrationLeavesNoDelRegLinesAndSaysWhy) {
  RegistryCapture capture = CaptureOf({L"", REG_SZ, Bytes(L"x")});
  // Without a successful unregistration there is no list of what it removes, so the section keeps
  // its heading and holds the reason as a comment instead of lines.
  capture.unregisterFailure = L"DllUnregisterServer failed (0x80004005)";
  EXPECT_TRUE(Contains(FormatInfText(capture, true).text,
                       L"[BrevonUI.DelReg]\n; none: DllUnregisterServer failed (0x80004005)\n"));
}

// No INF root names HKEY_CURRENT_CONFIG: each value and key written there
// (and, with DelReg lines, removed there) is refused by name; a .reg file
// carries them.
TEST(CaptureText, ARootNoInfNamesIsRefusedKeyByKey) {
  RegistryCapture capture = CaptureOf({L"", REG_SZ, Bytes(L"x")});
  capture.roots[0].name = L"HKCC";
  // A key without values has no value to name in a refusal, so it has to be refused as a key. With
  // the value in Brevon this makes the two refusals counted below.
  capture.roots[0].written.children.push_back(Key(L"Empty", {}));
  const CaptureText inf = FormatInfText(capture, false);
  EXPECT_FALSE(Contains(inf.text, L"HKCC,")) << Narrow(inf.text);
  ASSERT_EQ(inf.refusals.size(), 2u) << Narrow(inf.text);
  EXPECT_TRUE(Contains(inf.refusals[0],
                       L"HKEY_CURRENT_CONFIG\\Brevon, the default value: no INF root names "
                       L"HKEY_CURRENT_CONFIG"))
      << Narrow(inf.refusals[0]);
  EXPECT_TRUE(Contains(inf.refusals[1], L"HKEY_CURRENT_CONFIG\\Empty: no INF root names"))
      << Narrow(inf.refusals[1]);
  const CaptureText reg = FormatRegText(capture);
  EXPECT_TRUE(reg.refusals.empty());
  EXPECT_TRUE(Contains(reg.text, L"[HKEY_CURRENT_CONFIG\\Brevon]\n@=\"x\"\n"));

  // Emptying the written tree leaves the removed one as the only source of refusals. Nothing is
  // refused while DelReg lines are not asked for; once they are, the single refusal names the
  // value V, and its key is not refused a second time.
  capture.roots[0].written = Key(L"", {});
  capture.roots[0].removed = Key(L"", {}, {Key(L"Old", {{L"V", REG_SZ, Bytes(L"v")}})});
  EXPECT_TRUE(FormatInfText(capture, false).refusals.empty());
  const CaptureText delReg = FormatInfText(capture, true);
  ASSERT_EQ(delReg.refusals.size(), 1u) << Narrow(delReg.text);
  EXPECT_TRUE(
      Contains(delReg.refusals[0], L"HKEY_CURRENT_CONFIG\\Old, value \"V\": no INF root names"))
      << Narrow(delReg.refusals[0]);
}

// The text of a default value, and the INF field expected for it, outer quotes included, under
// each of the two package paths.
struct FolderCase {
  const char* name;
  const wchar_t* text;
  const wchar_t* quoted;    // with no package path
  const wchar_t* packaged;  // with the package path %13%\amd64\Values.dll
};

void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }

class CaptureRootFolder : public testing::TestWithParam<FolderCase> {};

// A DLL at a drive's root: its folder is C:\, and only a path that starts
// there is written relative to the package's folder.
TEST_P(CaptureRootFolder, OnlyPathsInTheDllsFolderBecomeThePackagesFolder) {
  const FolderCase& row = GetParam();
  RegistryCapture capture = CaptureOf({L"", REG_SZ, Bytes(row.text)});
  capture.dllPaths = {L"C:\\Values.dll"};
  capture.dllName = L"Values.dll";
  // The leading line break ties the match to the start of a line, and the one added after the
  // field ties it to the end, so a commented or longer line does not pass.
  const std::wstring line = L"\nHKCR,\"Brevon\",,0x00000000,";
  const std::wstring inf = FormatInfText(capture, false).text;
  EXPECT_TRUE(Contains(inf, line + row.quoted + L"\n")) << Narrow(inf);
  const std::wstring packaged = FormatInfText(capture, false, L"%13%\\amd64\\Values.dll").text;
  EXPECT_TRUE(Contains(packaged, line + row.packaged + L"\n")) << Narrow(packaged);
}

const FolderCase kRootFolderCases[] = {
    {"TheDll", L"c:\\VALUES.dll", L"\"%13%\\Values.dll\"", L"\"%13%\\amd64\\Values.dll\""},
    {"AFileInIt", L"C:\\x", L"\"%13%\\x\"", L"\"%13%\\amd64\\x\""},
    {"TheRootWithItsBackslash", L"C:\\", L"\"%13%\"", L"\"%13%\\amd64\""},
    {"TheDriveAlone", L"C:", L"\"%13%\"", L"\"%13%\\amd64\""},
    {"AfterAQuote", L"\"C:\\x\" /s", L"\"\"\"%13%\\x\"\" /s\"", L"\"\"\"%13%\\amd64\\x\"\" /s\""},
    {"TheDriveInsideAWord", L"ABC:", L"\"ABC:\"", L"\"ABC:\""},
    {"APathInsideAWord", L"XC:\\x", L"\"XC:\\x\"", L"\"XC:\\x\""},
    {"ADriveRelativePath", L"C:x", L"\"C:x\"", L"\"C:x\""},
    {"AnotherDrive", L"D:\\x", L"\"D:\\x\"", L"\"D:\\x\""},
};

INSTANTIATE_TEST_SUITE_P(Texts, CaptureRootFolder, testing::ValuesIn(kRootFolderCases),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                           return std::string(info.param.name);
                         });

// Takes the bytes as they are, with no terminator and any length, so that data can have an odd
// number of bytes.
std::vector<BYTE> Raw(const void* data, size_t bytes) {
  const auto* first = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(first, first + bytes);
}

// Like Bytes, but adds no NUL: the caller spells out each unit, terminators included, or leaves
// them out to make malformed data.
std::vector<BYTE> Units(const std::wstring& units) {
  return Raw(units.data(), units.size() * sizeof(wchar_t));
}

// A value, or a key's name (keyName), that a format cannot carry or can.
struct CarryCase {
  const char* name;
  RegistryValue value;
  const wchar_t* infRefusal;  // in the refusal of the INF text; null: printed
  const wchar_t* regRefusal;  // the same for the .reg text
  // This default doubles as a marker: the test takes any other name to mean that the fault lies in
  // the key's path, and then looks for the path in the refusal instead of the value's name.
  const wchar_t* keyName = L"Brevon";
};

void PrintTo(const CarryCase& row, std::ostream* out) { *out << row.name; }

class CaptureRefusals : public testing::TestWithParam<CarryCase> {};

// Runs both formatters on the same capture. For each format a row expects either no refusal at all
// or a first refusal that names the place and gives the reason.
TEST_P(CaptureRefusals, WhatAFormatCannotCarryIsRefusedWithKeyValueAndWhy) {
  const CarryCase& row = GetParam();
  RegistryCapture capture = CaptureOf(row.value);
  capture.roots[0].written.children[0].name = row.keyName;
  const CaptureText texts[] = {FormatInfText(capture, false), FormatRegText(capture)};
  const wchar_t* refusals[] = {row.infRefusal, row.regRefusal};
  // Index 0 is the INF text and index 1 the .reg text, in both arrays alike.
  for (int format = 0; format < 2; ++format) {
    SCOPED_TRACE(format == 0 ? "inf" : "reg");
    const std::vector<std::wstring>& refused = texts[format].refusals;
    if (!refusals[format]) {
      EXPECT_TRUE(refused.empty()) << Narrow(refused.empty() ? L"" : refused[0]);
      continue;
    }
    // Has to end the test on failure, because refused[0] is read below.
    ASSERT_FALSE(refused.empty()) << Narrow(texts[format].text);
    // The key's path or the value's name, with line breaks made visible.
    const bool isKeyFault = std::wstring(row.keyName) != L"Brevon";
    // Refusals show control characters as escapes, so the expected name gets the same treatment:
    // the name a, line break, b is looked for as a\nb with a visible backslash. The default value
    // has no name and is called by that phrase instead.
    std::wstring where;
    for (wchar_t unit : isKeyFault ? std::wstring(row.keyName) : row.value.name) {
      where += unit == L'\n'     ? std::wstring(L"\\n")
               : unit == L'\x1a' ? std::wstring(L"\\x1a")
                                 : std::wstring(1, unit);
    }
    if (!isKeyFault)
      where = row.value.name.empty() ? L"the default value" : L"value \"" + where + L"\"";
    EXPECT_TRUE(Contains(refused[0], where)) << Narrow(refused[0]);
    EXPECT_TRUE(Contains(refused[0], refusals[format])) << Narrow(refused[0]);
  }
}

// Limits come in pairs where possible: 511 characters pass and 512 do not. The length counts as
// written, so 510 letters and one quote, doubled to two, make 512 and fail. In LineOver4096, 1400
// bytes at two digits plus commas take 4199 characters. Types have the upper 16 bits of the flags,
// of which the top one may not be set, so 0x8000 and 0x10001 are refused. For a REG_DWORD 1 and 3
// bytes are refused but 5 pass; a REG_QWORD needs 8. Most rows have no .reg refusal, as that
// format carries more.
const CarryCase kCarryCases[] = {
    {"String511", {L"S", REG_SZ, Bytes(std::wstring(511, L'y'))}, nullptr, nullptr},
    {"String512", {L"S", REG_SZ, Bytes(std::wstring(512, L'y'))}, L"setupapi keeps 511", nullptr},
    {"QuotesCountInTheField",
     {L"S", REG_SZ, Bytes(std::wstring(510, L'y') + L"\"")},
     L"setupapi keeps 511",
     nullptr},
    {"LineOver4096",
     {L"B", REG_BINARY, std::vector<BYTE>(1400, 0xab)},
     L"INF lines hold at most 4096",
     nullptr},
    {"CrLfInAString", {L"S", REG_SZ, Bytes(L"one\r\ntwo")}, L"holds a line break", nullptr},
    {"NewLineInAName",
     {L"a\nb", REG_SZ, Bytes(L"x")},
     L"the value's name holds a line break",
     L"the value's name holds a line break"},
    {"NewLineInAKeyName",
     {L"V", REG_SZ, Bytes(L"x")},
     L"the key's path holds a line break",
     L"the key's path holds a line break",
     L"a\nb"},
    {"EmbeddedNul",
     {L"S", REG_SZ, Units(std::wstring(L"a\0b\0", 4))},
     L"a NUL before its end",
     nullptr},
    {"OddLength",
     {L"S", REG_SZ, Raw("abc", 3)},
     L"an odd number of bytes (3)",
     L"an odd number of bytes (3)"},
    {"ZeroLength", {L"S", REG_SZ, {}}, L"zero bytes long", L"zero bytes long"},
    {"NoTerminatingNul",
     {L"S", REG_SZ, Units(L"ab")},
     L"no terminating NUL",
     L"no terminating NUL"},
    {"OddExpandString",
     {L"X", REG_EXPAND_SZ, Raw("abc", 3)},
     L"a REG_EXPAND_SZ: its data is an odd number",
     L"a REG_EXPAND_SZ: its data is an odd number"},
    {"TypeOver16Bits", {L"T", 0x10001, {1}}, L"type 0x10001 does not fit", nullptr},
    {"TypeWithTheFlagsSignBit", {L"T", 0x8000, {1}}, L"type 0x8000 does not fit", nullptr},
    {"DefaultValueName",
     {L"", REG_SZ, Units(std::wstring(L"\0\0", 2))},
     L"a NUL before its end",
     nullptr},
    {"ListWithEmptyStrings",
     {L"M", REG_MULTI_SZ, Units(std::wstring(L"a\0\0b\0\0", 6))},
     nullptr,
     nullptr},
    {"ListWithoutItsEnd",
     {L"M", REG_MULTI_SZ, Units(std::wstring(L"a\0b", 3))},
     L"the two NULs that end a list",
     L"the two NULs that end a list"},
    {"NonAscii", {L"caf\u00e9", REG_SZ, Bytes(L"\u4e2d \U0001F50A")}, nullptr, nullptr},
    // setupapi reads an INF only up to a Ctrl-Z: every line after it is lost.
    {"CtrlZInAString",
     {L"S", REG_SZ,
      Bytes(L"a\x1a"
            L"b")},
     L"the string holds a Ctrl-Z",
     nullptr},
    {"CtrlZInAList",
     {L"M", REG_MULTI_SZ, Bytes(std::wstring(L"a\0\x1a", 3), true)},
     L"a string of the list holds a Ctrl-Z",
     nullptr},
    {"CtrlZInAName",
     {L"a\x1a"
      L"b",
      REG_SZ, Bytes(L"x")},
     L"the value's name holds a Ctrl-Z",
     nullptr},
    {"CtrlZInAKeyName",
     {L"V", REG_SZ, Bytes(L"x")},
     L"the key's path holds a Ctrl-Z",
     nullptr,
     L"a\x1a"
     L"b"},
    // Wine's setupapi makes a one-byte REG_DWORD a number of 4 bytes.
    {"Dword1", {L"D", REG_DWORD, {1}}, L"a REG_DWORD of 1 byte, fewer than 4", nullptr},
    {"Dword3", {L"D", REG_DWORD, {1, 2, 3}}, L"a REG_DWORD of 3 bytes, fewer than 4", nullptr},
    {"Dword5", {L"D", REG_DWORD, {1, 2, 3, 4, 5}}, nullptr, nullptr},
    {"Qword0", {L"Q", REG_QWORD, {}}, L"a REG_QWORD of 0 bytes, not 8", nullptr},
    {"Qword7", {L"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7}}, L"a REG_QWORD of 7 bytes, not 8", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Values, CaptureRefusals, testing::ValuesIn(kCarryCases),
                         [](const testing::TestParamInfo<CarryCase>& info) {
                           return std::string(info.param.name);
                         });

// The two encoders differ for plain text: INF text that is all ASCII keeps its bytes and bare line
// feeds, while .reg text is UTF-16 even then. UTF-16 output starts with the mark FF FE and turns
// each line feed into CR LF.
TEST(CaptureText, AsciiStaysAsciiAndAnythingElseIsUtf16WithItsMark) {
  EXPECT_EQ(EncodeInfText(L"HKCR,\"a\"\n"), "HKCR,\"a\"\n");
  // The length is given because the literal holds zero bytes and would otherwise end at the first:
  // two bytes of mark and three units of two bytes make 8.
  EXPECT_EQ(EncodeInfText(L"\u00e9\n"), std::string("\xFF\xFE\xE9\x00\r\x00\n\x00", 8));
  // The literal is split after \xFE because a is a hex digit and would be read as part of the
  // escape. The Ctrl-Z rows above split theirs before b for the same reason.
  EXPECT_EQ(EncodeRegText(L"a\n"), std::string("\xFF\xFE"
                                               "a\x00\r\x00\n\x00",
                                               8));
}

// The DelReg lines of keys that go whole, of values that go from keys that
// stay (also at the root) and the refusal of a default value alone.
TEST(CaptureText, DelRegDeletesValuesAsValuesAndOnlyWhenAsked) {
  RegistryCapture capture = CaptureOf({L"", REG_SZ, Bytes(L"x")});
  capture.roots[0].name = L"HKCU";
  capture.roots[0].written.values.push_back({L"AtRoot", REG_SZ, Bytes(L"r")});
  RegistryNode removed = Key(L"", {{L"AtRoot", REG_SZ, Bytes(L"r")}},
                             {Key(L"Keep", {{L"Gone", REG_SZ, Bytes(L"x")}}), Key(L"Whole", {})});
  // Only the root and Keep stay, so AtRoot and Gone are deleted as values and Whole as a key. Were
  // the root not marked, the tree would say that the root itself had gone.
  removed.stays = true;
  removed.children[0].stays = true;
  capture.roots[0].removed = removed;
  const CaptureText withDelReg = FormatInfText(capture, true);
  EXPECT_TRUE(withDelReg.refusals.empty());
  EXPECT_TRUE(
      Contains(withDelReg.text,
               L"[BrevonUI.DelReg]\nHKCU,,\"AtRoot\"\nHKCU,\"Keep\",\"Gone\"\nHKCU,\"Whole\"\n"))
      << Narrow(withDelReg.text);
  // Without the option the section is left out altogether, and the text names the command that
  // would print it.
  const CaptureText without = FormatInfText(capture, false);
  EXPECT_FALSE(Contains(without.text, L"DelReg]")) << Narrow(without.text);
  EXPECT_TRUE(Contains(without.text, L"regscript capture --delreg")) << Narrow(without.text);

  // With its name empty, the value would need a line with only a root and a key, which is the form
  // that deletes the whole key, as for Whole above. Keep has to stay, so the value is refused
  // instead, and only when DelReg lines are asked for.
  capture.roots[0].removed.children[0].values[0].name.clear();
  const CaptureText defaultOnly = FormatInfText(capture, true);
  ASSERT_EQ(defaultOnly.refusals.size(), 1u);
  EXPECT_TRUE(Contains(defaultOnly.refusals[0], L"HKCU\\Keep, the default value: "))
      << Narrow(defaultOnly.refusals[0]);
  EXPECT_TRUE(FormatInfText(capture, false).refusals.empty());
}

// Every value that capture prints, below one key of HKEY_CURRENT_USER:
// awkward ones that the formats still carry, and each type.
std::vector<RegistryValue> PrintedValues() {
  // Both round trips assert that nothing is refused, so a value may join this list only if both
  // formats carry it; what only .reg text carries is added in that format's own test. Several
  // entries sit just inside a limit: 511 characters, type 0x7FFF, and 1000 bytes of binary, which
  // take 2999 characters of a line. The zero-length entries check that empty data keeps its type.
  // The non-ASCII ones also force the INF text into UTF-16.
  return {
      {L"", REG_SZ, Bytes(L"default")},
      {L"Empty", REG_SZ, Bytes(L"")},
      {L"Quotes \"and\" 100%", REG_SZ, Bytes(L"say \"100%\"; a,b \\ \t tab  ")},
      {L"Longest", REG_SZ, Bytes(std::wstring(511, L'y'))},
      {L"Non-ASCII caf\u00e9", REG_SZ, Bytes(L"\u4e2d\u6587 \U0001F50A \u00fc")},
      {L"Expand", REG_EXPAND_SZ, Bytes(L"%SystemRoot%\\x")},
      {L"List", REG_MULTI_SZ, Bytes(std::wstring(L"x\0y z", 5), true)},
      {L"EmptyList", REG_MULTI_SZ, Units(std::wstring(1, L'\0'))},
      {L"ListWithEmpty", REG_MULTI_SZ, Units(std::wstring(L"a\0\0b\0\0", 6))},
      {L"Dword", REG_DWORD, Number(0x80000001u)},
      {L"EmptyDword", REG_DWORD, {}},
      {L"LongDword", REG_DWORD, {1, 2, 3, 4, 5}},
      {L"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {L"Binary", REG_BINARY, std::vector<BYTE>(1000, 0x5a)},
      {L"EmptyBinary", REG_BINARY, {}},
      {L"None", REG_NONE, {1, 2}},
      {L"EmptyNone", REG_NONE, {}},
      {L"Type5", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 9}},
      {L"Type0x100", 0x100, {7}},
      {L"Type0x7FFF", 0x7FFF, {7}},
  };
}

// Takes the expected tree on the left and the one read back on the right. Values and subkeys are
// looked up by exact name, so their order does not matter. The name of the topmost node is not
// compared, and difference is set only when the result is false.
bool IsSameData(const RegistryNode& left, const RegistryNode& right, std::string& difference) {
  for (const RegistryValue& value : left.values) {
    const RegistryValue* found = nullptr;
    for (const RegistryValue& other : right.values) {
      if (other.name == value.name) found = &other;
    }
    if (!found || found->type != value.type || found->data != value.data) {
      difference = "value \"" + Narrow(value.name) + "\" of " + Narrow(left.name) +
                   (found ? " came back as type " + std::to_string(found->type) + ", " +
                                std::to_string(found->data.size()) + " bytes"
                          : " did not come back");
      return false;
    }
  }
  // Everything on the left has a value of the same name on the right by now, so a differing count
  // of values means something extra came back. Subkeys are counted here before they are matched by
  // name below.
  if (left.values.size() != right.values.size() || left.children.size() != right.children.size()) {
    difference = "key " + Narrow(left.name) + " came back with other values or keys";
    return false;
  }
  for (const RegistryNode& child : left.children) {
    const RegistryNode* found = nullptr;
    for (const RegistryNode& other : right.children) {
      if (other.name == child.name) found = &other;
    }
    if (!found) {
      difference = "key " + Narrow(child.name) + " did not come back";
      return false;
    }
    if (!IsSameData(child, *found, difference)) return false;
  }
  return true;
}

// Wraps the printed values in one key with two subkeys: one without values, which has to come back
// although no value creates it, and one whose name mixes a non-ASCII letter, a percent sign and
// quotes, so that the escaping of key paths is tested as well.
RegistryCapture RoundTripCapture() {
  RegistryCapture capture;
  capture.dllPaths = {kDll};
  capture.dllName = L"BrevonUI.dll";
  CapturedRoot root;
  root.name = L"HKCU";
  root.written =
      Key(L"", {},
          {Key(L"RoundTrip", PrintedValues(),
               {Key(L"Key only", {}), Key(L"K\u00e9y %1 \"q\"", {{L"", REG_SZ, Bytes(L"v")}})})});
  capture.roots.push_back(root);
  return capture;
}

// Installs the INF text's section with setupapi into HKEY_CURRENT_USER, which
// stands for a scratch key here.
void InstallInf(const ScratchFolder& folder, const std::string& sections, const wchar_t* directive,
                const char* section) {
  // Each call writes the same file name, so a second install in one folder replaces the first
  // file.
  const std::wstring path = folder.path() + L"\\capture.inf";
  const bool isUtf16 = sections.compare(0, 2, "\xFF\xFE") == 0;
  // The captured text holds only sections. Setupapi needs a signature, and an install section
  // whose directive points at the section to run, so both are put in front.
  std::string head = std::string("[Version]\nSignature = \"$Windows NT$\"\n\n[Install]\n") +
                     Narrow(directive) + " = " + section + "\n\n";
  std::string file = head;
  if (isUtf16) {
    file = "\xFF\xFE";
    // Brings the head into the encoding of the rest: a zero byte after each ASCII char makes it
    // UTF-16 with the low byte first, and each line feed gets a CR before it. The mark is written
    // once at the start, so the one at the head of the sections is dropped.
    for (char unit : head) {
      if (unit == '\n') file += std::string("\r\0", 2);
      file += std::string(1, unit) + '\0';
    }
    file += sections.substr(2);
  } else {
    file += sections;
  }
  // Binary mode keeps the runtime from adding a CR byte before each line feed byte, which would
  // shift every UTF-16 unit after it. The stream is a temporary, so the file is closed by the end
  // of this statement, before setupapi opens it.
  std::ofstream(path.c_str(), std::ios::binary) << file;
  UINT errorLine = 0;
  HINF inf = SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE) << "line " << errorLine;
  // Only the registry lines of the section are carried out. EXPECT is used here rather than ASSERT
  // so that a failure still reaches the call that closes the INF.
  EXPECT_TRUE(SetupInstallFromInfSectionW(nullptr, inf, L"Install", SPINST_REGISTRY, nullptr,
                                          nullptr, 0, nullptr, nullptr, nullptr, nullptr))
      << GetLastError();
  SetupCloseInfFile(inf);
}

TEST(CaptureRoundTrip, EveryValueAnInfPrintsComesBackByteForByteFromSetupapi) {
  const RegistryCapture capture = RoundTripCapture();
  const CaptureText text = FormatInfText(capture, false);
  // The message is evaluated only when the assertion fails, so refusals[0] is not touched while
  // the list is empty.
  ASSERT_TRUE(text.refusals.empty()) << Narrow(text.refusals[0]);
  const std::string bytes = EncodeInfText(text.text);
  ASSERT_EQ(bytes.compare(0, 2, "\xFF\xFE"), 0) << "non-ASCII text is UTF-16";
  ScratchFolder folder;
  // Has to exist before InstallInf runs and until the tree has been read, because the install
  // writes to HKEY_CURRENT_USER by name.
  ScratchRegistryRoot user(HKEY_CURRENT_USER);
  // An ASSERT inside a helper only leaves the helper; this wrapper ends the test as well, so a
  // tree that was not installed is not compared.
  ASSERT_NO_FATAL_FAILURE(InstallInf(folder, bytes, L"AddReg", "BrevonUI.AddReg"));
  RegistryNode installed = ReadRegistryTree(user.key());
  std::string difference;
  EXPECT_TRUE(IsSameData(capture.roots[0].written, installed, difference)) << difference;
}

// Made in the real HKEY_CURRENT_USER below a scratch key of the tests (reg
// import runs in a process of its own), and deleted again.
TEST(CaptureRoundTrip, EveryValueARegFilePrintsComesBackByteForByteFromRegImport) {
  RegistryCapture capture = RoundTripCapture();
  CScratchKey scratch(kTestsScratchParent);
  ASSERT_EQ(scratch.Create(), ERROR_SUCCESS);
  RegistryNode& top = capture.roots[0].written.children[0];
  // These four are values that INF text refuses and .reg text carries: a NUL inside a string, a
  // type with the top flag bit, a line break, and a type wider than 16 bits.
  top.values.push_back({L"Nul inside", REG_SZ, Units(std::wstring(L"a\0b\0", 4))});
  top.values.push_back({L"Type0x8000", 0x8000, {7}});
  top.values.push_back({L"CrLf", REG_SZ, Bytes(L"one\r\ntwo")});
  top.values.push_back({L"Type0x10001", 0x10001, {1}});
  // Puts the scratch key's path where the key's name was, so that the import writes below the
  // scratch key. This has to happen before the text is formatted.
  top.name = scratch.path();
  const CaptureText text = FormatRegText(capture);
  ASSERT_TRUE(text.refusals.empty()) << Narrow(text.refusals[0]);
  ScratchFolder folder;
  const std::wstring path = folder.path() + L"\\capture.reg";
  std::ofstream(path.c_str(), std::ios::binary) << EncodeRegText(text.text);
  const ProcessRun imported = RunProgram(L"reg.exe", {L"import", path});
  ASSERT_EQ(imported.exitCode, 0u) << imported.err;
  RegistryNode installed = ReadRegistryTree(scratch.get());
  installed.name = top.name;
  std::string difference;
  EXPECT_TRUE(IsSameData(top, installed, difference)) << difference;
}

// Installed over keys that were there before, the DelReg lines take away what
// the DLL's unregistration took and leave the rest.
TEST(CaptureRoundTrip, DelRegLinesDeleteOnlyWhatUnregistrationRemoved) {
  RegistryCapture capture;
  capture.dllPaths = {kDll};
  capture.dllName = L"BrevonUI.dll";
  CapturedRoot root;
  root.name = L"HKCU";
  const RegistryValue gone = {L"Gone", REG_SZ, Bytes(L"g")};
  root.written =
      Key(L"", {{L"AtRoot", REG_SZ, Bytes(L"r")}},
          {Key(L"Software", {},
               {Key(L"Keep", {gone, {L"Stays", REG_SZ, Bytes(L"s")}}), Key(L"Whole", {gone})})});
  // Stays is not removed, so it is missing from this tree, and Keep must outlive the deletion
  // because of it. Whole loses its only value and is not marked as staying, so it goes as a key.
  root.removed = Key(L"", {{L"AtRoot", REG_SZ, Bytes(L"r")}},
                     {Key(L"Software", {}, {Key(L"Keep", {gone}), Key(L"Whole", {gone})})});
  root.removed.stays = root.removed.children[0].stays = root.removed.children[0].children[0].stays =
      true;
  capture.roots.push_back(root);
  const CaptureText text = FormatInfText(capture, true);
  ASSERT_TRUE(text.refusals.empty()) << Narrow(text.refusals[0]);

  ScratchFolder folder;
  ScratchRegistryRoot user(HKEY_CURRENT_USER);
  // A neighbour that the capture knows nothing about, put there first: it would vanish if a DelReg
  // line named Software itself. The 4 bytes are the letter and its NUL.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Other", L"Mine", REG_SZ, L"m", 4),
            ERROR_SUCCESS);
  // Two separate installs, so that the deletions run on keys that the additions have already made.
  ASSERT_NO_FATAL_FAILURE(
      InstallInf(folder, EncodeInfText(text.text), L"AddReg", "BrevonUI.AddReg"));
  ASSERT_NO_FATAL_FAILURE(
      InstallInf(folder, EncodeInfText(text.text), L"DelReg", "BrevonUI.DelReg"));
  const RegistryNode left = ReadRegistryTree(user.key());
  // AtRoot, Gone and Whole are absent here, and the comparison also counts values and keys, so a
  // leftover fails the test just as a missing Other would.
  const RegistryNode expected = Key(L"", {},
                                    {Key(L"Software", {},
                                         {Key(L"Keep", {{L"Stays", REG_SZ, Bytes(L"s")}}),
                                          Key(L"Other", {{L"Mine", REG_SZ, Bytes(L"m")}})})});
  std::string difference;
  EXPECT_TRUE(IsSameData(expected, left, difference)) << difference << "\n" << Narrow(text.text);
}

// One options object serves all the calls. The refused command lines come last, so nothing after
// them relies on what a failed parse leaves in it.
TEST(CaptureOptions, ReadsTheFormatAndRefusesTheRest) {
  RegscriptOptions options;
  std::wstring error;
  ASSERT_TRUE(ParseRegscriptOptions({L"capture", L"a.dll"}, options, error));
  EXPECT_EQ(options.command, RegscriptCommand::Capture);
  EXPECT_EQ(options.format, CaptureFormat::Inf);
  ASSERT_TRUE(ParseRegscriptOptions({L"capture", L"--format", L"reg", L"a.dll"}, options, error));
  EXPECT_EQ(options.format, CaptureFormat::Reg);
  ASSERT_TRUE(ParseRegscriptOptions({L"capture", L"--format", L"inf", L"a.dll"}, options, error));
  EXPECT_EQ(options.format, CaptureFormat::Inf);
  EXPECT_FALSE(options.isDelReg);
  // The timeout is 60 seconds when none is given. The accepted range ends at 86400, tried next,
  // while 0, 86401 and 1.5 are among the refused values below.
  EXPECT_EQ(options.timeoutSeconds, 60u);
  ASSERT_TRUE(ParseRegscriptOptions(
      {L"capture", L"--delreg", L"--output", L"o.inf", L"--timeout", L"86400", L"a.dll"}, options,
      error));
  EXPECT_TRUE(options.isDelReg);
  EXPECT_EQ(options.outputFile, L"o.inf");
  EXPECT_EQ(options.timeoutSeconds, 86400u);
  EXPECT_EQ(options.packagePath, L"");
  ASSERT_TRUE(ParseRegscriptOptions(
      {L"capture", L"--package-path", L"%13%\\arm64\\BrevonUI.dll", L"a.dll"}, options, error));
  EXPECT_EQ(options.packagePath, L"%13%\\arm64\\BrevonUI.dll");
  // Where an option lacks its value, as in --timeout a.dll, it takes the DLL's name for it, and
  // the line fails either way. A package path must end in a file name, close its %13% and hold no
  // quote or Ctrl-Z, and it does not go with the .reg format. Options of other commands are
  // refused, as is --delreg for show. Each refusal must also point to the help.
  for (const std::vector<std::wstring>& refused : std::vector<std::vector<std::wstring>>{
           {L"capture"},
           {L"capture", L"a.dll", L"b.dll"},
           {L"capture", L"--format", L"xml", L"a.dll"},
           {L"capture", L"a.dll", L"--format"},
           {L"capture", L"--set", L"A=1", L"a.dll"},
           {L"capture", L"--unregister", L"a.dll"},
           {L"capture", L"--output", L"a.dll"},
           {L"capture", L"--timeout", L"0", L"a.dll"},
           {L"capture", L"--timeout", L"86401", L"a.dll"},
           {L"capture", L"--timeout", L"1.5", L"a.dll"},
           {L"capture", L"--timeout", L"a.dll"},
           {L"capture", L"--package-path", L"a.dll"},
           {L"capture", L"--package-path", L"%13%\\", L"a.dll"},
           {L"capture", L"--package-path", L"%13\\a.dll", L"a.dll"},
           {L"capture", L"--package-path", L"%13%\\\"a.dll", L"a.dll"},
           {L"capture", L"--package-path", L"%13%\\a\x1a.dll", L"a.dll"},
           {L"capture", L"--format", L"reg", L"--package-path", L"%13%\\a.dll", L"a.dll"},
           {L"show", L"--delreg", L"a.rgs"}}) {
    EXPECT_FALSE(ParseRegscriptOptions(refused, options, error)) << refused.size();
    EXPECT_NE(error.find(L"--help'"), std::wstring::npos) << Narrow(error);
  }
  // The prefix up to the bracket is 26 characters long.
  EXPECT_EQ(RegscriptUsage(RegscriptCommand::Capture).substr(0, 26), L"usage: regscript capture [");
}

// The tool itself: capture runs the DLL in a child process of regscript.exe.
TEST(CaptureCommand, ADllThatCannotBeLoadedFailsWithItsReason) {
  const ProcessRun run = RunProgram(BuiltToolPath(L"regscript.exe"),
                                    {L"capture", L"Z:\\no\\such\\folder\\missing.dll"});
  // A failed load has to show in the exit code and leave standard output empty, so that a
  // redirected capture does not look like a result. The reason goes to standard error with its
  // code; 0x8007007E wraps Windows error 126, module not found.
  EXPECT_EQ(run.exitCode, static_cast<DWORD>(kExitUnclean));
  EXPECT_TRUE(run.out.empty());
  EXPECT_TRUE(Contains(run.err, "missing.dll: cannot load the DLL: ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "(0x8007007E)")) << run.err;
}
}  // namespace
