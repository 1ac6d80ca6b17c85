#pragma once
// The file of a loaded module, for the tools that name a DLL or start
// themselves again.
#include <windows.h>

#include <string>

// The path of module's file (null: this program's), however long it is;
// empty when the system gives none. Throws std::bad_alloc.
inline std::wstring ReadModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD units = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (units == 0) return std::wstring();
    // A path that fills the buffer may have been cut short.
    if (units < path.size()) {
      path.resize(units);
      return path;
    }
    path.resize(path.size() * 2);
  }
}
