#include <windows.h>

#include "module/Module.h"

// libstdc++'s release of its emergency exception pool, which its start-up
// allocates and nothing else frees.
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

// The records are built before the first call and torn down after the last one
// (see ModuleInstance.cpp); the entry point only refuses a load that failed.
// An unload by FreeLibrary (no reserved pointer) gives the run time's pool
// back, so that loading and unloading leaks nothing; at process exit the
// process's memory goes anyway, and other threads may have left the heap
// locked.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) return g_initFailed ? FALSE : TRUE;
  if (reason == DLL_PROCESS_DETACH && !reserved) __gnu_cxx::__freeres();
  return TRUE;
}
