#include "registrar/ScriptParser.h"

namespace {

bool IsBlank(wchar_t unit) noexcept {
  return unit == L'\t' || unit == L'\n' || unit == L'\r' || unit == L' ';
}

}  // namespace

const RootKeyNames kRootKeyNames[kRootKeyCount] = {
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},
    {L"HKPD", L"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {L"HKDD", L"HKEY_DYN_DATA", HKEY_DYN_DATA},
    {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

namespace {

// The letter in the row itself: no pointer for the loader to relocate.
struct ValueLetter {
  wchar_t letter[2];
  ValueKind kind;
};

const ValueLetter kValueLetters[] = {
    {L"S", ValueKind::String},
    {L"M", ValueKind::StringList},
    {L"D", ValueKind::Number},
    {L"B", ValueKind::Bytes},
};

}  // namespace

void CScriptParser::RecordFault(LPCWSTR position, ScriptFault fault, ScriptExpectation expected,
                                LPCWSTR subject, LPCWSTR keyPath, HRESULT result) noexcept {
  if (!m_record || m_record->isSet) return;  // the first fault counts
  m_record->isSet = true;
  m_record->position = static_cast<size_t>(position - m_start);
  m_record->fault = fault;
  m_record->expected = expected;
  // A null subject is stored as empty text, so this flag is what separates no subject from an
  // empty one.
  m_record->hasSubject = subject != nullptr;
  lstrcpynW(m_record->subject, subject ? subject : L"", static_cast<int>(kFaultSubjectUnits));
  lstrcpynW(m_record->keyPath, keyPath ? keyPath : L"", static_cast<int>(kFaultKeyPathUnits));
  m_record->result = result;
  m_record->hasBlockStart = false;
}

bool CScriptParser::TakeCharacter(TokenBuffer& token, size_t& written) noexcept {
  LPCWSTR next = CharNextW(m_cursor);
  const size_t units = static_cast<size_t>(next - m_cursor);
  // The sum counts the new character and one more unit and must stay below kTokenUnits, so the
  // terminating NUL still fits. A refused character leaves token and cursor as they were.
  if (written + units + 1 >= kTokenUnits) return false;
  for (size_t i = 0; i < units; ++i) token[written++] = m_cursor[i];
  m_cursor = next;
  return true;
}

HRESULT CScriptParser::ReadToken(TokenBuffer& token) noexcept {
  SkipBlanks();
  if (*m_cursor == L'\0') return RejectToken(ScriptFault::EndOfScript, m_cursor);
  LPCWSTR start = m_cursor;
  size_t written = 0;
  if (*m_cursor == L'\'') {
    m_cursor = CharNextW(m_cursor);
    while (*m_cursor != L'\0') {
      // For 'it''s' the cursor steps onto the second apostrophe of the pair, which TakeCharacter
      // then copies, giving it's.
      if (*m_cursor == L'\'') {
        if (*CharNextW(m_cursor) != L'\'') break;  // the closing apostrophe
        m_cursor = CharNextW(m_cursor);            // '' stands for one apostrophe
      }
      if (!TakeCharacter(token, written)) return RejectToken(ScriptFault::TokenTooLong, start);
    }
    // The break above leaves the cursor on the closing apostrophe, so a NUL here means that none
    // was found.
    if (*m_cursor == L'\0') return RejectToken(ScriptFault::UnclosedQuote, start);
    token[written] = L'\0';
    m_cursor = CharNextW(m_cursor);
    return S_OK;
  }
  // Only a blank or the end stops a bare token: HKCR{ is one token, so the brace needs a blank
  // before it.
  while (*m_cursor != L'\0' && !IsBlank(*m_cursor)) {
    if (!TakeCharacter(token, written)) return RejectToken(ScriptFault::TokenTooLong, start);
  }
  token[written] = L'\0';
  return S_OK;
}

void CScriptParser::SkipBlanks() noexcept {
  while (IsBlank(*m_cursor)) m_cursor = CharNextW(m_cursor);
}

HRESULT CScriptParser::SkipValueClause(TokenBuffer& token) noexcept {
  // Any other token is left in place and nothing is read. After = S 'text' Val the token holds
  // Val, so in both cases the caller goes on with the token behind the clause.
  if (token[0] != L'=') return S_OK;
  // The letter and the text are read and dropped; token is free for them.
  HRESULT result = ReadExpected(token, ScriptExpectation::TypeLetter);
  if (FAILED(result)) return result;
  SkipBlanks();
  result = ReadExpected(token, ScriptExpectation::ValueText);
  if (FAILED(result)) return result;
  return ReadExpected(token, ScriptExpectation::AfterValue);
}

HKEY RootKeyFromName(LPCWSTR token) noexcept {
  for (const RootKeyNames& row : kRootKeyNames) {
    if (lstrcmpiW(token, row.shortName) == 0 || lstrcmpiW(token, row.longName) == 0)
      return row.root;
  }
  return nullptr;
}

ValueKind ValueKindFromLetter(LPCWSTR token) noexcept {
  for (const ValueLetter& row : kValueLetters) {
    if (lstrcmpiW(token, row.letter) == 0) return row.kind;
  }
  return ValueKind::None;
}

// B gives 66 - 65 + 10 = 11. A unit that is no hex digit gives 0, as the digit 0 does, so the
// result alone cannot tell the two apart.
BYTE HexDigitValue(wchar_t unit) noexcept {
  if (unit >= L'0' && unit <= L'9') return static_cast<BYTE>(unit - L'0');
  if (unit >= L'A' && unit <= L'F') return static_cast<BYTE>(unit - L'A' + 10);
  if (unit >= L'a' && unit <= L'f') return static_cast<BYTE>(unit - L'a' + 10);
  return 0;
}
