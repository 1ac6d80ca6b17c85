#pragma once
#include <windows.h>

#include "base/CriticalSection.h"

// The base module record: the DLL's instance handle and its resource lock.
class CBaseModule {
 public:
  explicit CBaseModule(HINSTANCE instance) noexcept;
  ~CBaseModule() = default;
  CBaseModule(const CBaseModule&) = delete;
  CBaseModule& operator=(const CBaseModule&) = delete;

  HINSTANCE m_instance;
  CCriticalSection m_resourceLock;  // no part of the DLL takes it
};

extern CBaseModule* g_pBaseModule;
