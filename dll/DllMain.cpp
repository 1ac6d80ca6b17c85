#include <windows.h>

#include "module/Module.h"

// The records are built before the first call and torn down after the last one
// (see ModuleInstance.cpp); the entry point only refuses a load that failed.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return g_initFailed ? FALSE : TRUE;
  return TRUE;
}
