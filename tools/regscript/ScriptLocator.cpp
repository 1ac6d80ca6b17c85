/*
 * Rebuilds how a script's source grew into its expanded text, so that an offset in the expansion
 * can be shown at its place in the source. Read has to run before Verdict: it expands the source
 * again, records through PieceSink which source stretch gave which expanded stretch, and stores
 * either a reference fault or the engine's recorded fault. Verdict works from that stored state:
 * it takes an expanded offset back to the start of its token, through the pieces to a source
 * offset, and on to line and column, and picks the wording by the kind of fault.
 */
#include "ScriptLocator.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "registrar/ScriptParser.h"
#include "registrar/WalkLevels.h"
#include "tools/common/RootKeys.h"

namespace {

constexpr size_t kShownTokenCharacters = 60;

// Collects the pieces of the expanded text and the first wrong reference.
struct PieceSink {
  // Offsets are taken as differences from this pointer, so the scan must run over this same
  // buffer.
  LPCWSTR source;
  std::vector<CScriptLocator::Piece>& pieces;
  size_t expandedLength = 0;
  bool hasFault = false;
  ReplacementFault fault = ReplacementFault::Unclosed;
  size_t faultOffset = 0;

  // Each piece begins in the expanded text where the one before it ended, which keeps the list
  // sorted and without gaps; SourceOffset's binary search depends on that. False means that memory
  // ran out and the piece was not stored.
  bool Add(LPCWSTR from, LPCWSTR to, size_t units, bool isReference) noexcept {
    try {
      const size_t start = static_cast<size_t>(from - source);
      pieces.push_back({start, static_cast<size_t>(to - source), expandedLength,
                        expandedLength + units, isReference});
    } catch (const std::bad_alloc&) {
      return false;
    }
    expandedLength += units;
    return true;
  }
  bool Copy(LPCWSTR from, size_t units) noexcept { return Add(from, from + units, units, false); }
  // The replacement text itself is not needed, only its length, because a place inside it is
  // reported at the reference.
  bool Replace(LPCWSTR reference, LPCWSTR end, LPCWSTR, size_t units) noexcept {
    return Add(reference, end, units, true);
  }
  HRESULT Fault(LPCWSTR reference, ReplacementFault kind, HRESULT result) noexcept {
    hasFault = true;
    fault = kind;
    faultOffset = static_cast<size_t>(reference - source);
    return result;
  }
};

// A token as the message shows it: in apostrophes, control characters
// escaped, cut when long.
std::wstring ShowToken(const std::wstring& token) {
  std::wstring shown = L"'";
  size_t characters = 0;
  for (wchar_t unit : token) {
    // Counts wchar_t units of the token, not of the output: 60 units are shown in full, and a 61st
    // is replaced by the dots. An escape such as \x09 for a tab counts as one.
    if (++characters > kShownTokenCharacters) {
      shown += L"...";
      break;
    }
    if (unit < 0x20) {
      wchar_t escaped[8];
      std::swprintf(escaped, 8, L"\\x%02X", static_cast<unsigned>(unit));
      shown += escaped;
    } else {
      shown += unit;
    }
  }
  return shown + L"'";
}

// Each phrase has to read on after the word "expected", which DescribeScriptFault puts before it.
std::wstring ExpectationText(ScriptExpectation expected) {
  switch (expected) {
    case ScriptExpectation::RootKeyName: {
      std::wstring names;
      for (size_t index = 0; index < kRootKeyCount; ++index) {
        names += (index ? L", " : L"") + std::wstring(RootKeyShortName(index));
      }
      return L"a root key name (" + names + L" or its HKEY_ name)";
    }
    case ScriptExpectation::RootBlock:
      return L"'{' after the root key name";
    case ScriptExpectation::Entry:
      return L"an entry or '}'";
    case ScriptExpectation::KeyName:
      return L"a key name";
    case ScriptExpectation::ValueName:
      return L"a value name after Val";
    case ScriptExpectation::ValueEquals:
      return L"'=' after the value name";
    case ScriptExpectation::TypeLetter:
      return L"a type letter (S, M, D or B)";
    case ScriptExpectation::ValueText:
      return L"a value text";
    case ScriptExpectation::AfterKeyName:
      return L"'=', '{', another entry or '}'";
    case ScriptExpectation::AfterValue:
      return L"another entry or '}'";
    case ScriptExpectation::Unknown:
      break;
  }
  return L"more of the script";
}

// Whether running out of text while expecting this means a block is unclosed.
bool IsInsideBlock(ScriptExpectation expected) {
  return expected == ScriptExpectation::Entry || expected == ScriptExpectation::AfterKeyName ||
         expected == ScriptExpectation::AfterValue;
}

// Without a subject the failing entry is the key's default value, and what is then left out of the
// text.
std::wstring NameText(bool hasSubject, const std::wstring& subject, const wchar_t* what) {
  return hasSubject ? std::wstring(what) + L" " + ShowToken(subject)
                    : std::wstring(L"the default value");
}

bool IsRegistryFault(ScriptFault fault) {
  switch (fault) {
    case ScriptFault::CreateKey:
    case ScriptFault::OpenKey:
    case ScriptFault::CloseKey:
    case ScriptFault::DeleteKey:
    case ScriptFault::WriteValue:
    case ScriptFault::DeleteValue:
      return true;
    default:
      return false;
  }
}

// Counts in steps of CharNextW, as columns do, so the number can be smaller than the count of
// wchar_t units.
size_t CountCharacters(const std::wstring& text) {
  size_t count = 0;
  for (LPCWSTR character = text.c_str(); *character; character = CharNextW(character)) ++count;
  return count;
}

}  // namespace

TextPosition FindTextPosition(const std::wstring& text, size_t offset) {
  TextPosition position{1, 1};
  LPCWSTR start = text.c_str();
  LPCWSTR target = start + std::min(offset, text.size());
  for (LPCWSTR character = start; character < target && *character;) {
    LPCWSTR next = CharNextW(character);
    if (*character == L'\n' || (*character == L'\r' && *next != L'\n')) {
      ++position.line;
      position.column = 1;
    } else if (*character != L'\r') {
      ++position.column;
    }
    character = next;
  }
  return position;
}

std::wstring FormatVerdict(const std::wstring& file, const ScriptVerdict& verdict) {
  if (SUCCEEDED(verdict.result)) return file + L": OK";
  std::wstring line = file;
  if (verdict.IsLocated()) {
    line += L":" + std::to_wstring(verdict.line) + L":" + std::to_wstring(verdict.column);
  }
  return line + L": " + verdict.message + L" (" + HresultText(verdict.result) + L")";
}

void CScriptLocator::Read(const ScriptFaultRecord& record, const std::wstring& source) {
  m_report = Report();
  m_isExpanded = record.hasText;
  // With no text there is nothing to map back; Verdict sees the same flag and gives a message
  // without a place.
  if (!m_isExpanded) return;
  m_source = source;
  m_pieces.clear();
  LPOLESTR expanded = nullptr;
  const bool isExpanded = SUCCEEDED(ExpandScript(m_map, source.c_str(), &expanded));
  m_expanded = isExpanded ? expanded : L"";
  CoTaskMemFree(expanded);
  PieceSink sink{source.c_str(), m_pieces};
  // The same reading as the expansion's: it fails on the same reference.
  ScanReplacements(m_map, source.c_str(), sink);
  // A reference fault wins over whatever the record holds, since a script whose expansion fails
  // has no expanded text for a recorded offset to point into.
  if (sink.hasFault) {
    m_report.isPending = true;
    m_report.isReplacement = true;
    m_report.replacementFault = sink.fault;
    m_report.offset = sink.faultOffset;
    // Verdict uses the report only if this code equals the one the engine returned, so the two
    // must agree for each kind of fault.
    m_report.result = sink.fault == ReplacementFault::NameTooLong ? E_FAIL : DISP_E_EXCEPTION;
    return;
  }
  // The record's offsets count in the expanded text and mean nothing without it. The report then
  // stays not pending, and Verdict falls back to the system's message.
  if (!isExpanded || !record.isSet) return;
  m_report.isPending = true;
  m_report.fault = record.fault;
  m_report.expected = record.expected;
  m_report.hasSubject = record.hasSubject;
  m_report.subject = record.subject;
  m_report.keyPath = record.keyPath;
  m_report.offset = record.position;
  m_report.result = record.result;
  m_report.hasBlockStart = record.hasBlockStart;
  m_report.blockOffset = record.blockPosition;
}

size_t CScriptLocator::SourceOffset(size_t expandedOffset) const {
  // The first piece that reaches beyond the offset holds it.
  auto piece = std::upper_bound(
      m_pieces.begin(), m_pieces.end(), expandedOffset,
      [](size_t offset, const Piece& candidate) { return offset < candidate.expandedEnd; });
  // An offset at or behind the end of the expanded text belongs to no piece and is shown at the
  // end of the source.
  if (piece == m_pieces.end()) return m_source.size();
  // Say source 0-1 was copied to 0-1, a reference at 1-4 became 1-5, and source 4-5 was copied to
  // 5-6. Offset 3 lies inside the replacement and gives 1, the start of the reference; offset 5
  // gives 4 + (5 - 5) = 4. A reference replaced by nothing covers no offset and is passed over.
  if (piece->isReference) return piece->sourceStart;
  return piece->sourceStart + (expandedOffset - piece->expandedStart);
}

size_t CScriptLocator::TokenStart(size_t expandedOffset) const {
  // Tokens follow one another from the start of the text, whatever the walk
  // did with them, so the engine's own reader finds the token again.
  struct Token {
    TokenBuffer units;
  };
  auto token = std::make_unique<Token>();
  CScriptParser reader(m_expanded.c_str(), nullptr);
  LPCWSTR base = m_expanded.c_str();
  for (;;) {
    reader.SkipBlanks();
    // Taken after the blanks, so that the column shown is that of the token's first character.
    const size_t start = static_cast<size_t>(reader.Cursor() - base);
    // In "HKCR { A" with offset 8, the tokens start at 0, 5 and 7; the third ends at 8, so the
    // result is 7. If a token cannot be read, or the next one starts at or behind the offset, the
    // offset itself is returned.
    if (start >= expandedOffset || FAILED(reader.ReadToken(token->units))) break;
    const size_t end = static_cast<size_t>(reader.Cursor() - base);
    if (end == expandedOffset) return start;
    // The offset falls inside a token, so no token ends there and reading on cannot find one.
    if (end > expandedOffset) break;
  }
  return expandedOffset;
}

void CScriptLocator::Locate(size_t sourceOffset, ScriptVerdict& verdict) const {
  const TextPosition position = FindTextPosition(m_source, sourceOffset);
  verdict.line = position.line;
  verdict.column = position.column;
}

std::wstring CScriptLocator::DescribeReplacementFault() const {
  const size_t nameStart = m_report.offset + 1;
  const size_t closing = m_source.find(L'%', nameStart);
  // The report's offset is that of the reference's opening percent sign, so the name starts one
  // unit later. With no closing sign, find gives npos and substr takes the rest of the source,
  // however long that is.
  const std::wstring name = m_source.substr(nameStart, closing - nameStart);
  switch (m_report.replacementFault) {
    case ReplacementFault::Unclosed:
      return L"expected '%' closing the replacement, found end of script (write %% for a "
             L"percent sign)";
    case ReplacementFault::NameTooLong:
      return L"replacement name " + ShowToken(name) + L" is longer than " +
             std::to_wstring(kReplacementNameUnits - 1) + L" characters";
    case ReplacementFault::UnknownName:
      break;
  }
  return L"unknown replacement %" + name + L"% (give its value with --set " + name + L"=VALUE)";
}

std::wstring CScriptLocator::DescribeScriptFault() const {
  const std::wstring expected = ExpectationText(m_report.expected);
  const std::wstring& subject = m_report.subject;
  switch (m_report.fault) {
    case ScriptFault::EndOfScript:
      // The root key name is the first thing a script needs, so running out of text here gets its
      // own wording.
      if (m_report.expected == ScriptExpectation::RootKeyName) {
        return L"expected " + expected + L", found only blanks";
      }
      return std::wstring(IsInsideBlock(m_report.expected) ? L"unclosed block: " : L"") +
             L"expected " + expected + L", found end of script";
    case ScriptFault::TokenTooLong:
      return L"expected " + expected + L", found a token longer than " +
             std::to_wstring(kTokenUnits - 2) + L" characters";
    case ScriptFault::UnclosedQuote:
      return L"expected " + expected + L", found a quoted token without its closing apostrophe";
    case ScriptFault::UnexpectedToken:
      return L"expected " + expected + L", found " + ShowToken(subject);
    case ScriptFault::BackslashInKeyName:
      return L"expected a key name without a backslash, found " + ShowToken(subject) +
             L" (a key entry names one key; nest a block for each key of a path)";
    case ScriptFault::EmptyKeyName:
      return L"expected a key name, found '' (an empty name stands for no key of its own)";
    case ScriptFault::BlockWithoutKey:
      return L"expected another entry or '}', found '{': a Delete or value entry has no key "
             L"for a block";
    case ScriptFault::TooDeep:
      return L"blocks nested deeper than " + std::to_wstring(kMaxBlockLevel) + L" levels";
    case ScriptFault::OddBytesText:
      return L"expected an even number of hexadecimal digits in the B text, found " +
             ShowToken(subject) + L" (" + std::to_wstring(CountCharacters(subject)) +
             L" characters)";
    case ScriptFault::BadNumber:
      return L"expected an unsigned 32-bit number for the D value, found " + ShowToken(subject);
    case ScriptFault::OutOfMemory:
      return L"out of memory";
    case ScriptFault::CreateKey:
      return L"cannot create key " + ShowToken(KeyOrSubject());
    case ScriptFault::OpenKey:
      return L"cannot open key " + ShowToken(KeyOrSubject());
    case ScriptFault::CloseKey:
      return L"cannot close key " + ShowToken(KeyOrSubject());
    case ScriptFault::DeleteKey:
      return L"cannot delete key " + ShowToken(KeyOrSubject());
    case ScriptFault::WriteValue:
      // With subject V and key path HKCR\A this reads: cannot write value 'V' of key 'HKCR\A'.
      // Verdict adds the system's reason behind it.
      return L"cannot write " + NameText(m_report.hasSubject, subject, L"value") + OfKeyText();
    case ScriptFault::DeleteValue:
      return L"cannot delete " + NameText(m_report.hasSubject, subject, L"value") + OfKeyText();
  }
  return L"the script is rejected";
}

// The reference points into m_report and holds only until the next Read, which replaces the
// report.
const std::wstring& CScriptLocator::KeyOrSubject() const {
  return m_report.keyPath.empty() ? m_report.subject : m_report.keyPath;
}

std::wstring CScriptLocator::OfKeyText() const {
  if (m_report.keyPath.empty()) return std::wstring();
  return L" of key " + ShowToken(m_report.keyPath);
}

ScriptVerdict CScriptLocator::Verdict(HRESULT result) const {
  ScriptVerdict verdict;
  verdict.result = result;
  if (SUCCEEDED(result)) return verdict;
  if (!m_isExpanded) {
    // The engine stopped before the script: the text could not be had.
    verdict.message = result == E_OUTOFMEMORY
                          ? L"the script is too big for the engine's text buffer"
                          : L"the text cannot be converted from the ANSI code page";
    return verdict;
  }
  // A stored fault explains the failure only when it carries the same code; otherwise the failure
  // arose elsewhere, and a place in the script would mislead.
  if (!m_report.isPending || m_report.result != result) {
    verdict.message = L"the engine failed: " + SystemMessageText(result);
    return verdict;
  }
  if (m_report.isReplacement) {
    verdict.message = DescribeReplacementFault();
    // A reference fault is already an offset into the source, so it must not go through
    // SourceOffset.
    Locate(m_report.offset, verdict);
    return verdict;
  }
  verdict.message = DescribeScriptFault();
  // For these three the recorded offset is used as it stands, as there is no complete token to
  // step back over. For the other faults the offset lies behind the offending token, and
  // TokenStart moves it to the token's first unit.
  const bool isTokenFault = m_report.fault == ScriptFault::EndOfScript ||
                            m_report.fault == ScriptFault::TokenTooLong ||
                            m_report.fault == ScriptFault::UnclosedQuote;
  const size_t expandedOffset = isTokenFault ? m_report.offset : TokenStart(m_report.offset);
  Locate(SourceOffset(expandedOffset), verdict);
  if (m_report.hasBlockStart) {
    ScriptVerdict opening;
    // The block's offset lies behind the opening brace: a brace at 5 is recorded as 6, and
    // TokenStart turns that back into 5. A separate verdict takes the result, so the fault's own
    // line and column stay as they are.
    Locate(SourceOffset(TokenStart(m_report.blockOffset)), opening);
    verdict.message += L"; the block opened at " + std::to_wstring(opening.line) + L":" +
                       std::to_wstring(opening.column);
  }
  if (IsRegistryFault(m_report.fault)) verdict.message += L": " + SystemMessageText(result);
  return verdict;
}
