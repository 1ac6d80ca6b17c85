#include "support/TestPaths.h"

#include <windows.h>

std::wstring TestProgramFolder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring BuiltDllPath() {
  std::wstring folder = TestProgramFolder();
  folder.pop_back();
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"BrevonUI.dll";
}
