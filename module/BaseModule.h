#pragma once
#include <windows.h>

// The base module record: the DLL's instance handle and its resource lock.
class CBaseModule {
 public:
  explicit CBaseModule(HINSTANCE instance) noexcept;
  ~CBaseModule();
  CBaseModule(const CBaseModule&) = delete;
  CBaseModule& operator=(const CBaseModule&) = delete;

  HINSTANCE m_instance;
  CRITICAL_SECTION m_resourceLock;

 private:
  bool m_hasResourceLock;
};

extern CBaseModule* g_pBaseModule;
