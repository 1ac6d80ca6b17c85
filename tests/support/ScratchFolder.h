#pragma once
#include <windows.h>

#include <string>

// A fresh folder under the temp folder, deleted with everything in it.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return m_path; }

  // Creates folder (relative, backslash-separated) and its parents; returns its path.
  std::wstring MakeFolder(const std::wstring& relative) const;

 private:
  std::wstring m_path;
};

// Deletes a folder with everything in it.
void DeleteFolderTree(const std::wstring& folder);
