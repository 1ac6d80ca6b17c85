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
