#include "module/WindowClassTable.h"

#include "module/BaseModule.h"
#include "module/Module.h"

CWindowClassTable::CWindowClassTable() noexcept
    : m_setupMarker(sizeof(*this)), m_classes(nullptr), m_classCount(0) {
  if (FAILED(m_lock.Create())) {
    g_initFailed = true;
    m_setupMarker = 0;
  }
}

CWindowClassTable::~CWindowClassTable() { Cleanup(); }

void CWindowClassTable::Cleanup() noexcept {
  if (!m_setupMarker) return;
  for (int i = 0; i < m_classCount; ++i) {
    UnregisterClassW(MAKEINTATOM(m_classes[i]),
                     g_pBaseModule ? g_pBaseModule->m_instance : nullptr);
  }
  delete[] m_classes;
  m_classes = nullptr;
  m_classCount = 0;
  m_lock.Delete();
  m_setupMarker = 0;
}
