#include "tools/common/FilePaths.h"

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) return path;
  std::wstring full(units, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), units, &full[0], nullptr);
  full.resize(written < units ? written : 0);
  return full.empty() ? path : full;
}
