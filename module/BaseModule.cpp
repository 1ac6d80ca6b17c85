#include "module/BaseModule.h"

#include "base/TestSeams.h"
#include "module/Module.h"

CBaseModule* g_pBaseModule = nullptr;

namespace {
constexpr wchar_t kBaseModuleLockFailure[] =
    L"ERROR : Unable to initialize critical section in CBaseModule\n";
}  // namespace

CBaseModule::CBaseModule(HINSTANCE instance) noexcept : m_instance(instance) {
  g_pBaseModule = this;
  if (FAILED(m_resourceLock.Create())) {
    if (CallIsDebuggerPresent()) CallOutputDebugString(kBaseModuleLockFailure);
    g_initFailed = true;
  }
}
