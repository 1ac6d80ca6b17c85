// regscript capture's text: INF AddReg and DelReg lines and .reg text made
// from a capture held in memory, and the capture command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "CaptureText.h"
#include "Regscript.h"
#include "RegscriptOptions.h"

namespace {
// Checks the INF and .reg text that FormatInfText and FormatRegText make from a RegistryCapture
// built by hand, so nothing has to be registered for it. Helpers encode values as registry bytes
// and nest them into nodes. The parameterised cases put one value under one key and search both
// texts for the expected line, while the plain tests cover grouping, deletions, outside writes, a
// failed unregistration and a root INF cannot name. The last two tests take the command line:
// parsing into RegscriptOptions, and a run of RunRegscript whose output is collected in strings.
constexpr wchar_t kDll[] = L"C:\\Driver Store\\BrevonUI.dll";

// Encodes text as the registry stores it: UTF-16 units with the closing null counted in, and a
// second null to end a list. With isList, x, null, y becomes five units, x 0 y 0 0, which are the
// ten bytes the MultiString row expects.
std::vector<BYTE> Bytes(const std::wstring& text, bool isList = false) {
  std::wstring units = text + L'\0';
  if (isList) units += L'\0';
  const auto* first = reinterpret_cast<const BYTE*>(units.data());
  return std::vector<BYTE>(first, first + units.size() * sizeof(wchar_t));
}

// Copies the number in memory order, low byte first on Windows, which is how a REG_DWORD is
// stored.
std::vector<BYTE> Number(DWORD number) {
  const auto* first = reinterpret_cast<const BYTE*>(&number);
  return std::vector<BYTE>(first, first + sizeof(number));
}

// The stays mark keeps its default here; a test that needs it sets it on the finished node.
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
  // The unnamed node is the root itself and adds nothing to the path, so the key prints as
  // "Brevon" with no leading backslash.
  root.written = Key(L"", {}, {Key(L"Brevon", {value})});
  capture.roots.push_back(root);
  return capture;
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// Cuts each unit to one char, so it suits ASCII text. Its results go into failure messages and are
// not compared.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The name also ends up in the test's name, where GoogleTest accepts letters, digits and
// underscores and wants each to be different.
struct InfLineCase {
  const char* name;
  RegistryValue value;
  const wchar_t* line;  // the AddReg line
  const wchar_t* regLine;  // the value's line of the .reg text
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const InfLineCase& row, std::ostream* out) { *out << row.name; }

class CaptureValueLines : public testing::TestWithParam<InfLineCase> {};

TEST_P(CaptureValueLines, EachTypeGetsItsFlagsAndSyntax) {
  const InfLineCase& row = GetParam();
  const RegistryCapture capture = CaptureOf(row.value);
  const std::wstring inf = FormatInfText(capture);
  // The heading and the closing line break belong to the search, so the line must come straight
  // after the heading and must end where the row ends.
  EXPECT_TRUE(Contains(inf, std::wstring(L"[BrevonUI.AddReg]\n") + row.line + L"\n")) << Narrow(inf);
  const std::wstring reg = FormatRegText(capture);
  EXPECT_TRUE(Contains(reg, std::wstring(L"[HKEY_CLASSES_ROOT\\Brevon]\n") + row.regLine + L"\n")) << Narrow(reg);
}

// The two syntaxes escape differently. INF doubles quotes and percent signs, so 100% becomes
// 100%%; .reg puts a backslash before quotes and backslashes and leaves percent signs alone. The
// DLL's path and folder turn into %13% in INF whatever their case, but C:\Driver Stores stays as
// it is because the match must end at a folder boundary; .reg keeps the path as captured. A
// default value is an empty field in INF and @ in .reg. Types without a .reg form of their own are
// written as hex bytes, low byte first.
const InfLineCase kValueLines[] = {
    {"DefaultString", {L"", REG_SZ, Bytes(L"text")}, L"HKCR,\"Brevon\",,0x00000000,\"text\"", L"@=\"text\""},
    {"EmptyString", {L"E", REG_SZ, Bytes(L"")}, L"HKCR,\"Brevon\",\"E\",0x00000000,\"\"", L"\"E\"=\"\""},
    {"QuotesAndPercentSigns", {L"a\"b", REG_SZ, Bytes(L"say \"100%\"")},
     L"HKCR,\"Brevon\",\"a\"\"b\",0x00000000,\"say \"\"100%%\"\"\"", L"\"a\\\"b\"=\"say \\\"100%\\\"\""},
    {"TheDllsPathInAnyCase", {L"", REG_SZ, Bytes(L"c:\\driver store\\brevonui.DLL")},
     L"HKCR,\"Brevon\",,0x00000000,\"%13%\\BrevonUI.dll\"", L"@=\"c:\\\\driver store\\\\brevonui.DLL\""},
    {"TheDllsFolder", {L"HELPDIR", REG_SZ, Bytes(L"C:\\Driver Store")},
     L"HKCR,\"Brevon\",\"HELPDIR\",0x00000000,\"%13%\"", L"\"HELPDIR\"=\"C:\\\\Driver Store\""},
    {"AFolderThatOnlyStartsLikeIt", {L"", REG_SZ, Bytes(L"C:\\Driver Stores")},
     L"HKCR,\"Brevon\",,0x00000000,\"C:\\Driver Stores\"", L"@=\"C:\\\\Driver Stores\""},
    {"ExpandString", {L"X", REG_EXPAND_SZ, Bytes(L"%SystemRoot%\\a")},
     L"HKCR,\"Brevon\",\"X\",0x00020000,\"%%SystemRoot%%\\a\"",
     L"\"X\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,5c,00,61,00,00,00"},
    {"MultiString", {L"M", REG_MULTI_SZ, Bytes(std::wstring(L"x\0y", 3), true)},
     L"HKCR,\"Brevon\",\"M\",0x00010000,\"x\",\"y\"", L"\"M\"=hex(7):78,00,00,00,79,00,00,00,00,00"},
    {"Dword", {L"D", REG_DWORD, Number(4294967295u)}, L"HKCR,\"Brevon\",\"D\",0x00010001,4294967295",
     L"\"D\"=dword:ffffffff"},
    {"Binary", {L"B", REG_BINARY, {0x01, 0xff}}, L"HKCR,\"Brevon\",\"B\",0x00000001,01,ff", L"\"B\"=hex:01,ff"},
    {"Qword", {L"Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
     L"HKCR,\"Brevon\",\"Q\",0x000B0001,01,00,00,00,00,00,00,00", L"\"Q\"=hex(11):01,00,00,00,00,00,00,00"},
};

INSTANTIATE_TEST_SUITE_P(Types, CaptureValueLines, testing::ValuesIn(kValueLines),
                         [](const testing::TestParamInfo<InfLineCase>& info) { return std::string(info.param.name); });

TEST(CaptureText, KeysOnlyGroupsDelRegAndTheWritesOutside) {
  RegistryCapture capture;
  capture.dllPaths = {kDll};
  capture.dllName = L"BrevonUI.dll";
  CapturedRoot root;
  root.name = L"HKCR";
  const RegistryValue name = {L"", REG_SZ, Bytes(L"I")};
  // The lines do not come out in this order: Typelib and Interface move behind the other keys,
  // Typelib first. Programmable has neither values nor children and needs a line of its own to
  // exist, while CLSID and {C} come into being through the path below them.
  root.written = Key(L"", {}, {Key(L"CLSID", {}, {Key(L"{C}", {}, {Key(L"Programmable", {})})}),
                               Key(L"Interface", {}, {Key(L"{I}", {name})}), Key(L"Typelib", {}, {Key(L"{L}", {name})}),
                               Key(L"Zeta", {name})});
  // One DelReg line names the topmost key that goes. Zeta's value gets no line, since it
  // disappears with its key.
  root.removed = Key(L"", {}, {Key(L"CLSID", {}, {Key(L"{C}", {})}), Key(L"Zeta", {name})});
  // A key that stays gets no delete line itself; the search goes on beneath it. Here that holds
  // for the root and CLSID, so the first line is for CLSID\{C}.
  root.removed.stays = true;
  root.removed.children[0].stays = true;
  RegistryNode keptValue = Key(L"Kept", {{L"Gone", REG_SZ, Bytes(L"x")}});
  // The key stays but its value goes, so the line carries the value's name as well.
  keptValue.stays = true;
  root.removed.children.push_back(keptValue);
  capture.roots.push_back(root);
  capture.outside.push_back({L"Wow6432Node\\Interface\\{I}", Key(L"{I}", {name}), L"made by the capture; deleted again"});

  const std::wstring inf = FormatInfText(capture);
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
  // Writes outside the capture's own set appear behind semicolons with their reason, so both
  // formats show them as comments and do not apply them.
  EXPECT_TRUE(Contains(inf, L";   HKCR\\Wow6432Node\\Interface\\{I}: made by the capture; deleted again\n"
                            L";     HKCR,\"Wow6432Node\\Interface\\{I}\",,0x00000000,\"I\"\n"))
      << Narrow(inf);

  const std::wstring reg = FormatRegText(capture);
  // The header has 36 characters, and two line breaks make 38.
  EXPECT_EQ(reg.substr(0, 38), L"Windows Registry Editor Version 5.00\n\n");
  EXPECT_TRUE(Contains(reg, L"[HKEY_CLASSES_ROOT\\CLSID\\{C}\\Programmable]\n\n[HKEY_CLASSES_ROOT\\Zeta]\n@=\"I\"\n"))
      << Narrow(reg);
  EXPECT_TRUE(Contains(reg, L";     [HKEY_CLASSES_ROOT\\Wow6432Node\\Interface\\{I}]\n;     @=\"I\"\n")) << Narrow(reg);
}

TEST(CaptureText, AFailedUnregistrationLeavesNoDelRegLinesAndSaysWhy) {
  RegistryCapture capture = CaptureOf({L"", REG_SZ, Bytes(L"x")});
  // The reason takes the place of the delete lines, directly under the heading.
  capture.unregisterFailure = L"DllUnregisterServer failed (0x80004005)";
  EXPECT_TRUE(Contains(FormatInfText(capture), L"[BrevonUI.DelReg]\n; none: DllUnregisterServer failed (0x80004005)\n"));
}

TEST(CaptureText, ARootNoInfNamesIsSaidSo) {
  RegistryCapture capture = CaptureOf({L"", REG_SZ, Bytes(L"x")});
  // INF has no short name for this root, so its lines are replaced by a note; .reg spells roots
  // out and can still write the key.
  capture.roots[0].name = L"HKCC";
  const std::wstring inf = FormatInfText(capture);
  EXPECT_FALSE(Contains(inf, L"HKCC,")) << Narrow(inf);
  EXPECT_TRUE(Contains(inf, L"; HKEY_CURRENT_CONFIG: no INF root names it\n")) << Narrow(inf);
  EXPECT_TRUE(Contains(FormatRegText(capture), L"[HKEY_CURRENT_CONFIG\\Brevon]\n@=\"x\"\n"));
}

TEST(CaptureOptions, ReadsTheFormatAndRefusesTheRest) {
  RegscriptOptions options;
  std::wstring error;
  ASSERT_TRUE(ParseRegscriptOptions({L"capture", L"a.dll"}, options, error));
  EXPECT_EQ(options.command, RegscriptCommand::Capture);
  EXPECT_FALSE(options.isRegFormat);
  ASSERT_TRUE(ParseRegscriptOptions({L"capture", L"--format", L"reg", L"a.dll"}, options, error));
  EXPECT_TRUE(options.isRegFormat);
  // The same options object is used again, so this shows that inf overwrites the true left by the
  // parse before it.
  ASSERT_TRUE(ParseRegscriptOptions({L"capture", L"--format", L"inf", L"a.dll"}, options, error));
  EXPECT_FALSE(options.isRegFormat);
  // Refused are no DLL, two DLLs, an unknown format, --format without a value, and two options
  // that capture does not take.
  for (const std::vector<std::wstring>& refused :
       std::vector<std::vector<std::wstring>>{{L"capture"},
                                              {L"capture", L"a.dll", L"b.dll"},
                                              {L"capture", L"--format", L"xml", L"a.dll"},
                                              {L"capture", L"a.dll", L"--format"},
                                              {L"capture", L"--set", L"A=1", L"a.dll"},
                                              {L"capture", L"--unregister", L"a.dll"}}) {
    EXPECT_FALSE(ParseRegscriptOptions(refused, options, error)) << refused.size();
    EXPECT_NE(error.find(L"'regscript capture --help'"), std::wstring::npos) << Narrow(error);
  }
  EXPECT_EQ(RegscriptUsage(RegscriptCommand::Capture).substr(0, 26), L"usage: regscript capture [");
}

// Appends what the command writes, keeping the two streams apart so a test can require one of them
// to be empty.
class CapturedOutput final : public CRegscriptOutput {
 public:
  void WriteOut(const std::wstring& text) override { out += text; }
  void WriteError(const std::wstring& text) override { err += text; }
  std::wstring out, err;
};

TEST(CaptureCommand, ADllThatCannotBeLoadedFailsWithItsReason) {
  CapturedOutput output;
  EXPECT_EQ(RunRegscript({L"capture", L"Z:\\no\\such\\folder\\missing.dll"}, output), kExitUnclean);
  EXPECT_TRUE(output.out.empty());
  EXPECT_TRUE(Contains(output.err, L"missing.dll: cannot load the DLL: ")) << Narrow(output.err);
  // This is Win32 error 126, module not found, as an HRESULT: 126 is 0x7E.
  EXPECT_TRUE(Contains(output.err, L"(0x8007007E)")) << Narrow(output.err);
}
}  // namespace
