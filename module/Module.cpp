#include "module/Module.h"

#include <new>

#include "base/ResultMacros.h"
#include "base/TestSeams.h"
#include "module/BaseModule.h"
#include "module/ClassObjectTable.h"
#include "registrar/RegObject.h"

CBrevonUIModule* g_pModule = nullptr;
bool g_initFailed = false;

const wchar_t kModuleAppIdText[] = L"{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}";

namespace {
constexpr size_t kPathCapacity = MAX_PATH;
// Room for the worst case: a path of 259 characters, all of them quotes, doubles to 518 and still
// leaves space for the NUL in 520.
constexpr size_t kEscapedPathCapacity = 2 * MAX_PATH;

// Copies path into escaped, writing every single quote twice, so that the
// script's quoting turns it back into the exact path. Stops once the buffer
// is full and always ends the copy with a NUL.
void EscapeQuotes(const wchar_t* path, wchar_t (&escaped)[kEscapedPathCapacity]) noexcept {
  size_t written = 0;
  for (const wchar_t* c = path; *c && written < kEscapedPathCapacity - 1; ++c) {
    escaped[written++] = *c;
    if (*c == L'\'' && written < kEscapedPathCapacity - 1) escaped[written++] = L'\'';
  }
  escaped[written] = L'\0';
}

void NotifyObjectMap(bool constructed) noexcept {
  if (!g_pClassObjectTable) return;
  for (auto slot = g_pClassObjectTable->m_mapStart; slot != g_pClassObjectTable->m_mapEnd; ++slot) {
    if (*slot && (*slot)->notifyModuleState) (*slot)->notifyModuleState(constructed);
  }
}
}  // namespace

CModule::CModule() noexcept
    : m_setupMarker(0), m_lockCount(0), m_cleanupList(nullptr), m_globalInterfaceTable(nullptr) {}

CModule::~CModule() = default;

LONG CModule::LockModule() noexcept { return InterlockedIncrement(&m_lockCount); }

LONG CModule::UnlockModule() noexcept { return InterlockedDecrement(&m_lockCount); }

LONG CModule::GetModuleLockCount() const noexcept { return m_lockCount; }

HRESULT CModule::GetGlobalInterfaceTable(IGlobalInterfaceTable** table) noexcept {
  if (!table) return E_POINTER;
  auto* volatile* field = reinterpret_cast<void* volatile*>(&m_globalInterfaceTable);
  auto* held = static_cast<IGlobalInterfaceTable*>(
      InterlockedCompareExchangePointer(field, nullptr, nullptr));
  if (!held) {
    IGlobalInterfaceTable* created = nullptr;
    RETURN_IF_FAILED(CallCoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr,
                                          CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                                          reinterpret_cast<void**>(&created)));
    // Threads that found no table may each have made one: the first to store
    // its own keeps it, and the others let theirs go.
    held = static_cast<IGlobalInterfaceTable*>(
        InterlockedCompareExchangePointer(field, created, nullptr));
    if (held) {
      created->Release();
    } else {
      held = created;
    }
  }
  held->AddRef();
  *table = held;
  return S_OK;
}

HRESULT CModule::AddModuleReplacements(IRegistrarBase*) noexcept { return S_OK; }

HRESULT CModule::AddCleanupFunction(CleanupFunction function, void* argument) noexcept {
  auto entry = new (std::nothrow) CleanupEntry{function, argument, nullptr};
  if (!entry) return E_OUTOFMEMORY;
  // Only the linking needs the lock; the allocation has already succeeded by now.
  CLockGuard guard(m_moduleLock);
  entry->next = m_cleanupList;
  m_cleanupList = entry;
  return S_OK;
}

void CModule::RunCleanupFunctions() noexcept {
  CleanupEntry* entry = m_cleanupList;
  // Detached before the first call, so a function that registers another one adds to a fresh list
  // and does not disturb this walk.
  m_cleanupList = nullptr;
  while (entry) {
    entry->function(entry->argument);
    CleanupEntry* next = entry->next;
    delete entry;
    entry = next;
  }
}

void CModule::Terminate() noexcept {
  // Comes before the marker check, so the map is told even when the lock could not be created.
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
    // Nonzero means set up; while it is zero, Terminate leaves the lock alone.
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

HRESULT CBrevonUIModule::ApplyRegistryScript(UINT resourceId, bool registering,
                                             const ReplacementEntry* replacements) noexcept {
  CRegObject registrar;
  for (const ReplacementEntry* entry = replacements; entry && entry->name; ++entry) {
    if (entry->value) RETURN_IF_FAILED(registrar.AppendReplacement(entry->name, entry->value));
  }
  RETURN_IF_FAILED(AddModuleReplacements(&registrar));

  wchar_t path[kPathCapacity];
  const DWORD length = CallGetModuleFileName(g_pBaseModule->m_instance, path, kPathCapacity);
  // A failure never becomes success, also when the platform left no code.
  if (length == 0) return HresultFromLastError();
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), length == kPathCapacity);

  wchar_t escaped[kEscapedPathCapacity];
  EscapeQuotes(path, escaped);
  RETURN_HR_IF(E_OUTOFMEMORY, FAILED(registrar.AppendReplacement(L"Module", escaped)));
  RETURN_HR_IF(E_OUTOFMEMORY, FAILED(registrar.AppendReplacement(L"Module_Raw", escaped)));

  return registrar.ApplyResourceScript(path, MAKEINTRESOURCEW(resourceId), L"REGISTRY",
                                       registering);
}
