/*
 * Reads registry strings and words class ids for the doctor's findings. ReadString fills a local
 * buffer and assigns text only after the last step that can fail, which is how text keeps its
 * value on failure.
 */
#include "DoctorText.h"

#include <objbase.h>

#include <cwchar>
#include <iterator>

#include "com/Guids.h"

LONG ReadString(HKEY key, const wchar_t* name, std::wstring& text, DWORD& type) {
  DWORD size = 0;
  // Asks for type and size only, so a value of another type is refused before its data is read.
  LONG code = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (code != ERROR_SUCCESS) return code;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATATYPE;
  // Registry strings may lack a terminator, so one character is added: 10 bytes give a buffer of
  // 6.
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  code = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (code != ERROR_SUCCESS) return code;
  // Cuts at the first null, which drops the terminator and the spare character.
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  if (type == REG_EXPAND_SZ) {
    const DWORD length = ExpandEnvironmentStringsW(buffer.c_str(), nullptr, 0);
    std::wstring expanded(length, L'\0');
    ExpandEnvironmentStringsW(buffer.c_str(), expanded.data(), length);
    expanded.resize(wcsnlen(expanded.c_str(), expanded.size()));
    buffer = expanded;
  }
  text = buffer;
  return ERROR_SUCCESS;
}

bool ReadString(HKEY key, const wchar_t* name, std::wstring& text) {
  DWORD type = 0;
  return ReadString(key, name, text, type) == ERROR_SUCCESS;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring ClassText(REFCLSID classId) {
  // 38 characters for the id in braces and one for the terminator.
  wchar_t text[39];
  StringFromGUID2(classId, text, static_cast<int>(std::size(text)));
  return text;
}

std::wstring BrevonClassText() { return ClassText(CLSID_BrevonAPOPropPage); }

std::wstring ReinstallClassRemedy(const std::wstring& classText) {
  return L"install what registers " + classText + L" again";
}
