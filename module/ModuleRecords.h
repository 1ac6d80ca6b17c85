#pragma once
// The four process-wide records, built in this order and torn down in reverse.
// Two are inert by design: the window-class record stays empty (the DLL
// registers no window class) and the base module's resource lock is never
// taken; both are built, can refuse the load and are torn down all the same.
#include "module/BaseModule.h"
#include "module/ClassObjectTable.h"
#include "module/Module.h"
#include "module/WindowClassTable.h"

struct ModuleRecords {
  ModuleRecords(HINSTANCE instance, ObjectMapEntry* const* mapStart,
                ObjectMapEntry* const* mapEnd) noexcept
      : baseModule(instance), classObjects(instance, mapStart, mapEnd) {}

  CBaseModule baseModule;
  CClassObjectTable classObjects;
  CBrevonUIModule module;
  CWindowClassTable windowClasses;
};

// The image the running code belongs to: the DLL, or a test program that links
// the DLL's code.
extern "C" IMAGE_DOS_HEADER __ImageBase;
inline HINSTANCE CurrentImageHandle() noexcept { return reinterpret_cast<HINSTANCE>(&__ImageBase); }
