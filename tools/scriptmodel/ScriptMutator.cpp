/*
 * Turns a registry script into a slightly or badly broken variant of itself, mixing raw character
 * edits with edits that respect tokens and braces. Mutate stacks a few edits, each drawn by
 * MutateOnce, and then enforces the limits on the result. The edits find their places through
 * SplitTokens and the Pick helpers, and take new text from the tables, DictionaryToken, LongToken
 * and Nesting, or from a second script. Random choices share one generator, so adding, dropping or
 * reordering a draw changes what a given seed yields. Single edits may exceed the size limit or
 * leave a NUL; only the end of Mutate repairs that.
 */
#include "tools/scriptmodel/ScriptMutator.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace {

// Only these four units separate tokens here. A vertical tab, form feed or no-break space counts
// as part of a token, which ChangeBlanks uses to glue neighbours together.
bool IsBlank(wchar_t unit) {
  return unit == L' ' || unit == L'\t' || unit == L'\r' || unit == L'\n';
}

// Tokens of the language and texts around its edge cases.
const wchar_t* const kTokens[] = {
    // structure
    L"{",
    L"}",
    L"{x",
    L"}}",
    L"}x",
    L"{ }",
    L"=",
    L"=s",
    L"'",
    L"''",
    L"''''",
    L"'{'",
    L"'}'",
    L"'='",
    L"'a b'",
    L"'it''s'",
    L"\\",
    L"\\0",
    L"a\\b",
    L"'a\\b'",
    // keywords in their spellings
    L"ForceRemove",
    L"forceremove",
    L"FORCEREMOVE",
    L"'ForceRemove'",
    L"NoRemove",
    L"noremove",
    L"'NoRemove'",
    L"Delete",
    L"DELETE",
    L"'Delete'",
    L"Val",
    L"val",
    L"VAL",
    L"'Val'",
    // roots
    L"HKCR",
    L"HKCU",
    L"HKLM",
    L"HKU",
    L"HKPD",
    L"HKDD",
    L"HKCC",
    L"hkcr",
    L"HKEY_CLASSES_ROOT",
    L"HKEY_CURRENT_USER",
    L"HKEY_LOCAL_MACHINE",
    L"HKEY_USERS",
    L"HKEY_PERFORMANCE_DATA",
    L"HKEY_DYN_DATA",
    L"HKEY_CURRENT_CONFIG",
    L"HKEY_Classes_Root",
    // type letters and value clauses
    L"s",
    L"S",
    L"d",
    L"D",
    L"b",
    L"B",
    L"m",
    L"M",
    L"q",
    L"= s 'text'",
    L"= s ''",
    L"= s x",
    L"= d 0",
    L"= d 42",
    L"= d 4294967295",
    L"= d 4294967296",
    L"= d &HFFFFFFFF",
    L"= d &H1F",
    L"= d -1",
    L"= d 0x10",
    L"= d 1e3",
    L"= d 1.5",
    L"= d ''",
    L"= b 0aff",
    L"= b abc",
    L"= b ''",
    L"= b zz",
    L"= b 00112233445566778899aabbccddeeff",
    L"= m 'a\\0b'",
    L"= m '\\0'",
    L"= m 'x\\0\\0y'",
    L"= m a\\\\0b",
    L"= m ''",
    L"= q 1",
    L"= S",
    L"= D",
    L"val v = s x",
    L"val 'a\\b' = d 1",
    L"NoRemove val v = s x",
    // references
    L"%MODULE%",
    L"%Module_Raw%",
    L"%APPID%",
    L"%appid%",
    L"%%",
    L"%",
    L"%Unknown%",
    L"%MODULE",
    L"'%MODULE%'",
    L"%%APPID%%",
    L"%xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx%",
    L"%xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx%",
    // names
    L"CLSID",
    L"AppID",
    L"Interface",
    L"TypeLib",
    L"Software",
    L"Component Categories",
    L"'Component Categories'",
    L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}",
    L"InprocServer32",
    L"ThreadingModel",
    L"Programmable",
    L"A",
    L"B",
    L"a",
};

// Surrogate halves stand here without a partner, so a mutated script need not be valid UTF-16.
const wchar_t kSpecialUnits[] = {
    L'{',   L'}',   L'=',   L'\'',  L'\\',  L'%',   L' ',   L'\t',  L'\r',  L'\n',
    L'0',   L's',   L'd',   L'b',   L'm',   L'\v',  L'\f',  0x00A0, 0x0085, 0x3000,
    0x0301, 0xFEFF, 0xFFFF, 0xD800, 0xDC00, 0xD83D, 0x00E9, 0x0130, 0x212A, 0x01C5,
};

}  // namespace

// Each further edit has a 45 percent chance, so about 55 percent of calls make one edit and about
// 25 percent make two, up to eight.
void ScriptMutator::Mutate(std::wstring& script, const std::wstring& other) {
  // One edit most often, sometimes a stack of them.
  int edits = 1;
  while (edits < 8 && Chance(45)) ++edits;
  // Each edit works on the result of the one before, so token ranges have to be computed anew
  // inside each edit.
  for (int i = 0; i < edits; ++i) MutateOnce(script, other);
  // FlipUnit can produce a NUL: a space is 0x20, and flipping bit 5 leaves 0. Code that takes the
  // script as a C string would stop reading there.
  script.erase(std::remove(script.begin(), script.end(), L'\0'), script.end());
  // The cut comes last because the edits don't watch the total size. It may fall inside a token, a
  // block or a surrogate pair.
  if (script.size() > m_maxUnits) script.resize(m_maxUnits);
}

void ScriptMutator::MutateOnce(std::wstring& script, const std::wstring& other) {
  // Token insertion holds two of the sixteen slots and is twice as likely as the others. The
  // default is reached only by 15, so a new case needs a larger count or it takes the slot of the
  // long tokens.
  switch (Pick(16)) {
    case 0:
      return FlipUnit(script);
    case 1:
      return InsertUnits(script);
    case 2:
    case 3:
      return InsertToken(script);
    case 4:
      return ReplaceToken(script);
    case 5:
      return EraseRange(script);
    case 6:
      return DuplicateRange(script);
    case 7:
      return SpliceTokens(script, other);
    case 8:
      return DuplicateBlock(script);
    case 9:
      return WrapInBlocks(script);
    case 10:
      return ChangeCase(script);
    case 11:
      return Crossover(script, other);
    case 12:
      return RepeatChunk(script);
    case 13:
      return ChangeBlanks(script);
    case 14:
      return SwapTokens(script);
    default: {
      const size_t at = PickTokenBoundary(script);
      script.insert(at, Blank() + LongToken() + Blank());
      return;
    }
  }
}

// Ranges are half-open and never empty: "A { B" gives [0,1), [2,3) and [4,5). They are offsets
// into the script as it was, so an edit makes those behind it stale.
std::vector<ScriptMutator::Range> ScriptMutator::SplitTokens(const std::wstring& script) {
  std::vector<Range> tokens;
  size_t at = 0;
  while (at < script.size()) {
    while (at < script.size() && IsBlank(script[at])) ++at;
    // Trailing blanks end the script without a token; going on would add an empty range.
    if (at == script.size()) break;
    const size_t begin = at;
    while (at < script.size() && !IsBlank(script[at])) ++at;
    tokens.push_back({begin, at});
  }
  return tokens;
}

// The extra position is the end of the script, so text can also be appended, and an empty script
// gives 0.
size_t ScriptMutator::PickPosition(const std::wstring& script) { return Pick(script.size() + 1); }

size_t ScriptMutator::PickTokenBoundary(const std::wstring& script) {
  const std::vector<Range> tokens = SplitTokens(script);
  // A script that is empty or all blanks has no token to stand beside, so new text goes to its
  // end.
  if (tokens.empty()) return script.size();
  const Range& token = tokens[Pick(tokens.size())];
  return Chance(50) ? token.begin : token.end;
}

std::wstring ScriptMutator::Blank() {
  // A plain space is listed three times to make it more likely. The empty string lets inserted
  // text merge with the token next to it.
  static const wchar_t* const blanks[] = {L" ", L" ", L" ", L"", L"\r\n", L"\t", L"\n\t\t"};
  return blanks[Pick(std::size(blanks))];
}

wchar_t ScriptMutator::SpecialUnit() {
  // Adding 1 keeps the unit in 1 to 0xFFFF, so a NUL is never drawn here.
  if (Chance(10)) return static_cast<wchar_t>(1 + Pick(0xFFFF));
  return kSpecialUnits[Pick(std::size(kSpecialUnits))];
}

// Names that stand for something other than a key after a keyword: nothing,
// blanks, braces, keywords, protected names, paths.
const wchar_t* const kEdgeNames[] = {L"''",    L"' '",    L"'{'",      L"'}'",    L"{",
                                     L"}",     L"Val",    L"NoRemove", L"Delete", L"ForceRemove",
                                     L"CLSID", L"'a\\b'", L"'%%'",     L"'='"};
const wchar_t* const kEntryKeywords[] = {L"ForceRemove", L"Delete", L"NoRemove",
                                         L"ForceRemove NoRemove", L"Delete NoRemove"};

std::wstring ScriptMutator::DictionaryToken() {
  // The chances apply one after the other: 5 percent nesting, then 15 percent of the rest, which
  // leaves about 81 percent for the plain table.
  if (Chance(5)) return Nesting();
  if (Chance(15)) {
    // An entry keyword with an edge-case name, sometimes with a block.
    std::wstring entry = std::wstring(kEntryKeywords[Pick(std::size(kEntryKeywords))]) + L" " +
                         kEdgeNames[Pick(std::size(kEdgeNames))];
    if (Chance(30)) entry += L" { A }";
    return entry;
  }
  return kTokens[Pick(std::size(kTokens))];
}

// Tokens around the limits: key names of the registry (255), the key name
// copy (259), the token buffer (4,094 units), plain or quoted, with doubled
// apostrophes or a surrogate pair at the edge.
std::wstring ScriptMutator::LongToken() {
  static const size_t lengths[] = {31, 32, 254, 255, 256, 259, 260, 261, 4093, 4094, 4095, 4096};
  // The extra 0 to 2 units reach lengths between and just past the listed ones. No length is below
  // 31, which the surrogate case relies on when it indexes the last two units.
  const size_t length = lengths[Pick(std::size(lengths))] + (Chance(20) ? Pick(3) : 0);
  const wchar_t fill = Chance(70) ? L'k' : static_cast<wchar_t>(L'a' + Pick(26));
  std::wstring body(length, fill);
  switch (Pick(6)) {
    case 0:
      // The quotes come on top of the length, so a body of 255 units takes 257 units of script.
      return L"'" + body + L"'";
    case 1: {
      // Doubled apostrophes count once in the token, twice in the text.
      std::wstring quoted = L"'";
      // Indexes 3, 10, 17 and so on are doubled. A length of 31 has four of them, which makes 35
      // units of text, or 37 with the outer quotes.
      for (size_t i = 0; i < length; ++i) quoted += (i % 7 == 3) ? L"''" : std::wstring(1, fill);
      return quoted + L"'";
    }
    case 2:
      // The pair replaces the last two units and keeps the length, so a limit one unit short of it
      // falls between the halves.
      body[body.size() - 1] = 0xDE00;
      body[body.size() - 2] = 0xD83D;
      return body;
    case 3:
      // The name is capped at 40 units, so only the lengths near 32 survive unchanged and the
      // larger ones all become 40.
      return L"%" + body.substr(0, std::min<size_t>(length, 40)) + L"%";
    default:
      return body;
  }
}

std::wstring ScriptMutator::Nesting() {
  static const size_t depths[] = {2, 3, 8, 16, 17, 33, 100, 255, 256, 510, 511, 512, 513, 600};
  const size_t depth = depths[Pick(std::size(depths))];
  // Equal names repeat N at each level; otherwise the level number is added. Depth 2 then gives
  // "N0 { N1 { } } ".
  const bool sameName = Chance(50);
  std::wstring text;
  for (size_t i = 0; i < depth; ++i) {
    text += sameName ? L"N" : L"N" + std::to_wstring(i);
    text += Chance(3) ? L" = s v {" : L" {";
    text += L' ';
  }
  // Each level opened exactly one brace, with or without a value, so the same count closes them
  // all.
  for (size_t i = 0; i < depth; ++i) text += L"} ";
  return text;
}

void ScriptMutator::FlipUnit(std::wstring& script) {
  if (script.empty()) return;
  wchar_t& unit = script[Pick(script.size())];
  // Mostly one of the low seven bits flips, which keeps an ASCII unit within ASCII, as when 'A'
  // becomes 'a' through bit 5. Otherwise any of the sixteen bits may change.
  const int bit = Chance(90) ? static_cast<int>(Pick(7)) : static_cast<int>(Pick(16));
  unit = static_cast<wchar_t>(unit ^ (1u << bit));
}

void ScriptMutator::InsertUnits(std::wstring& script) {
  const size_t at = PickPosition(script);
  const size_t count = 1 + (Chance(20) ? Pick(4) : 0);
  std::wstring units;
  for (size_t i = 0; i < count; ++i) units += SpecialUnit();
  script.insert(at, units);
}

void ScriptMutator::InsertToken(std::wstring& script) {
  // One insertion in five ignores token boundaries and may split a token or a quoted text.
  const size_t at = Chance(80) ? PickTokenBoundary(script) : PickPosition(script);
  script.insert(at, Blank() + DictionaryToken() + Blank());
}

void ScriptMutator::ReplaceToken(std::wstring& script) {
  const std::vector<Range> tokens = SplitTokens(script);
  // Without a token to replace, inserting one still changes the script.
  if (tokens.empty()) return InsertToken(script);
  const Range& token = tokens[Pick(tokens.size())];
  script.replace(token.begin, token.end - token.begin,
                 Chance(85) ? DictionaryToken() : LongToken());
}

void ScriptMutator::EraseRange(std::wstring& script) {
  if (script.empty()) return;
  const size_t at = Pick(script.size());
  // The count may run past the end; erase stops there by itself.
  const size_t count = Chance(80) ? 1 + Pick(16) : 1 + Pick(script.size());
  script.erase(at, count);
}

void ScriptMutator::DuplicateRange(std::wstring& script) {
  if (script.empty()) return;
  const size_t from = Pick(script.size());
  // Since from lies inside the script, at least one unit remains, and the copy holds 1 to 64
  // units.
  const size_t count = 1 + Pick(std::min<size_t>(script.size() - from, 64));
  const std::wstring chunk = script.substr(from, count);
  script.insert(PickPosition(script), chunk);
}

void ScriptMutator::SpliceTokens(std::wstring& script, const std::wstring& other) {
  const std::vector<Range> theirs = SplitTokens(other);
  if (theirs.empty()) return;
  const size_t first = Pick(theirs.size());
  const size_t last = std::min(theirs.size() - 1, first + Pick(8));
  // The piece is copied before script changes, because other may be the same string. It keeps the
  // blanks between its one to eight tokens.
  const std::wstring piece =
      other.substr(theirs[first].begin, theirs[last].end - theirs[first].begin);
  const std::vector<Range> ours = SplitTokens(script);
  // An empty list has to take this path: ours.size() - 1 below would wrap around.
  if (ours.empty() || Chance(50)) {
    script.insert(PickTokenBoundary(script), L" " + piece + L" ");
    return;
  }
  const size_t begin = Pick(ours.size());
  const size_t end = std::min(ours.size() - 1, begin + Pick(4));
  script.replace(ours[begin].begin, ours[end].end - ours[begin].begin, piece);
}

// Copies "name [= t v] { ... }" of a block somewhere else, often right behind it.
void ScriptMutator::DuplicateBlock(std::wstring& script) {
  std::vector<size_t> openings;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] == L'{') openings.push_back(i);
  }
  if (openings.empty()) return DuplicateRange(script);
  const size_t open = openings[Pick(openings.size())];
  // The scan starts on the chosen brace, so depth is 1 after the first step and the match is where
  // it returns to 0. For "A { B { } }" it runs 1, 2, 1, 0. Braces inside quotes count as well.
  size_t close = open;
  int depth = 0;
  for (; close < script.size(); ++close) {
    if (script[close] == L'{') ++depth;
    if (script[close] == L'}' && --depth == 0) break;
  }
  // A brace that is never closed leaves the script unchanged.
  if (close == script.size()) return;
  // Back over the blanks and the name token before the brace.
  size_t begin = open;
  while (begin > 0 && IsBlank(script[begin - 1])) --begin;
  while (begin > 0 && !IsBlank(script[begin - 1])) --begin;
  const std::wstring block = script.substr(begin, close + 1 - begin);
  const size_t copies = Chance(90) ? 1 : 1 + Pick(20);
  std::wstring repeated;
  for (size_t i = 0; i < copies; ++i) repeated += L" " + block;
  script.insert(Chance(60) ? close + 1 : PickTokenBoundary(script), repeated + L" ");
}

// Puts a run of tokens inside one or more new key blocks.
void ScriptMutator::WrapInBlocks(std::wstring& script) {
  const std::vector<Range> tokens = SplitTokens(script);
  if (tokens.empty()) return;
  static const size_t depths[] = {1, 1, 2, 3, 15, 16, 17, 100, 510, 511, 512, 513};
  const size_t depth = depths[Pick(std::size(depths))];
  const size_t first = Pick(tokens.size());
  const size_t last = std::min(tokens.size() - 1, first + Pick(12));
  std::wstring opening, closing;
  for (size_t i = 0; i < depth; ++i) {
    // Names cycle through W0 to W3, so deep nesting repeats them. One level around B gives "W0 { B
    // }".
    opening += (Chance(20) ? L"NoRemove W" : L"W") + std::to_wstring(i % 4) + L" { ";
    closing += L" }";
  }
  // The closing braces go in first: they lie behind the opening position, which therefore stays
  // valid.
  script.insert(tokens[last].end, closing);
  script.insert(tokens[first].begin, opening);
}

void ScriptMutator::ChangeCase(std::wstring& script) {
  if (script.empty()) return;
  const size_t at = Pick(script.size());
  const size_t end = std::min(script.size(), at + 1 + Pick(24));
  for (size_t i = at; i < end; ++i) {
    const wchar_t unit = script[i];
    // Letters swap case one unit at a time and units without case stay, so the length never
    // changes. The C locale decides what counts as a letter.
    script[i] =
        static_cast<wchar_t>(std::iswupper(unit) ? std::towlower(unit) : std::towupper(unit));
  }
}

void ScriptMutator::Crossover(std::wstring& script, const std::wstring& other) {
  const size_t ours = PickPosition(script);
  const size_t theirs = Pick(other.size() + 1);
  // The new text is built completely before the assignment, so other may be script itself. An
  // empty head with an empty tail gives an empty script, which later edits must accept.
  script = script.substr(0, ours) + other.substr(theirs);
}

void ScriptMutator::RepeatChunk(std::wstring& script) {
  if (script.empty()) return;
  const size_t from = Pick(script.size());
  const std::wstring chunk = script.substr(from, 1 + Pick(12));
  const size_t times = 2 + Pick(Chance(80) ? 8 : 300);
  std::wstring repeated;
  // Growth stops once the repeats alone reach the limit, since Mutate would cut the rest. The
  // original chunk stays behind them, so two repeats of "ab" read "ababab".
  for (size_t i = 0; i < times && repeated.size() < m_maxUnits; ++i) repeated += chunk;
  script.insert(from, repeated);
}

// Blanks removed between tokens, blanks of other kinds, blanks inside tokens.
void ScriptMutator::ChangeBlanks(std::wstring& script) {
  std::vector<size_t> blanks;
  for (size_t i = 0; i < script.size(); ++i) {
    if (IsBlank(script[i])) blanks.push_back(i);
  }
  if (blanks.empty() || Chance(20)) {
    script.insert(PickPosition(script), Blank());
    return;
  }
  const size_t at = blanks[Pick(blanks.size())];
  if (Chance(50)) {
    // Removing a lone blank joins its neighbours, as when "A {" becomes "A{".
    script.erase(at, 1);
  } else {
    static const wchar_t replacements[] = {L' ', L'\t', L'\r', L'\n', L'\v', L'\f', 0x00A0};
    script[at] = replacements[Pick(std::size(replacements))];
  }
}

void ScriptMutator::SwapTokens(std::wstring& script) {
  const std::vector<Range> tokens = SplitTokens(script);
  if (tokens.size() < 2) return;
  size_t a = Pick(tokens.size());
  size_t b = Pick(tokens.size());
  if (a == b) return;
  // The edits below need a to be the earlier token.
  if (a > b) std::swap(a, b);
  const std::wstring first = script.substr(tokens[a].begin, tokens[a].end - tokens[a].begin);
  const std::wstring second = script.substr(tokens[b].begin, tokens[b].end - tokens[b].begin);
  if (Chance(50)) {
    script.erase(tokens[b].begin, tokens[b].end - tokens[b].begin);  // drop one instead
    return;
  }
  // The later token is replaced first because the lengths may differ, which would shift its
  // offset. "A { Bc" with the outer tokens becomes "A { A" and then "Bc { A".
  script.replace(tokens[b].begin, second.size(), first);
  script.replace(tokens[a].begin, first.size(), second);
}
