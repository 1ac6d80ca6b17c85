#pragma once
#include <windows.h>

// Points a loaded module's import of one function (by name, from the DLL
// named, compared without case) at a replacement, and back when it goes.
// The module calls the replacement from then on; Original() is the function
// the import held, for the replacement to call on.
class CImportReplacement {
 public:
  CImportReplacement(HMODULE module, const char* dllName, const char* functionName,
                     void* replacement);
  ~CImportReplacement();
  CImportReplacement(const CImportReplacement&) = delete;
  CImportReplacement& operator=(const CImportReplacement&) = delete;

  // False when the module has no such import: nothing was replaced.
  bool IsReplaced() const { return m_slot != nullptr; }
  void* Original() const { return m_original; }

 private:
  ULONG_PTR* m_slot = nullptr;
  void* m_original = nullptr;
};
