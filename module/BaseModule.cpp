#include "module/BaseModule.h"

#include "base/CriticalSection.h"
#include "base/PlatformHooks.h"
#include "module/Module.h"

CBaseModule* g_pBaseModule = nullptr;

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
