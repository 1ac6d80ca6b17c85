#pragma once
// The --timeout of the tools that run a DLL in a child process (the doctor,
// regscript capture): how long the child may take before it is ended.
#include <cwchar>
#include <string>

// A day: longer than any DLL's registration or class creation may take.
constexpr unsigned kLongestTimeoutSeconds = 24 * 60 * 60;

// Reads whole seconds from 1 to kLongestTimeoutSeconds, digits only. False,
// with seconds unchanged, for anything else.
inline bool ParseTimeoutSeconds(const std::wstring& text, unsigned& seconds) {
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of(L"0123456789") != std::wstring::npos)
    return false;
  const unsigned long value = std::wcstoul(text.c_str(), nullptr, 10);
  if (value < 1 || value > kLongestTimeoutSeconds) return false;
  seconds = static_cast<unsigned>(value);
  return true;
}
