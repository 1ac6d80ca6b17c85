#pragma once
// A stand-in for the whole registry of this process, so that scripts can be
// applied without touching the machine's own keys.
#include <windows.h>

#include "base/UniqueHandle.h"
#include "registrar/ScriptParser.h"
#include "tools/common/ScratchKey.h"

// Points every predefined root key of this process at an empty key of its own
// below HKEY_CURRENT_USER\Software\BrevonRegscript, and restores the roots and
// deletes those keys when it goes.
class CRedirectedRegistry {
 public:
  // One predefined root key and the scratch key that stands in for it.
  struct Root {
    LPCWSTR name;  // the short name a script gives it: HKCR, HKCU, ...
    HKEY predefined;
    CUniqueKey scratch;  // empty until Create succeeds
    CRootRedirection redirection;
  };
  // A root for each that a script can name, in the engine's order.
  static constexpr size_t kRootCount = kRootKeyCount;

  CRedirectedRegistry() noexcept;
  ~CRedirectedRegistry();
  CRedirectedRegistry(const CRedirectedRegistry&) = delete;
  CRedirectedRegistry& operator=(const CRedirectedRegistry&) = delete;

  // Makes the scratch keys and redirects the roots. A root that cannot be
  // redirected fails the whole, except HKPD and HKDD: the registry keeps no
  // keys of its own below those, so a script cannot change anything there.
  // On failure nothing stays redirected or created.
  HRESULT Create() noexcept;

  // Leaves every root redirected and every scratch key in place for the rest
  // of the process (code that may still write must not find the machine's
  // own keys): RemoveScratchKeysOf deletes them once it has ended.
  void Keep() noexcept;

  const Root& At(size_t index) const noexcept { return m_roots[index]; }

 private:
  void Release() noexcept;

  CScratchKey m_base;  // below the real HKEY_CURRENT_USER; goes after the roots
  Root m_roots[kRootCount];
};

// Whether scratch keys that the process with this id made are left below
// HKEY_CURRENT_USER (keys of other processes may stand beside them).
bool HasScratchKeysOf(DWORD processId);

// Deletes the scratch keys that the process with this id made (one that was
// ended before it could delete its own). The keys of other processes stay,
// and so do all when a process of that id runs again (another, with the id).
void RemoveScratchKeysOf(DWORD processId);

// Deletes the scratch keys of every process that no longer runs: runs that
// were ended, or died, before they could delete their own.
void RemoveStaleScratchKeys();
