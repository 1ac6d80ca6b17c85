#pragma once
#include <windows.h>

#include "base/CriticalSection.h"

// The window-class record: window classes to unregister at unload. Nothing in
// the DLL registers one, so the list stays empty.
class CWindowClassTable {
 public:
  CWindowClassTable() noexcept;
  ~CWindowClassTable();
  CWindowClassTable(const CWindowClassTable&) = delete;
  CWindowClassTable& operator=(const CWindowClassTable&) = delete;

  // Unregisters the listed classes, frees the list, deletes the lock and clears
  // the marker. Does nothing while the marker is zero.
  void Cleanup() noexcept;

  UINT32 m_setupMarker;
  CCriticalSection m_lock;
  ATOM* m_classes;
  int m_classCount;
};
