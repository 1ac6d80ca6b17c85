#pragma once
// The tokenizer of registry scripts and the lookups of root key names and
// value type letters. Reads an expanded script; moves only forward.
#include <windows.h>

#include <cstddef>

#include "registrar/ScriptFaultRecord.h"

class CRegObject;

// A token holds at most kTokenUnits - 2 units and its terminating NUL.
constexpr size_t kTokenUnits = 4096;
using TokenBuffer = wchar_t[kTokenUnits];

enum class ValueKind { None, String, StringList, Number, Bytes };

class CScriptParser {
 public:
  // record, when given, keeps where and why the script is rejected.
  CScriptParser(LPCWSTR text, CRegObject* registrar, ScriptFaultRecord* record = nullptr) noexcept
      : m_start(text), m_cursor(text), m_registrar(registrar), m_record(record) {}

  // Reads the next token, plain (a run of non-blanks) or quoted ('...' with ''
  // for one apostrophe). DISP_E_EXCEPTION when only blanks remain, when the
  // token is longer than kTokenUnits - 2 units or its closing apostrophe is
  // missing; the buffer's content is then undefined.
  HRESULT ReadToken(TokenBuffer& token) noexcept;
  // Steps over tab, line feed, carriage return and space.
  void SkipBlanks() noexcept;
  // When token begins with '=', reads the type letter, the value text and
  // the token after them into token; otherwise does nothing. The first
  // failure of ReadToken, or S_OK.
  HRESULT SkipValueClause(TokenBuffer& token) noexcept;

  // ReadToken where the grammar expects the token named by expected; a
  // failure records what was expected.
  HRESULT ReadExpected(TokenBuffer& token, ScriptExpectation expected) noexcept {
    const HRESULT result = ReadToken(token);
    if (FAILED(result) && m_record && m_record->isSet &&
        m_record->expected == ScriptExpectation::Unknown) {
      m_record->expected = expected;
    }
    return result;
  }
  // Returns result, after recording that the script is rejected at the
  // cursor for fault, unless a fault is recorded already.
  HRESULT Reject(ScriptFault fault, ScriptExpectation expected, LPCWSTR subject, HRESULT result,
                 LPCWSTR keyPath = nullptr) noexcept {
    RecordFault(m_cursor, fault, expected, subject, keyPath, result);
    return result;
  }
  // Reject, for the token behind which the cursor stood at position (an
  // entry read earlier).
  HRESULT RejectAt(LPCWSTR position, ScriptFault fault, LPCWSTR subject, HRESULT result,
                   LPCWSTR keyPath) noexcept {
    RecordFault(position, fault, ScriptExpectation::Unknown, subject, keyPath, result);
    return result;
  }
  // Where the recorded fault is the end of the script, records the block
  // still open whose opening brace the cursor stood behind at position; the
  // first block recorded counts.
  void NoteOpenBlock(LPCWSTR position) noexcept {
    if (!m_record || !m_record->isSet || m_record->fault != ScriptFault::EndOfScript ||
        m_record->hasBlockStart) {
      return;
    }
    m_record->hasBlockStart = true;
    m_record->blockPosition = static_cast<size_t>(position - m_start);
  }
  // The failure recorded last is not the script's result: the walk reads on.
  void TolerateFailure() noexcept {
    if (m_record) m_record->isSet = false;
  }

  LPCWSTR Cursor() const noexcept { return m_cursor; }
  // Only a walk over text that was read once already (the registration of a
  // checked root block, the unregistration of a checked script) moves the
  // cursor back.
  void SetCursor(LPCWSTR cursor) noexcept { m_cursor = cursor; }
  bool IsAtEnd() const noexcept { return *m_cursor == L'\0'; }
  CRegObject* Registrar() const noexcept { return m_registrar; }

 private:
  // Appends the character at the cursor to token (all its units) and steps
  // over it; false when the token would grow beyond its room.
  bool TakeCharacter(TokenBuffer& token, size_t& written) noexcept;
  // DISP_E_EXCEPTION for a token that cannot be read; it begins at start.
  HRESULT RejectToken(ScriptFault fault, LPCWSTR start) noexcept {
    RecordFault(start, fault, ScriptExpectation::Unknown, nullptr, nullptr, DISP_E_EXCEPTION);
    return DISP_E_EXCEPTION;
  }
  void RecordFault(LPCWSTR position, ScriptFault fault, ScriptExpectation expected, LPCWSTR subject,
                   LPCWSTR keyPath, HRESULT result) noexcept;

  LPCWSTR m_start;
  LPCWSTR m_cursor;
  CRegObject* m_registrar;
  ScriptFaultRecord* m_record;  // null in the DLL
};

// A root key of the script language: its short and long name, in the row
// itself (no pointers for the loader to relocate; the longest name,
// HKEY_PERFORMANCE_DATA, has 21 units), and the predefined key they name.
struct RootKeyNames {
  wchar_t shortName[5];
  wchar_t longName[22];
  HKEY root;
};

// The predefined root keys a script can name.
constexpr size_t kRootKeyCount = 7;
// HKCR, HKCU, HKLM, HKU, HKPD, HKDD, HKCC, each with its long name
// (HKEY_CLASSES_ROOT, ...), in the order RootKeyFromName tries them. The one
// spelling of the names; the tools read them here.
extern const RootKeyNames kRootKeyNames[kRootKeyCount];

// The predefined root key that token names ("HKCR", "HKEY_CLASSES_ROOT", ...,
// in any case), or null.
HKEY RootKeyFromName(LPCWSTR token) noexcept;
// The kind of value of a type letter S, M, D or B in any case, or None.
ValueKind ValueKindFromLetter(LPCWSTR token) noexcept;
// 0 to 15 for a hexadecimal digit; 0 for every other unit.
BYTE HexDigitValue(wchar_t unit) noexcept;
