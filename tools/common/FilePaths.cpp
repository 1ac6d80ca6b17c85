#include "tools/common/FilePaths.h"

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) return path;
  std::wstring full(units, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), units, &full[0], nullptr);
  full.resize(written < units ? written : 0);
  return full.empty() ? path : full;
}

std::wstring ModulePathOf(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD units = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (units == 0) return std::wstring();
    if (units < path.size()) {
      path.resize(units);
      return path;
    }
    path.resize(path.size() * 2);
  }
}
