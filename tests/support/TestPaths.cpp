/*
 * Derives paths from the running program's own location instead of the current directory: the test
 * folder comes from the executable's path, the build folder is one level up, and the other paths
 * are appended to these.
 */
#include "support/TestPaths.h"

#include <windows.h>

#include <fstream>
#include <sstream>

std::wstring TestProgramFolder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

namespace {
// The folder above the test programs, with a trailing backslash.
std::wstring BuildFolder() {
  std::wstring folder = TestProgramFolder();
  // Without this the search would find the trailing backslash again: "C:\b\tests\" must become
  // "C:\b\".
  folder.pop_back();
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}
}  // namespace

std::wstring BuiltDllPath() { return BuildFolder() + L"BrevonUI.dll"; }

std::wstring BuiltToolPath(const std::wstring& name) { return BuildFolder() + L"tools\\" + name; }

std::wstring TestDataPath(const std::string& relative) {
  std::wstring path = TestProgramFolder() + L"data\\";
  for (const char c : relative)
    path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

std::string ReadTestData(const std::string& relative) {
  // Binary mode keeps CR LF pairs from being translated.
  std::ifstream file(TestDataPath(relative).c_str(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
