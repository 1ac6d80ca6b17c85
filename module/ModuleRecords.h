#pragma once
// The four process-wide records, built in this order and torn down in reverse.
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
inline HINSTANCE CurrentImageHandle() noexcept {
  return reinterpret_cast<HINSTANCE>(&__ImageBase);
}
