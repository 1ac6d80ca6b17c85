#pragma once
// What a DLL's DllRegisterServer writes, found by letting it write into a
// scratch registry that stands in for every root key.
#include <windows.h>

#include <string>
#include <vector>

#include "OutsideWatch.h"
#include "tools/common/RegistryTree.h"

// One root key's part of a capture.
struct CapturedRoot {
  std::wstring name;     // the engine's short name of the root key: HKCR, HKCU, ...
  RegistryNode written;  // what registering wrote below it
  RegistryNode removed;  // what the DLL's own unregistering removed of that
};

struct RegistryCapture {
  std::vector<std::wstring> dllPaths;  // the DLL's path as given and as it knows itself
  std::wstring dllName;                // BrevonUI.dll
  std::vector<CapturedRoot> roots;     // the roots written to, in the scratch's order
  std::vector<OutsideWrite> outside;
  std::wstring unregisterFailure;  // why DllUnregisterServer failed; empty when it did not
};

// Told the name of each entry point just before the capture calls it, so that
// a parent can say where a DLL that never returns stopped.
using CaptureAnnouncer = void (*)(const char* entryPoint);

// Loads the DLL, calls its DllRegisterServer with every root key of this
// process redirected to a scratch key, reads what it wrote, calls its
// DllUnregisterServer there to learn what that removes, and deletes the
// scratch. The keys that the platform's type library registration may write
// past the redirection (TypeLib\{LIBID} and Interface\{IID} of the DLL's type
// libraries, also below HKCR\Wow6432Node) are compared before and after
// (COutsideWatch): what the capture made there and left is deleted, what was
// there before and was changed is put back as it was.
//
// The DLL is kept inside the scratch: its calls of RegOverridePredefKey and
// its keys in the 32-bit view are refused (CCaptureGuard), and after each
// call every root is checked to lead into the scratch still (ScratchProbes.h);
// either fails the capture. A key that the DLL's unregistration removes whole
// but that the machine's own registry holds with more in it than registering
// writes (a shared parent such as HKCU\Software) is kept in the removal, with
// only what registering wrote below it removed (ConfineRemoval). On failure,
// failure says why.
HRESULT CaptureRegistration(const std::wstring& dll, RegistryCapture& capture,
                            std::wstring& failure, CaptureAnnouncer announce = nullptr);

// What a file that does not load as a DLL of this process is, in words: "a
// 32-bit (x86) DLL", "a program, not a DLL", "truncated: ...". Empty when its
// headers show nothing wrong.
std::wstring DescribeUnloadableImage(const std::wstring& path);
