/*
 * Turns an HRESULT into text by asking the system first, then a small table of COM results, then
 * falling back on a fixed phrase, and separately tells whether the environment names a display.
 */
#include "ErrorText.h"

#include <cwchar>

#include "tools/common/SystemMessage.h"

namespace {
// Texts of COM results that the system may have no message for (Wine has none).
struct KnownResult {
  HRESULT hr;
  const wchar_t* text;
};
constexpr KnownResult kComResults[] = {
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

const wchar_t* KnownResultText(HRESULT hr) {
  for (const KnownResult& known : kComResults) {
    if (known.hr == hr) return known.text;
  }
  return nullptr;
}
}  // namespace

// For 0x8007007E the facility is FACILITY_WIN32, so the system is asked for 0x7E (126); E_FAIL is
// asked for whole. The table is searched with the full hr either way.
std::wstring SystemMessageText(HRESULT hr) {
  // Win32 codes carried in an HRESULT have their text under the plain code.
  const DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
  std::wstring message = FormatSystemMessage(code);
  if (!message.empty()) return message;
  const wchar_t* known = KnownResultText(hr);
  return known ? known : L"unknown error";
}

std::wstring DescribeHresult(HRESULT hr) { return SystemMessageText(hr) + L" (" + HresultText(hr) + L")"; }

// GetEnvironmentVariableW returns 0 for an unset or empty variable and the needed size for a value
// that does not fit, so two characters are enough to tell.
bool IsDisplayMissing() {
  wchar_t value[2];
  return GetEnvironmentVariableW(L"DISPLAY", value, 2) == 0 &&
         GetEnvironmentVariableW(L"WAYLAND_DISPLAY", value, 2) == 0;
}
