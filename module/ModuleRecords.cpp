/*
 * Sets up and tears down three of the process-wide records: the base module, the class-object
 * table and the window-class table. Each constructor creates a lock and, on failure, sets
 * g_initFailed; a flag or marker then tells teardown whether there is a lock to delete. The first
 * two publish themselves in globals, and the window-class teardown reads the base record's handle,
 * so that record has to outlive it.
 */
#include "module/ModuleRecords.h"

#include "base/CriticalSection.h"

CBaseModule* g_pBaseModule = nullptr;
CClassObjectTable* g_pClassObjectTable = nullptr;

namespace {
constexpr wchar_t kBaseModuleLockFailure[] =
    L"ERROR : Unable to initialize critical section in CBaseModule\n";
}  // namespace

CBaseModule::CBaseModule(HINSTANCE instance) noexcept
    : m_instance(instance), m_resourceLock(), m_hasResourceLock(CreateLock(m_resourceLock)) {
  g_pBaseModule = this;
  if (!m_hasResourceLock) {
    if (CallIsDebuggerPresent()) CallOutputDebugString(kBaseModuleLockFailure);
    g_initFailed = true;
  }
}

CBaseModule::~CBaseModule() {
  if (m_hasResourceLock) DeleteCriticalSection(&m_resourceLock);
  m_hasResourceLock = false;
}

CClassObjectTable::CClassObjectTable(HINSTANCE instance, ObjectMapEntry* const* mapStart,
                                     ObjectMapEntry* const* mapEnd) noexcept
    : m_setupMarker(0),
      m_typeLibInstance(instance),
      m_mapStart(mapStart),
      m_mapEnd(mapEnd),
      m_classObjectLock() {
  g_pClassObjectTable = this;
  if (CreateLock(m_classObjectLock)) {
    // Set only with the lock in place, so Cleanup never deletes one that was not created.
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
      // Gives back the reference that the cache held.
      classObject->Release();
      WriteCachedClassObject(cache, nullptr);
    }
  }
  DeleteCriticalSection(&m_classObjectLock);
  m_setupMarker = 0;
}

CWindowClassTable::CWindowClassTable() noexcept
    : m_setupMarker(sizeof(*this)), m_lock(), m_classes(nullptr), m_classCount(0) {
  if (!CreateLock(m_lock)) {
    g_initFailed = true;
    // Takes back the marker set in the initializer list, which turns Cleanup into a no-op.
    m_setupMarker = 0;
  }
}

CWindowClassTable::~CWindowClassTable() { Cleanup(); }

void CWindowClassTable::Cleanup() noexcept {
  if (!m_setupMarker) return;
  for (int i = 0; i < m_classCount; ++i) {
    UnregisterClassW(MAKEINTATOM(m_classes[i]), g_pBaseModule ? g_pBaseModule->m_instance : nullptr);
  }
  delete[] m_classes;
  m_classes = nullptr;
  m_classCount = 0;
  DeleteCriticalSection(&m_lock);
  m_setupMarker = 0;
}
