#pragma once
// The system's texts for error codes, for the tools' messages.
#include <windows.h>

#include <cwchar>
#include <string>

// The system's message for id (a Win32 code, or an HRESULT that has a message
// of its own) without the final full stop and line break; empty when the
// system has none (Wine has none for many COM results). Throws std::bad_alloc.
inline std::wstring FormatSystemMessage(DWORD id) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, id, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  struct LocalBlock {
    wchar_t* block;
    ~LocalBlock() { LocalFree(block); }
  } owner{buffer};
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return text;
}

// "0x8007007E".
inline std::wstring HresultText(HRESULT result) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Texts of COM results that the system may have no message for (Wine has none).
inline const wchar_t* KnownComResultText(HRESULT result) {
  struct KnownResult {
    HRESULT result;
    const wchar_t* text;
  };
  static constexpr KnownResult kComResults[] = {
      {REGDB_E_CLASSNOTREG, L"Class not registered"},
      {CLASS_E_CLASSNOTAVAILABLE, L"ClassFactory cannot supply requested class"},
      {CLASS_E_NOAGGREGATION, L"Class does not support aggregation"},
      {CO_E_NOTINITIALIZED, L"CoInitialize has not been called"},
      {CO_E_ERRORINDLL, L"Error in the DLL"},
      {E_NOINTERFACE, L"No such interface supported"},
      {E_POINTER, L"Invalid pointer"},
      {E_NOTIMPL, L"Not implemented"},
      {E_UNEXPECTED, L"Catastrophic failure"},
      {E_FAIL, L"Unspecified error"},
      {DISP_E_BADVARTYPE, L"Bad variable type"},
  };
  for (const KnownResult& known : kComResults) {
    if (known.result == result) return known.text;
  }
  return nullptr;
}

// The system's message text for an HRESULT, without the final full stop and
// line break, or "unknown error" when the system has none.
inline std::wstring SystemMessageText(HRESULT result) {
  // Win32 codes carried in an HRESULT have their text under the plain code.
  const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result)
                                                                : static_cast<DWORD>(result);
  std::wstring message = FormatSystemMessage(code);
  if (!message.empty()) return message;
  const wchar_t* known = KnownComResultText(result);
  return known ? known : L"unknown error";
}

// "TEXT (0x8007007E)": the system's text for result beside the code. Every
// tool message that names a failure's code is made with this.
inline std::wstring DescribeHresult(HRESULT result) {
  return SystemMessageText(result) + L" (" + HresultText(result) + L")";
}
