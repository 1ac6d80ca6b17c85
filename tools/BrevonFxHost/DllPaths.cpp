/*
 * Works out from a path's text whether it is full and which driver store package folder holds it,
 * then searches that folder for other files of the same name. DriverStoreFolder compares the path
 * with the store's root and cuts out the component after it. DriverStorePackagePath builds on that
 * answer and FindPackageCopies on the latter, so an empty string means "not in the store" and ends
 * each of them early. Names are compared without regard to case.
 */
#include "DllPaths.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "base/TestSeams.h"
#include "base/UniqueHandle.h"

namespace {
// System32\DriverStore\FileRepository\, where an installed package's files
// stay, one folder a package; "" when the system folder cannot be read.
std::wstring DriverStoreRoot() {
  wchar_t system[MAX_PATH];
  const UINT length = CallGetSystemDirectory(system, MAX_PATH);
  // A return of MAX_PATH or more is the size that a larger buffer would need, not the length of a
  // path that was written.
  if (length == 0 || length >= MAX_PATH) return L"";
  return std::wstring(system, length) + L"\\DriverStore\\FileRepository\\";
}

bool IsSamePath(const std::wstring& one, const std::wstring& other) {
  return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                              static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// Adds every file called name in folder and its subfolders to found. Links to
// other folders are not followed: they could lead out of the package or round
// in a loop.
void FindFilesBelow(const std::wstring& folder, const std::wstring& name,
                    std::vector<std::wstring>& found) {
  WIN32_FIND_DATAW entry;
  CUniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!search) return;
  do {
    const std::wstring entryName = entry.cFileName;
    const std::wstring path = folder + L"\\" + entryName;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // Only files can match: a subfolder that bears the wanted name is searched, not added.
      if (IsSamePath(entryName, name)) found.push_back(path);
    } else if (entryName != L"." && entryName != L".." &&
               !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      FindFilesBelow(path, name, found);
    }
  } while (FindNextFileW(search.get(), &entry));
}
}  // namespace

bool IsFullPath(const std::wstring& path) {
  // "C:\x.dll" and "C:/x.dll" pass; "C:x.dll", which depends on the drive's current folder, does
  // not.
  const bool onDrive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool onShare = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return onDrive || onShare;
}

std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring DriverStoreFolder(const std::wstring& path) {
  const std::wstring store = DriverStoreRoot();
  if (store.empty()) return L"";
  const int size = static_cast<int>(store.size());
  // The root ends in a backslash, so a folder whose name merely starts with "FileRepository" does
  // not match. The size test comes first because the comparison reads size characters of path.
  const bool inStore =
      path.size() > store.size() &&
      CompareStringOrdinal(path.c_str(), size, store.c_str(), size, TRUE) == CSTR_EQUAL;
  if (!inStore) return L"";
  // A file directly in FileRepository has no further backslash, so it belongs to no package and
  // gives "".
  const size_t end = path.find(L'\\', store.size());
  return end == std::wstring::npos ? L"" : path.substr(store.size(), end - store.size());
}

std::wstring DriverStorePackagePath(const std::wstring& path) {
  const std::wstring folder = DriverStoreFolder(path);
  // Cuts path itself instead of joining root and folder, which keeps path's spelling; the result
  // has no backslash at its end.
  return folder.empty() ? L"" : path.substr(0, DriverStoreRoot().size() + folder.size());
}

std::wstring PackageInfName(const std::wstring& folder) {
  std::wstring lower = folder;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  // Lowering goes character by character, so a position in lower is valid in folder:
  // "BrevonFx.inf_amd64_1" has ".inf_" at 8 and gives the first 12 characters, "BrevonFx.inf".
  const size_t end = lower.find(L".inf_");
  return end == std::wstring::npos || end == 0 ? L"" : folder.substr(0, end + 4);
}

std::vector<std::wstring> FindPackageCopies(const std::wstring& path) {
  std::vector<std::wstring> copies;
  const std::wstring package = DriverStorePackagePath(path);
  if (package.empty()) return copies;
  FindFilesBelow(package, FileName(path), copies);
  // The search starts at the package folder, so it can find path itself too, perhaps in other case
  // than the registry has it.
  const auto registered = [&path](const std::wstring& copy) { return IsSamePath(copy, path); };
  copies.erase(std::remove_if(copies.begin(), copies.end(), registered), copies.end());
  std::sort(copies.begin(), copies.end());
  return copies;
}
