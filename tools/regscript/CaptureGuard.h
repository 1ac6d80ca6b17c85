#pragma once
// Keeps a DLL under capture inside the redirected root keys: the calls of its
// code that would leave them are refused and noted, through the import
// tables of every module that loads while the guard lives (the DLL and what
// it loads in turn, before their DllMain runs) and through GetProcAddress,
// for the functions they bind late.
#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

// Told of a type library just before the platform registers it for the DLL:
// the registration writes keys past the redirection (the 32-bit view's), so
// the capture watches them first.
using TypeLibWatcher = void (*)(ITypeLib* library, void* context);

// While the object lives, refuses the guarded modules' calls of
// RegOverridePredefKey (which would give a root back the machine's own key),
// their opening, making or deleting of keys in the 32-bit view
// (KEY_WOW64_32KEY, which leads past the scratch), the native registry
// functions of ntdll (which name keys by their full paths), and their
// starting of programs (a process of its own is not redirected). Each
// refusal is noted. Modules loaded from the system folder are the
// platform's and not guarded. One guard at a time.
class CCaptureGuard {
 public:
  CCaptureGuard(TypeLibWatcher watcher, void* context) noexcept;
  ~CCaptureGuard();
  CCaptureGuard(const CCaptureGuard&) = delete;
  CCaptureGuard& operator=(const CCaptureGuard&) = delete;

  // Whether modules are guarded as they load; false when the system tells
  // this process of no loads.
  bool isWatchingLoads() const noexcept { return m_cookie != nullptr; }

  // What was refused, one line each, in the order it happened.
  std::vector<std::wstring> refusals() const;

  // The guarded modules that are loaded now, by path.
  std::vector<std::wstring> loadedModules() const;

 private:
  void* m_cookie = nullptr;
};
