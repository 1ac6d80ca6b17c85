#pragma once
#include <windows.h>
#include <objidl.h>

#include "base/CriticalSection.h"

struct IRegistrarBase;

// One replacement pair handed to ApplyRegistryScript. A list ends at the first
// entry whose name is null.
struct ReplacementEntry {
  const wchar_t* name;
  const wchar_t* value;
};

// A function registered with the module object, called once at its destruction.
using CleanupFunction = void (*)(void* argument);

struct CleanupEntry {
  CleanupFunction function;
  void* argument;
  CleanupEntry* next;  // the next older entry; null at the oldest
};

// The module object's state: the lock count that keeps the DLL loaded, the
// re-entrant module lock, the clean-up list and the global interface table.
class CModule {
 public:
  CModule() noexcept;
  virtual ~CModule();
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;

  // Atomically adds one to the lock count; returns the count after the change.
  virtual LONG LockModule() noexcept;
  // Atomically subtracts one from the lock count; returns the count after it.
  virtual LONG UnlockModule() noexcept;
  virtual LONG GetModuleLockCount() const noexcept;
  // Hands out the process's global interface table with a reference for the
  // caller. On failure the out pointer is untouched and nothing is kept.
  virtual HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** table) noexcept;
  // Adds the module-wide registry replacements to a registrar.
  virtual HRESULT AddModuleReplacements(IRegistrarBase* registrar) noexcept;

  // Registers function(argument) to run when the module object is destroyed.
  // E_OUTOFMEMORY leaves the list unchanged.
  HRESULT AddCleanupFunction(CleanupFunction function, void* argument) noexcept;
  // Runs and frees every registered clean-up function, newest first.
  void RunCleanupFunctions() noexcept;

  // The unload step of the module object: notifies the object map, then, once
  // only, runs the clean-up list, drops the global interface table and deletes
  // the module lock. A second call only repeats the notifications.
  void Terminate() noexcept;

  CCriticalSection& ModuleLock() noexcept { return m_moduleLock; }
  bool IsSetUp() const noexcept { return m_setupMarker != 0; }

 protected:
  UINT32 m_setupMarker;
  volatile LONG m_lockCount;
  CleanupEntry* m_cleanupList;
  CCriticalSection m_moduleLock;
  IGlobalInterfaceTable* m_globalInterfaceTable;
};

template <class T>
class CModuleT : public CModule {};

template <class T>
class CDllModuleT : public CModuleT<T> {};

// The DLL's module object.
class CBrevonUIModule : public CDllModuleT<CBrevonUIModule> {
 public:
  CBrevonUIModule() noexcept;
  ~CBrevonUIModule() override;

  HRESULT AddModuleReplacements(IRegistrarBase* registrar) noexcept override;

  // Applies the DLL's "REGISTRY" script resourceId in one direction, with the
  // module's replacements and the given list (may be null).
  HRESULT ApplyRegistryScript(UINT resourceId, bool registering,
                              const ReplacementEntry* replacements) noexcept;
};

extern CBrevonUIModule* g_pModule;
extern bool g_initFailed;

// The module's AppID as registry text.
extern const wchar_t kModuleAppIdText[];
