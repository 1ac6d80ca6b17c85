#pragma once
// UTF-8 of the tools' wide text, for what they print and the files they write.
#include <windows.h>

#include <string>

// UTF-8 of text; an unpaired surrogate becomes U+FFFD. Throws std::bad_alloc.
inline std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int units = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, &utf8[0], bytes, nullptr, nullptr);
  return utf8;
}
