#pragma once
// Table-driven QueryInterface: a class lists its interfaces once, and every
// QueryInterface of the class walks that list.
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

using InterfaceEntryFunction = HRESULT (*)(void* object, REFIID id, void** out, DWORD_PTR value);

struct InterfaceTableEntry {
  const IID* id;  // null: the entry is tried for every requested id
  DWORD_PTR value;  // simple entry: distance from the object's start to the view
  InterfaceEntryFunction function;  // kSimpleEntry, a function, or null at the end
};

// Marks an entry whose value is the offset of a view inside the object.
inline const InterfaceEntryFunction kSimpleEntry = reinterpret_cast<InterfaceEntryFunction>(1);

// Distance from the start of a Class object to its Interface view.
template <class Class, class Interface>
DWORD_PTR ViewOffset() noexcept {
  // Any suitably aligned non-null address works; the conversion only adjusts it.
  constexpr std::uintptr_t kProbe = 0x1000;
  auto object = reinterpret_cast<Class*>(kProbe);
  return reinterpret_cast<std::uintptr_t>(static_cast<Interface*>(object)) - kProbe;
}

// Answers a QueryInterface from a table. E_INVALIDARG for a null object or
// table and E_POINTER for a null out pointer, each leaving *out untouched;
// otherwise *out holds the AddRef'd view, or null with the failure.
HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID id,
                                void** out) noexcept;

// The value written into a count while its object is destroyed, so that calls
// reaching the object meanwhile never bring the count to zero again.
constexpr LONG kDestructionGuard = -(0x7FFFFFFF / 2);
static_assert(static_cast<ULONG>(kDestructionGuard) == 0xC0000001u);
