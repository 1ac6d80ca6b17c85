#pragma once
// What a DLL's DllRegisterServer writes, found by letting it write into a
// scratch registry that stands in for every root key.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/common/RegistryTree.h"

// One root key's part of a capture.
struct CapturedRoot {
  std::wstring name;     // HKCR, HKCU, ...
  RegistryNode written;  // what registering wrote below it
  RegistryNode removed;  // what the DLL's own unregistering removed of that
};

// A key that registering wrote outside the scratch registry, in the real one.
struct OutsideWrite {
  std::wstring path;   // below HKCR: Wow6432Node\Interface\{...}
  RegistryNode tree;   // what it held right after registering (named after its last part)
  std::wstring fate;   // what became of it, for the reader
};

struct RegistryCapture {
  std::vector<std::wstring> dllPaths;  // the DLL's path as given and as it knows itself
  std::wstring dllName;                // BrevonUI.dll
  std::vector<CapturedRoot> roots;     // the roots written to, in the scratch's order
  std::vector<OutsideWrite> outside;
  std::wstring unregisterFailure;  // why DllUnregisterServer failed; empty when it did not
};

// Loads the DLL, calls its DllRegisterServer with every root key of this
// process redirected to a scratch key, reads what it wrote, calls its
// DllUnregisterServer there to learn what that removes, and deletes the
// scratch. The keys that the platform's type library registration may write
// past the redirection (TypeLib\{LIBID} and Interface\{IID} of the DLL's type
// libraries, also below HKCR\Wow6432Node) are compared before and after: what
// the capture made there and left is deleted, what was there before and was
// changed is put back as it was. On failure, failure says why.
HRESULT CaptureRegistration(const std::wstring& dll, RegistryCapture& capture, std::wstring& failure);
