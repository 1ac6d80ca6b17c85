#pragma once
// The keys of the real registry that the platform's type library
// registration may write past the redirection of the root keys, watched
// across a capture and left as they were.
#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/common/RegistryTree.h"

// A key that registering wrote outside the scratch registry, in the real one.
struct OutsideWrite {
  std::wstring path;  // below HKCR: Wow6432Node\Interface\{...}
  RegistryNode tree;  // what it held right after registering (named after its last part)
  std::wstring fate;  // what became of it, for the reader
};

// Watches TypeLib\{LIBID} and Interface\{IID} of the DLL's type libraries
// (those it carries, and those it registers from files of its own), also
// below HKCR\Wow6432Node: what a capture made there and left is
// deleted, what was there before and was changed is put back as it was.
class COutsideWatch {
 public:
  COutsideWatch();
  ~COutsideWatch();
  COutsideWatch(const COutsideWatch&) = delete;
  COutsideWatch& operator=(const COutsideWatch&) = delete;

  // Reads the keys of the type libraries that module (loaded from path)
  // carries, as they are before the capture, while the root keys are still
  // the machine's own.
  void Start(HMODULE module, const std::wstring& path);
  // The same for a DLL that this process does not run (a capture's parent):
  // it is loaded as data only.
  void Start(const std::wstring& dll);
  // Watches the keys of a type library that the DLL registers from a file of
  // its own too, as they are now (the parents were opened by Start, before
  // the roots were redirected).
  void Watch(ITypeLib* library) noexcept;
  // Reads the keys as registering left them.
  void ReadRegistered();
  // With the root keys the machine's own again: leaves the keys as they were
  // before the capture (reading them as registering left them first, unless
  // ReadRegistered did); what was written there, and what became of it.
  std::vector<OutsideWrite> Settle();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};
