#include "module/ClassObjectTable.h"

#include "module/Module.h"

CClassObjectTable* g_pClassObjectTable = nullptr;

CClassObjectTable::CClassObjectTable(HINSTANCE instance, ObjectMapEntry* const* mapStart,
                                     ObjectMapEntry* const* mapEnd) noexcept
    : m_setupMarker(0), m_typeLibInstance(instance), m_mapStart(mapStart), m_mapEnd(mapEnd) {
  g_pClassObjectTable = this;
  if (SUCCEEDED(m_classObjectLock.Create())) {
    m_setupMarker = sizeof(*this);
  } else {
    g_initFailed = true;
  }
}

CClassObjectTable::~CClassObjectTable() { Cleanup(); }

void CClassObjectTable::Cleanup() noexcept {
  if (!m_setupMarker) return;
  for (auto slot = m_mapStart; slot != m_mapEnd; ++slot) {
    if (!*slot || !(*slot)->cache) continue;
    ClassObjectCache& cache = *(*slot)->cache;
    if (IUnknown* classObject = ReadCachedClassObject(cache)) {
      classObject->Release();
      // Emptied so that a later read finds null, not a released object.
      WriteCachedClassObject(cache, nullptr);
    }
  }
  m_classObjectLock.Delete();
  m_setupMarker = 0;
}
