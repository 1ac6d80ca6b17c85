#include "module/Module.h"

#include <new>

#include "module/ClassObjectTable.h"
#include "registrar/RegistrarBase.h"

CBrevonUIModule* g_pModule = nullptr;
bool g_initFailed = false;

const wchar_t kModuleAppIdText[] = L"{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}";

namespace {
void NotifyObjectMap(bool constructed) noexcept {
  if (!g_pClassObjectTable) return;
  for (auto slot = g_pClassObjectTable->m_mapStart; slot != g_pClassObjectTable->m_mapEnd; ++slot) {
    if (*slot && (*slot)->notifyModuleState) (*slot)->notifyModuleState(constructed);
  }
}
}  // namespace

CModule::CModule() noexcept
    : m_setupMarker(0),
      m_lockCount(0),
      m_cleanupList(nullptr),
      m_globalInterfaceTable(nullptr) {}

CModule::~CModule() = default;

LONG CModule::LockModule() noexcept { return InterlockedIncrement(&m_lockCount); }

LONG CModule::UnlockModule() noexcept { return InterlockedDecrement(&m_lockCount); }

LONG CModule::GetModuleLockCount() const noexcept { return m_lockCount; }

HRESULT CModule::GetGlobalInterfaceTable(IGlobalInterfaceTable** table) noexcept {
  if (!table) return E_POINTER;
  HRESULT hr = S_OK;
  if (!m_globalInterfaceTable) {
    hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IGlobalInterfaceTable,
                          reinterpret_cast<void**>(&m_globalInterfaceTable));
    if (FAILED(hr)) {
      m_globalInterfaceTable = nullptr;
      return hr;
    }
  }
  *table = m_globalInterfaceTable;
  m_globalInterfaceTable->AddRef();
  return hr;
}

HRESULT CModule::AddModuleReplacements(IRegistrarBase*) noexcept { return S_OK; }

HRESULT CModule::AddCleanupFunction(CleanupFunction function, void* argument) noexcept {
  auto entry = new (std::nothrow) CleanupEntry{function, argument, nullptr};
  if (!entry) return E_OUTOFMEMORY;
  CLockGuard guard(m_moduleLock);
  entry->next = m_cleanupList;
  m_cleanupList = entry;
  return S_OK;
}

void CModule::RunCleanupFunctions() noexcept {
  CleanupEntry* entry = m_cleanupList;
  m_cleanupList = nullptr;
  while (entry) {
    entry->function(entry->argument);
    CleanupEntry* next = entry->next;
    delete entry;
    entry = next;
  }
}

void CModule::Terminate() noexcept {
  NotifyObjectMap(false);
  if (!m_setupMarker) return;
  if (m_cleanupList) RunCleanupFunctions();
  if (m_globalInterfaceTable) {
    m_globalInterfaceTable->Release();
    m_globalInterfaceTable = nullptr;
  }
  m_moduleLock.Delete();
  m_setupMarker = 0;
}

CBrevonUIModule::CBrevonUIModule() noexcept {
  g_pModule = this;
  if (SUCCEEDED(m_moduleLock.Create())) {
    m_setupMarker = sizeof(*this);
  } else {
    g_initFailed = true;
  }
  NotifyObjectMap(true);
}

CBrevonUIModule::~CBrevonUIModule() { Terminate(); }

HRESULT CBrevonUIModule::AddModuleReplacements(IRegistrarBase* registrar) noexcept {
  if (!registrar) return E_POINTER;
  return registrar->AppendReplacement(L"APPID", kModuleAppIdText);
}
