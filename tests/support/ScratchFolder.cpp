/*
 * Creates a uniquely named folder under the temp path and removes its whole tree on destruction,
 * contents first because Windows removes only empty directories.
 */
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

void DeleteFolderTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // Following these entries would recurse into the same folder or its parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteFolderTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &entry));
    // The search must be closed before the folder is removed, since its open handle would keep the
    // folder in place.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Process ids come round again, so a folder of that name may be left over
  // from an earlier process: only a folder made here is fresh.
  static int s_count = 0;
  for (;;) {
    m_path = std::wstring(temp) + L"Brevon-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++s_count);
    if (CreateDirectoryW(m_path.c_str(), nullptr)) return;
    const DWORD error = GetLastError();
    // Only a taken name is worth another number; retrying on other errors could loop forever.
    if (error != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create the scratch folder, error " << error;
      return;
    }
  }
}

ScratchFolder::~ScratchFolder() { DeleteFolderTree(m_path); }

// Creates one level at a time: a\b makes a, then a\b. Results are ignored, so existing levels do
// no harm, and empty input returns the scratch folder itself.
std::wstring ScratchFolder::MakeFolder(const std::wstring& relative) const {
  std::wstring path = m_path;
  size_t start = 0;
  while (start < relative.size()) {
    const size_t end = relative.find(L'\\', start);
    path += L"\\" + relative.substr(start, end - start);
    CreateDirectoryW(path.c_str(), nullptr);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return path;
}
