#pragma once
// Table-driven QueryInterface: a class lists its interfaces once, and every
// QueryInterface of the class walks that list.
#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <cstring>

using InterfaceEntryFunction = HRESULT (*)(void* object, REFIID id, void** out, DWORD_PTR value);

struct InterfaceTableEntry {
  const IID* id;                    // null: the entry is tried for every requested id
  DWORD_PTR value;                  // simple entry: distance from the object's start to the view
  InterfaceEntryFunction function;  // kSimpleEntry, a function, or null at the end
};

// The first and the second 64-bit word of an id.
inline std::uint64_t FirstWordOf(REFGUID id) noexcept {
  std::uint64_t word;
  std::memcpy(&word, &id, sizeof(word));
  return word;
}
inline std::uint64_t SecondWordOf(REFGUID id) noexcept {
  std::uint64_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&id) + sizeof(word), sizeof(word));
  return word;
}

// Whether two ids are the same, compared as two 64-bit words: no call, where
// the platform's IsEqualGUID calls memcmp.
inline bool IsSameId(REFGUID first, REFGUID second) noexcept {
  return FirstWordOf(first) == FirstWordOf(second) && SecondWordOf(first) == SecondWordOf(second);
}

// Marks an entry whose value is the offset of a view inside the object.
inline const InterfaceEntryFunction kSimpleEntry = reinterpret_cast<InterfaceEntryFunction>(1);

// IID_IUnknown as a constant, so that its test needs no memory read.
inline constexpr IID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The view that answers id from the table's leading simple entries (all of
// a usual table), IID_IUnknown answered by the first entry's, with no
// reference taken. Null when none of them answers: *rest is then the first
// entry of another kind, or the end, where the walk goes on. Inline, so that
// a wrapper that counts every view's references itself hands out a view with
// no call at all.
inline IUnknown* FindSimpleView(void* object, const InterfaceTableEntry* table, REFIID id,
                                const InterfaceTableEntry** rest) noexcept {
  const InterfaceTableEntry* entry = table;
  if (!IsSameId(id, kUnknownId)) {
    // The first words alone in the inner walk, which a miss walks through
    // (ids that differ nearly always differ there); the second word only
    // where the first matches.
    const std::uint64_t first = FirstWordOf(id), second = SecondWordOf(id);
    // Whether the walk goes on past an entry: a simple one whose id differs
    // in its first word.
    auto passes = [first](const InterfaceTableEntry* candidate) {
      return candidate->function == kSimpleEntry && candidate->id &&
             FirstWordOf(*candidate->id) != first;
    };
    for (;; ++entry) {
      // Two entries a turn, so that a miss jumps back once per two entries.
      while (passes(entry) && passes(++entry)) ++entry;
      if (entry->function != kSimpleEntry || !entry->id || SecondWordOf(*entry->id) == second)
        break;
    }
    if (entry->function != kSimpleEntry) {
      *rest = entry;
      return nullptr;
    }
  }
  return reinterpret_cast<IUnknown*>(static_cast<char*>(object) + entry->value);
}

// The walk of a table's entries of every kind from entry on, which is not the end.
HRESULT WalkOtherEntries(void* object, const InterfaceTableEntry* entry, REFIID id,
                         void** out) noexcept;

// The walk of a table from rest on, through entries of every kind (where
// FindSimpleView found nothing, or from the start); *out null with
// E_NOINTERFACE at the end. A table of simple entries alone ends here, with
// no call.
inline HRESULT QueryRemainingEntries(void* object, const InterfaceTableEntry* rest, REFIID id,
                                     void** out) noexcept {
  if (rest->function) return WalkOtherEntries(object, rest, id, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

// An object of Class that stands only for its layout: constant data that
// nothing calls, from which the distances of the views are read.
template <class Class>
struct ViewLayout final : Class {
  constexpr ViewLayout() noexcept = default;
  STDMETHOD(QueryInterface)(REFIID, void**) noexcept override { return E_NOTIMPL; }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return 0; }
  STDMETHOD_(ULONG, Release)() noexcept override { return 0; }
};
// A class with a destructor of its own (one that owns a lock) cannot have a
// constant layout object: its table states its offsets.
template <class Class>
inline constexpr ViewLayout<Class> kViewLayout{};

// Distance from the start of a Class object to its Interface view, measured
// on the constant layout object, for the initialiser of an interface table.
// Written in the initialiser itself, the compilers fold it to a constant, so
// that the table is constant data that needs no start-up code and no guard.
#define VIEW_OFFSET(Class, Interface)                                                     \
  static_cast<DWORD_PTR>(                                                                 \
      reinterpret_cast<const char*>(static_cast<const Interface*>(&kViewLayout<Class>)) - \
      reinterpret_cast<const char*>(&kViewLayout<Class>))

// Answers a QueryInterface from a table. E_INVALIDARG for a null object or
// table and E_POINTER for a null out pointer, each leaving *out untouched;
// otherwise *out holds the AddRef'd view, or null with the failure.
HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID id,
                                void** out) noexcept;

// The value written into a count while its object is destroyed, so that calls
// reaching the object meanwhile never bring the count to zero again.
constexpr LONG kDestructionGuard = -(0x7FFFFFFF / 2);
static_assert(static_cast<ULONG>(kDestructionGuard) == 0xC0000001u);
