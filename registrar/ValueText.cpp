// The value texts of a walk: each type letter's text turned into the value
// it writes.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <cwchar>

#include "base/ResultMacros.h"
#include "registrar/BlockWalk.h"
#include "registrar/HresultException.h"
#include "registrar/InlineBuffer.h"
#include "registrar/UndoJournal.h"

namespace {

constexpr size_t kInlineListBytes = 256;
constexpr size_t kInlineBytesBytes = 256;

size_t CountCharacters(LPCWSTR text) noexcept {
  size_t count = 0;
  for (LPCWSTR character = text; *character; character = CharNextW(character)) ++count;
  return count;
}

}  // namespace

// Reads text as hexadecimal digit pairs, high digit first; a character that is
// no digit counts as 0. E_FAIL for an odd count or an unallocatable buffer.
HRESULT CBlockWalk::WriteBytesFromText(const ValueTarget& target, LPCWSTR name, LPCWSTR text,
                                       bool touchesRegistry) noexcept {
  const size_t characters = CountCharacters(text);
  if (characters % 2 != 0) {
    return m_parser.Reject(ScriptFault::OddBytesText, ScriptExpectation::ValueText, text, E_FAIL);
  }
  if (!touchesRegistry) return S_OK;
  const size_t count = characters / 2;
  try {
    CInlineBuffer<BYTE, kInlineBytesBytes> buffer;
    BYTE* bytes = buffer.Allocate(count);
    std::memset(bytes, 0, count);
    size_t index = 0;
    for (LPCWSTR character = text; *character; character = CharNextW(character), ++index) {
      const BYTE digit = HexDigitValue(*character);
      bytes[index / 2] |= index % 2 == 0 ? static_cast<BYTE>(digit << 4) : digit;
    }
    const LONG code = target.key.WriteBytes(name, bytes, static_cast<DWORD>(count));
    if (code == ERROR_SUCCESS) return S_OK;
    return RejectRegistryCall(m_parser, ScriptFault::WriteValue, name,
                              KeyPathAt(target.pathUnits), code);
  } catch (const CHresultException&) {
    return m_parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, name, E_FAIL);
  }
}

// Cuts text at every backslash-zero into the strings of a list ended by two
// NULs. Every other unit is copied as it stands.
HRESULT CBlockWalk::WriteStringListFromText(const ValueTarget& target, LPCWSTR name,
                                            LPCWSTR text) noexcept {
  LONG code = ERROR_SUCCESS;
  try {
    CInlineBuffer<wchar_t, kInlineListBytes> buffer;
    wchar_t* list = buffer.Allocate(std::wcslen(text) + 2);
    wchar_t* out = list;
    LPCWSTR unit = text;
    while (*unit) {
      if (*unit == L'\\' && *CharNextW(unit) == L'0') {
        *out++ = L'\0';
        unit = CharNextW(CharNextW(unit));
      } else {
        *out++ = *unit++;
      }
    }
    out[0] = L'\0';
    out[1] = L'\0';
    code = target.key.WriteStringList(name, list);
  } catch (const CHresultException&) {
    return RejectRegistryCall(m_parser, ScriptFault::OutOfMemory, name, nullptr,
                              ERROR_OUTOFMEMORY);
  }
  if (code == ERROR_SUCCESS) return S_OK;
  return RejectRegistryCall(m_parser, ScriptFault::WriteValue, name, KeyPathAt(target.pathUnits),
                            code);
}

HRESULT CBlockWalk::WriteValue(const ValueTarget& target, LPCWSTR name,
                               bool touchesRegistry) noexcept {
  TokenBuffer text;
  RETURN_IF_FAILED(m_parser.ReadExpected(text, ScriptExpectation::TypeLetter));
  const ValueKind kind = ValueKindFromLetter(text);
  if (kind == ValueKind::None) {
    return m_parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::TypeLetter, text,
                           DISP_E_EXCEPTION);
  }
  m_parser.SkipBlanks();
  RETURN_IF_FAILED(m_parser.ReadExpected(text, ScriptExpectation::ValueText));
  ULONG number = 0;
  if (kind == ValueKind::Number) {
    const HRESULT converted = VarUI4FromStr(text, 0, 0, &number);
    if (FAILED(converted)) {
      return m_parser.Reject(ScriptFault::BadNumber, ScriptExpectation::ValueText, text, converted);
    }
  }
  if (touchesRegistry && m_journal && !target.isKeyNew) {
    // The old state of a value in a key that was there before, for the undo.
    size_t relativeUnits = 0;
    LPCWSTR relative = RelativePath(target.pathUnits, relativeUnits);
    const HRESULT noted = m_journal->NoteValue(target.key.Handle(), relative, relativeUnits, name);
    if (FAILED(noted)) {
      return m_parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, name, noted);
    }
  }
  LONG code = ERROR_SUCCESS;
  switch (kind) {
    case ValueKind::String:
      if (touchesRegistry) code = target.key.WriteString(name, text);
      break;
    case ValueKind::Number:
      if (touchesRegistry) code = target.key.WriteNumber(name, number);
      break;
    case ValueKind::Bytes:
      RETURN_IF_FAILED(WriteBytesFromText(target, name, text, touchesRegistry));
      break;
    case ValueKind::StringList:
      if (touchesRegistry) RETURN_IF_FAILED(WriteStringListFromText(target, name, text));
      break;
    case ValueKind::None:
      break;
  }
  if (code != ERROR_SUCCESS) {
    return RejectRegistryCall(m_parser, ScriptFault::WriteValue, name, KeyPathAt(target.pathUnits),
                              code);
  }
  return m_parser.ReadExpected(m_token, ScriptExpectation::AfterValue);
}

// Checking the grammar reads a value text as unregistering does, without
// looking at it; the other modes of registering write it (or check it).
HRESULT CBlockWalk::WriteOrSkipValue(const ValueTarget& target, LPCWSTR name,
                                     bool touchesRegistry) noexcept {
  if (m_mode == WalkMode::CheckGrammar) return m_parser.SkipValueClause(m_token);
  return WriteValue(target, name, touchesRegistry);
}
