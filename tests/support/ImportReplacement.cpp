#include "support/ImportReplacement.h"

#include <cstring>

namespace {
ULONG_PTR* FindImportSlot(HMODULE module, const char* dllName, const char* functionName) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!directory.VirtualAddress) return nullptr;
  for (auto* import =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name; ++import) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + import->Name), dllName) != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), functionName) == 0)
        return &slots->u1.Function;
    }
  }
  return nullptr;
}

bool WriteSlot(ULONG_PTR* slot, ULONG_PTR value) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection)) return false;
  *slot = value;
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
  return true;
}
}  // namespace

CImportReplacement::CImportReplacement(HMODULE module, const char* dllName,
                                       const char* functionName, void* replacement) {
  ULONG_PTR* slot = FindImportSlot(module, dllName, functionName);
  if (!slot) return;
  void* original = reinterpret_cast<void*>(*slot);
  if (!WriteSlot(slot, reinterpret_cast<ULONG_PTR>(replacement))) return;
  m_slot = slot;
  m_original = original;
}

CImportReplacement::~CImportReplacement() {
  if (m_slot) WriteSlot(m_slot, reinterpret_cast<ULONG_PTR>(m_original));
}
