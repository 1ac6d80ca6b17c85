/*
 * Builds a random script from the top down: Generate writes the root blocks, AppendBody fills each
 * block with entries and calls itself for nested ones, and the small helpers supply blanks, names
 * and value clauses. The choices all draw on m_random, so adding, dropping or moving a draw
 * changes what a seed gives. Half of the scripts then go through the mutator, seeded from the same
 * engine, so a result need not keep to the grammar.
 */
#include "tools/scriptmodel/ScriptGenerator.h"

#include <cwctype>

#include "tools/scriptmodel/ScriptMutator.h"

namespace {
constexpr int kMaxDepth = 4;
// Edited scripts stay short: a generated one has a few hundred units.
constexpr size_t kMaxEditedUnits = 8192;
}  // namespace

std::wstring ScriptGenerator::Generate() {
  static const wchar_t* const roots[] = {
      L"HKCR", L"hkcr", L"HKEY_CLASSES_ROOT", L"HKLM", L"HKEY_Local_Machine", L"HKU",
      L"HKCC", L"hkdd"};
  std::wstring script = Blank();
  const int blocks = 1 + Pick(3);
  for (int i = 0; i < blocks; ++i) {
    script += PickOf(roots) + Blank() + L"{";
    AppendBody(script, 1);
    script += Blank() + L"}" + Blank();
  }
  if (Chance(50)) ScriptMutator(m_random(), kMaxEditedUnits).Mutate(script, script);
  return script;
}

// From 0 to count - 1, as the distribution includes both its bounds; count must be at least 1.
int ScriptGenerator::Pick(int count) {
  return std::uniform_int_distribution<int>(0, count - 1)(m_random);
}

bool ScriptGenerator::Chance(int percent) { return Pick(100) < percent; }

// Tokens end only at blanks, so a brace or an equals sign needs one on either side to be read as
// itself.
std::wstring ScriptGenerator::Blank() {
  static const wchar_t* const blanks[] = {L" ", L" ", L" ", L"\r\n\t", L"\t", L"  \n"};
  return PickOf(blanks);
}

// A keyword in any letter case, sometimes quoted.
std::wstring ScriptGenerator::Keyword(const wchar_t* word) {
  std::wstring text = word;
  for (wchar_t& c : text) {
    if (Chance(30))
      c = static_cast<wchar_t>(std::iswupper(c) ? std::towlower(c) : std::towupper(c));
  }
  return Chance(10) ? L"'" + text + L"'" : text;
}

std::wstring ScriptGenerator::KeyName() {
  static const wchar_t* const names[] = {
      L"A",       L"a",         L"Bee",     L"Sub",   L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
      L"CLSID",   L"Interface", L"AppID",   L"x.y",   L"'with blank'",
      L"'it''s'", L"'{'",       L"%APPID%", L"Key%%", L"'='"};
  return PickOf(names);
}

std::wstring ScriptGenerator::ValueText(wchar_t letter) {
  // No empty texts: an empty value text reads as the token after it.
  static const wchar_t* const strings[] = {L"plain",      L"'two words'", L"'it''s'",
                                           L"'%MODULE%'", L"%APPID%",     L"'{braces} = too'"};
  // Numbers whose four bytes all differ, too, so that a writer that puts any
  // byte in another's place writes another number.
  static const wchar_t* const numbers[] = {L"0",         L"42",         L"4294967295", L"&H1F",
                                           L"305419896", L"&H12345678", L"&HA1B2C3D4"};
  // The digits come in pairs, as the model refuses an odd number of them with E_FAIL.
  static const wchar_t* const bytes[] = {L"0aff", L"00112233445566778899"};
  // The last list has an empty string in its middle, where the stored list ends: only x is kept.
  static const wchar_t* const lists[] = {L"'a\\0b'", L"one", L"'x\\0\\0y'"};
  switch (letter) {
    case L'D':
      return PickOf(numbers);
    case L'B':
      return PickOf(bytes);
    case L'M':
      return PickOf(lists);
    default:
      return PickOf(strings);
  }
}

std::wstring ScriptGenerator::ValueClause() {
  static const wchar_t letters[] = {L'S', L'S', L'D', L'B', L'M'};
  const wchar_t letter = letters[Pick(5)];
  const wchar_t written = Chance(50) ? letter : static_cast<wchar_t>(std::towlower(letter));
  return Blank() + L"=" + Blank() + std::wstring(1, written) + Blank() + ValueText(letter);
}

void ScriptGenerator::AppendBody(std::wstring& script, int depth) {
  static const wchar_t* const valueNames[] = {L"v", L"V", L"'name with blank'", L"'a\\b'",
                                              L"ThreadingModel"};
  // Deeper blocks get fewer entries: 0 to 4 at depth 1, but 0 or 1 at depth 4.
  const int entries = Pick(kMaxDepth + 2 - depth);
  for (int i = 0; i < entries; ++i) {
    script += Blank();
    const int kind = Pick(8);
    if (kind < 5) {  // key entry
      // Of ten draws, 0 to 4 give no prefix, 5 and 6 ForceRemove, 7 NoRemove, and 8 and 9 both, in
      // the order the grammar wants.
      const int prefix = Pick(10);
      if (prefix >= 5 && prefix != 7) script += Keyword(L"ForceRemove") + Blank();
      if (prefix >= 7) script += Keyword(L"NoRemove") + Blank();
      script += KeyName();
      if (Chance(35)) script += ValueClause();
      if (depth < kMaxDepth && Chance(45)) {
        script += Blank() + L"{";
        AppendBody(script, depth + 1);
        script += Blank() + L"}";
      }
    } else if (kind < 7) {  // value entry
      if (Chance(25)) script += Keyword(L"NoRemove") + Blank();
      script += Keyword(L"Val") + Blank() + PickOf(valueNames) + ValueClause();
    } else {  // Delete entry
      script += Keyword(L"Delete") + Blank() + KeyName();
      // The grammar reads over a value clause after Delete, but refuses a block there, so none is
      // written.
      if (Chance(25)) script += ValueClause();
    }
  }
}
