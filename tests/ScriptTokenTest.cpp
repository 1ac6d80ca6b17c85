// The script tokenizer, its lookups, and how the grammar reads tokens and
// value texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "registrar/ApplyScript.h"
#include "registrar/RegObject.h"
#include "registrar/ScriptParser.h"
#include "support/AllocationSweep.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"

namespace {

// Every token of text, then "!" followed by the failure that ended the
// reading ("!" alone for DISP_E_EXCEPTION, the only failure ReadToken has).
std::vector<std::wstring> ReadAllTokens(const std::wstring& text) {
  // The parser reads the caller's characters in place, so text has to outlive it.
  CScriptParser parser(text.c_str(), nullptr);
  std::vector<std::wstring> tokens;
  // Static, so all calls share one buffer. Each token is copied into the vector before the next
  // read overwrites it.
  static TokenBuffer token;
  for (;;) {
    const HRESULT result = parser.ReadToken(token);
    // Running out of text is reported as a failure too, so this is the loop's only exit and each
    // expected list ends in "!".
    if (FAILED(result)) {
      tokens.push_back(result == DISP_E_EXCEPTION ? L"!" : L"!other");
      return tokens;
    }
    tokens.push_back(token);
  }
}

// The brackets keep empty tokens visible: an empty quoted token followed by the end gives "[][!]",
// the end alone "[!]".
std::string Describe(const std::vector<std::wstring>& tokens) {
  std::string text;
  for (const std::wstring& token : tokens) text += "[" + Narrow(token) + "]";
  return text;
}

TEST(ReadToken, SplitsTextIntoPlainAndQuotedTokens) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> tokens;
  };
  // An apostrophe opens a quoted token only at the token's start; inside a plain one it is an
  // ordinary character. In '''' the first opens, the middle two give one apostrophe and the last
  // closes. In 'a'b the second apostrophe closes, so b is a new token without a blank between
  // them. In 'a'' the last two form a doubled pair, so the token never closes and the read fails.
  const Case cases[] = {
      {L"", {L"!"}},
      {L" \t\r\n ", {L"!"}},
      {L"abc  def\tghi\r\njkl", {L"abc", L"def", L"ghi", L"jkl", L"!"}},
      {L"\v\f x\vy", {L"\v\f", L"x\vy", L"!"}},  // only four characters are blanks
      {L"x{ {y} a=b", {L"x{", L"{y}", L"a=b", L"!"}},
      {L"a'b c'", {L"a'b", L"c'", L"!"}},
      {L"'it''s'", {L"it's", L"!"}},
      {L"''", {L"", L"!"}},
      {L"''''", {L"'", L"!"}},
      {L"'a'b", {L"a", L"b", L"!"}},
      {L"'a b {=}'x", {L"a b {=}", L"x", L"!"}},
      {L"'unclosed", {L"!"}},
      {L"x 'a''", {L"x", L"!"}},
      {L"'", {L"!"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(ReadAllTokens(c.text)), Describe(c.tokens)) << Narrow(c.text);
  }
}

TEST(ReadToken, HoldsAtMost4094Units) {
  const std::wstring fits(4094, L'a');
  const std::wstring tooLong(4095, L'a');
  struct Case {
    std::wstring text;
    std::vector<std::wstring> tokens;
  };
  // The limit counts units after unescaping: 2046 + 1 + 2047 = 4094 fits, although 4095 characters
  // stand between the quotes. The first row also checks that reading goes on normally behind a
  // full token.
  const Case cases[] = {
      {fits + L" x", {fits, L"x", L"!"}},
      {L"'" + fits + L"'", {fits, L"!"}},
      {L"'" + std::wstring(2046, L'a') + L"''" + std::wstring(2047, L'b') + L"'",
       {std::wstring(2046, L'a') + L"'" + std::wstring(2047, L'b'), L"!"}},
      {tooLong, {L"!"}},
      {L"'" + tooLong + L"'", {L"!"}},
  };
  for (const Case& c : cases) {
    // Only the size is printed, since the texts run to thousands of characters.
    EXPECT_EQ(ReadAllTokens(c.text), c.tokens) << c.text.size();
  }
}

TEST(SkipValueClause, ReadsLetterTextAndNextTokenOnlyAfterAnEqualsSign) {
  struct Case {
    std::wstring first;  // the current token
    std::wstring rest;   // the text behind it
    HRESULT result;
    std::wstring token;  // the current token afterwards
  };
  // In the first row the call reads s, then the quoted text, then leaves "next" as the current
  // token. Only the first character of the current token decides, so "=x" starts a clause as well.
  // A clause with nothing behind it fails, because the token after it must exist; in a script that
  // is at least a closing brace.
  const Case cases[] = {
      {L"=", L" s 'a b' next", S_OK, L"next"},
      {L"=x", L" q anything next", S_OK, L"next"},  // the letter is not looked at
      {L"name", L" = s v next", S_OK, L"name"},
      {L"=", L" s 'v'", DISP_E_EXCEPTION, L""},
      {L"=", L" s", DISP_E_EXCEPTION, L""},
      {L"=", L"", DISP_E_EXCEPTION, L""},
  };
  for (const Case& c : cases) {
    CScriptParser parser(c.rest.c_str(), nullptr);
    TokenBuffer token;
    // Seeds the buffer as if the parser had just read this token; the parser itself starts behind
    // it.
    wcscpy(token, c.first.c_str());
    EXPECT_EQ(parser.SkipValueClause(token), c.result) << Narrow(c.first + c.rest);
    // What the buffer holds after a failure is left open.
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(std::wstring(token), c.token) << Narrow(c.first + c.rest);
    }
    if (c.first[0] != L'=') {
      // Compares addresses, not text: without an equals sign not one character may be consumed.
      EXPECT_EQ(parser.Cursor(), c.rest.c_str());
    }
  }
}

TEST(ScriptLookups, RootKeyNamesInAnyCase) {
  struct Case {
    const wchar_t* name;
    HKEY root;
  };
  // The whole name has to match, so a longer name such as HKCR2 and a cut-off one such as
  // HKEY_CLASSES both give null, as does the empty string.
  const Case cases[] = {
      {L"HKCR", HKEY_CLASSES_ROOT},
      {L"hkcr", HKEY_CLASSES_ROOT},
      {L"HKCU", HKEY_CURRENT_USER},
      {L"HKLM", HKEY_LOCAL_MACHINE},
      {L"hKu", HKEY_USERS},
      {L"HKPD", HKEY_PERFORMANCE_DATA},
      {L"HKDD", HKEY_DYN_DATA},
      {L"HKCC", HKEY_CURRENT_CONFIG},
      {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {L"HKEY_Classes_Root", HKEY_CLASSES_ROOT},
      {L"hkey_current_user", HKEY_CURRENT_USER},
      {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {L"HKEY_USERS", HKEY_USERS},
      {L"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
      {L"HKEY_DYN_DATA", HKEY_DYN_DATA},
      {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
      {L"", nullptr},
      {L"HK", nullptr},
      {L"HKCR2", nullptr},
      {L"HKEY_CLASSES", nullptr},
      {L"{", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(RootKeyFromName(c.name), c.root) << Narrow(c.name);
}

TEST(ScriptLookups, TypeLettersAndHexDigits) {
  struct LetterCase {
    const wchar_t* letter;
    ValueKind kind;
  };
  const LetterCase letters[] = {
      {L"S", ValueKind::String},     {L"s", ValueKind::String}, {L"M", ValueKind::StringList},
      {L"m", ValueKind::StringList}, {L"D", ValueKind::Number}, {L"d", ValueKind::Number},
      {L"B", ValueKind::Bytes},      {L"b", ValueKind::Bytes},  {L"", ValueKind::None},
      {L"SS", ValueKind::None},      {L"x", ValueKind::None},   {L"=", ValueKind::None},
  };
  for (const LetterCase& c : letters) {
    EXPECT_EQ(ValueKindFromLetter(c.letter), c.kind) << Narrow(c.letter);
  }

  const std::wstring digits = L"0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << static_cast<char>(digits[i]);
  }
  for (wchar_t other : std::wstring(L"gGzZ /:@`\\-\x00e9")) {
    EXPECT_EQ(HexDigitValue(other), 0) << static_cast<int>(other);
  }
}

class ScriptGrammar : public ::testing::Test {
 protected:
  // Gives %Nothing% an empty replacement, so that a script can become empty by expansion alone.
  ScriptGrammar() { m_registrar.AppendReplacement(L"Nothing", L""); }

  HRESULT Register(const std::wstring& script) {
    // Applies the text directly, without the resource loading and the 8-bit conversion in front of
    // it.
    return ApplyScript(m_registrar, script.c_str(), TRUE);
  }
  HRESULT Unregister(const std::wstring& script) {
    return ApplyScript(m_registrar, script.c_str(), FALSE);
  }
  std::string Tree() { return DescribeRegistryTree(m_scratch.key()); }

  ScratchRegistryRoot m_scratch;
  CRegObject m_registrar;
};

TEST_F(ScriptGrammar, ReadsKeysValuesAndBlocks) {
  struct Case {
    const char* name;
    std::wstring script;
    HRESULT result;
    const char* tree;
  };
  // The tokenizer strips quotes, so the grammar cannot tell '}x' from }x. That row therefore
  // closes the HKCR block, then reads A where a root name is due and fails. Closing goes by the
  // first character, which is why }} ends one block only. An opening brace is judged by its first
  // character after a root name, but after a key name it must stand alone, or it names the next
  // key. 'v''al' becomes v'al, which is not the keyword, and so makes a key.
  const Case cases[] = {
      {"empty text", L"", S_OK, ""},
      {"empty after expansion", L"%Nothing%", S_OK, ""},
      {"blanks only", L" \r\n\t ", DISP_E_EXCEPTION, ""},
      {"class id with default value and block",
       L"HKCR { NoRemove CLSID { {11111111-2222-3333-4444-555555555555} = s 'Brevon Page' "
       L"{ InprocServer32 = s 'C:\\x.dll' { val ThreadingModel = s 'Apartment' } } } }",
       S_OK,
       "CLSID\n"
       "CLSID\\{11111111-2222-3333-4444-555555555555}\n"
       "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32\n"
       "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32|@=S:C:\\x.dll\n"
       "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32|ThreadingModel=S:Apartment\n"
       "CLSID\\{11111111-2222-3333-4444-555555555555}|@=S:Brevon Page\n"},
      {"val VAL 'Val' are the keyword",
       L"HKCR { K { val a = s 1 VAL b = s 2 'Val' c = s 3 'v''al' = s 4 } }", S_OK,
       "K\nK\\v'al\nK\\v'al|@=S:4\nK|a=S:1\nK|b=S:2\nK|c=S:3\n"},
      {"value name with blanks and backslashes", L"HKCR { K { val 'a b\\c' = s x } }", S_OK,
       "K\nK|a b\\c=S:x\n"},
      {"key named Delete behind NoRemove and ForceRemove",
       L"HKCR { ForceRemove Delete { A } NoRemove Delete = s x }", S_OK,
       "Delete\nDelete\\A\nDelete|@=S:x\n"},
      {"{x after a root name opens the block", L"HKCR {x A }", S_OK, "A\n"},
      {"{x after a key name is the next key", L"HKCR { A {x }", S_OK, "A\n{x\n"},
      {"}} and }x close a block", L"HKCR { A { B }} }x HKCR { C }", S_OK, "A\nA\\B\nC\n"},
      {"a quoted token ends at its apostrophe", L"HKCR { 'A'= s 'v'{ 'B'} }", S_OK,
       "A\nA\\B\nA|@=S:v\n"},
      {"a quoted opening brace names a key", L"HKCR { '{' = s x }", S_OK, "{\n{|@=S:x\n"},
      {"a quoted closing brace still ends the block", L"HKCR { '}x' A }", DISP_E_EXCEPTION, ""},
      {"root names in any case", L"hkcr { A } HKEY_Classes_Root { B }", S_OK, "A\nB\n"},
      {"value text after blanks", L"HKCR { A = s\r\n\t 'v' }", S_OK, "A\nA|@=S:v\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Register(c.script), c.result) << c.name;
    EXPECT_EQ(Tree(), c.tree) << c.name;
    // With a null subkey this deletes everything below the scratch key but keeps the key itself,
    // so the next case starts from an empty tree.
    RegDeleteTreeW(m_scratch.key(), nullptr);
  }
}

TEST_F(ScriptGrammar, ValueTextsByTypeLetter) {
  const std::wstring longText(4094, L's');
  struct Case {
    std::wstring value;  // letter and text
    HRESULT result;
    std::string stored;  // the value's picture, empty when nothing is left
  };
  const Case cases[] = {
      {L"s 'a b'", S_OK, "S:a b"},
      {L"S ''", S_OK, "S:"},
      {L"s " + longText, S_OK, "S:" + Narrow(longText)},
      {L"b 0aFf", S_OK, "B:0aff"},
      {L"B zz", S_OK, "B:00"},
      {L"b ''", S_OK, "B:"},
      {L"b 1g2", E_FAIL, ""},
      {L"b abc", E_FAIL, ""},
      {L"b " + std::wstring(600, L'f'), S_OK, "B:" + std::string(600, 'f')},
      {L"m a\\0b", S_OK, "M:a\\0b\\0\\0"},
      {L"M a\\0\\0b", S_OK, "M:a\\0\\0"},
      {L"m a\\\\0b", S_OK, "M:a\\\\0b\\0\\0"},
      {L"m 'a\\tb\\'", S_OK, "M:a\\tb\\\\0\\0"},
      {L"m ab\\0", S_OK, "M:ab\\0\\0"},
      {L"m ''", S_OK, "M:\\0"},
      {L"m " + std::wstring(300, L'm'), S_OK, "M:" + std::string(300, 'm') + "\\0\\0"},
      {L"d 12", S_OK, "D:12"},
      {L"D 4294967295", S_OK, "D:4294967295"},
      {L"d &H10", S_OK, "D:16"},
      {L"d abc", DISP_E_TYPEMISMATCH, ""},
      {L"d 4294967296", DISP_E_OVERFLOW, ""},
      {L"d -1", DISP_E_OVERFLOW, ""},
      {L"x 1", DISP_E_EXCEPTION, ""},
      {L"'' 1", DISP_E_EXCEPTION, ""},
      {L"ss 1", DISP_E_EXCEPTION, ""},
  };
  for (const Case& c : cases) {
    const std::wstring script = L"HKCR { NoRemove K { val v = " + c.value + L" } }";
    EXPECT_EQ(Register(script), c.result) << Narrow(c.value).substr(0, 40);
    const std::string expected = c.stored.empty() ? "" : "K\nK|v=" + c.stored + "\n";
    const std::string tree = Tree();
    // A failed write is undone; NoRemove keeps K itself.
    EXPECT_EQ(tree, c.stored.empty() ? "K\n" : expected) << Narrow(c.value).substr(0, 40);
    // Unregistering refuses what registering refuses, and deletes nothing then.
    EXPECT_EQ(Unregister(script), c.result) << Narrow(c.value).substr(0, 40);
    EXPECT_EQ(Tree(), "K\n");
  }
}

TEST_F(ScriptGrammar, ValueBufferAllocationFailures) {
  struct Case {
    std::wstring value;
    HRESULT result;
  };
  const Case cases[] = {
      {L"b " + std::wstring(514, L'a'), E_FAIL},                                 // 257 bytes
      {L"m " + std::wstring(127, L'a'), HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY)},  // 129 units
  };
  // Small requests fail: the value buffers, not the walk's own state.
  const AllocationSweep::FailureRule smallHeapBlocks = FailEvery(AllocationPoint::EngineHeap, 4096);
  for (const Case& c : cases) {
    AllocationSweep sweep(0);
    sweep.FailWhen(smallHeapBlocks);
    const std::wstring script = L"HKCR { val v = " + c.value + L" }";
    EXPECT_EQ(sweep.Run([&] { return Register(script); }), c.result);
    EXPECT_EQ(Tree(), "");
  }
  AllocationSweep sweep(0);
  sweep.FailWhen(smallHeapBlocks);
  // Inline sizes: 256 bytes, 128 units.
  const std::wstring inlineValues = L"HKCR { val b = b " + std::wstring(512, L'a') +
                                    L" val m = m " + std::wstring(126, L'a') + L" }";
  EXPECT_EQ(sweep.Run([&] { return Register(inlineValues); }), S_OK);
  EXPECT_EQ(Tree(),
            "|b=B:" + std::string(512, 'a') + "\n|m=M:" + std::string(126, 'a') + "\\0\\0\n");
}

}  // namespace
