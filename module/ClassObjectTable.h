#pragma once
#include <windows.h>

#include "base/CriticalSection.h"
#include "module/ObjectMapEntry.h"

// The class-object table: the object map and the lock that serialises the lazy
// creation of class objects.
class CClassObjectTable {
 public:
  CClassObjectTable(HINSTANCE instance, ObjectMapEntry* const* mapStart,
                    ObjectMapEntry* const* mapEnd) noexcept;
  ~CClassObjectTable();
  CClassObjectTable(const CClassObjectTable&) = delete;
  CClassObjectTable& operator=(const CClassObjectTable&) = delete;

  // Releases every cached class object, deletes the lock and clears the marker.
  // Does nothing while the marker is zero, so it runs at most once.
  void Cleanup() noexcept;

  bool IsSetUp() const noexcept { return m_setupMarker != 0; }

  UINT32 m_setupMarker;
  HINSTANCE m_typeLibInstance;
  ObjectMapEntry* const* m_mapStart;
  ObjectMapEntry* const* m_mapEnd;
  CCriticalSection m_classObjectLock;
};

extern CClassObjectTable* g_pClassObjectTable;
