/*
 * Checks that root keys are still redirected by leaving a marker below each scratch key and
 * looking it up through the predefined root. PlaceProbes must run before the DLL call and
 * CollectProbes after it; a marker that cannot be opened through its root is reported.
 */
#include "ScratchProbes.h"

#include "base/UniqueHandle.h"
#include "tools/common/RootKeys.h"

namespace {

// Named so that no script or DLL makes a key of its own of that name.
constexpr wchar_t kProbeName[] = L"BrevonRegscript probe {6A0E0F7B-2C51-4E0B-9D3E-44C7A1F7B1E2}";

}  // namespace

void PlaceProbes(const CRedirectedRegistry& scratch) {
  for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
    if (!HoldsStoredKeys(scratch.At(index).predefined)) continue;
    CUniqueKey probe;
    RegCreateKeyExW(scratch.At(index).scratch.get(), kProbeName, 0, nullptr, REG_OPTION_VOLATILE,
                    KEY_READ, nullptr, probe.put(), nullptr);
  }
}

std::vector<std::wstring> CollectProbes(const CRedirectedRegistry& scratch, const char* call) {
  std::vector<std::wstring> escapes;
  for (size_t index = 0; index < CRedirectedRegistry::kRootCount; ++index) {
    const CRedirectedRegistry::Root& root = scratch.At(index);
    if (!HoldsStoredKeys(root.predefined)) continue;
    CUniqueKey probe;
    if (RegOpenKeyExW(root.predefined, kProbeName, 0, KEY_READ, probe.put()) != ERROR_SUCCESS) {
      escapes.push_back(
          std::wstring(root.name) + L": after " + std::wstring(call, call + lstrlenA(call)) +
          L" the root key no longer leads to the scratch key that stood for it: the DLL's writes "
          L"may have gone to the machine's own registry");
    }
    // Deleted through the scratch handle, so the probe goes even when the root key now leads
    // elsewhere, and the next PlaceProbes starts afresh.
    RegDeleteKeyW(root.scratch.get(), kProbeName);
  }
  return escapes;
}
