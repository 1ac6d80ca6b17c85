#pragma once
// Keeps a DLL under capture inside the redirected root keys: its own calls
// that would leave them are refused and noted, through its import table
// (and GetProcAddress, for the functions it binds late).
#include <windows.h>

#include <string>
#include <vector>

// Refuses, while the object lives, the DLL's calls of RegOverridePredefKey
// (which would give a root back the machine's own key) and its opening,
// making or deleting of keys in the 32-bit registry view (KEY_WOW64_32KEY,
// which leads past the scratch). Each refusal is noted. One at a time.
class CCaptureGuard {
 public:
  explicit CCaptureGuard(HMODULE dll) noexcept;
  ~CCaptureGuard();
  CCaptureGuard(const CCaptureGuard&) = delete;
  CCaptureGuard& operator=(const CCaptureGuard&) = delete;

  // What was refused, one line each, in the order it happened.
  const std::vector<std::wstring>& refusals() const noexcept;

 private:
  struct Patch {
    void** slot;
    void* original;
  };
  std::vector<Patch> m_patches;
};
