#include "com/InterfaceTable.h"

#include <cstdint>
#include <cstring>

namespace {
// An interface id as two 64-bit words: the walk compares one id per entry,
// all 16 bytes, in two compares and without a call. Ids that differ nearly
// always differ in the first word, so the second is read only when it matches.
struct IdWords {
  explicit IdWords(REFIID id) noexcept { std::memcpy(words, &id, sizeof(words)); }
  bool Matches(REFIID id) const noexcept {
    std::uint64_t other[2];
    std::memcpy(other, &id, sizeof(other));
    return words[0] == other[0] && words[1] == other[1];
  }
  std::uint64_t words[2];
};
static_assert(sizeof(IdWords) == sizeof(IID));

// IID_IUnknown, here as a constant, so that its test needs no memory read.
constexpr IID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

IUnknown* ViewAt(void* object, DWORD_PTR offset) noexcept {
  return reinterpret_cast<IUnknown*>(static_cast<char*>(object) + offset);
}

HRESULT HandOutView(void* object, DWORD_PTR offset, void** out) noexcept {
  IUnknown* view = ViewAt(object, offset);
  view->AddRef();
  *out = view;
  return S_OK;
}

// The walk from entry on, through entries of every kind. Kept out of line, so
// that the walk of the simple entries saves no registers for it.
[[gnu::noinline]] HRESULT WalkEntries(void* object, const InterfaceTableEntry* entry, REFIID id,
                                      void** out) noexcept {
  const IdWords wanted(id);
  for (; entry->function; ++entry) {
    const bool hasId = entry->id != nullptr;
    if (hasId && !wanted.Matches(*entry->id)) continue;
    if (entry->function == kSimpleEntry) return HandOutView(object, entry->value, out);
    const HRESULT hr = entry->function(object, id, out, entry->value);
    if (hr == S_OK) return S_OK;
    if (hasId && FAILED(hr)) {
      *out = nullptr;
      return hr;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
}  // namespace

HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID id,
                                void** out) noexcept {
  if (!object || !table) return E_INVALIDARG;
  if (!out) return E_POINTER;
  const IdWords wanted(id);
  if (wanted.Matches(kUnknownId)) return HandOutView(object, table[0].value, out);
  // The leading simple entries, all of the usual table, in a loop that calls
  // nothing until it hands out a view.
  const InterfaceTableEntry* entry = table;
  for (; entry->function == kSimpleEntry; ++entry) {
    if (!entry->id || wanted.Matches(*entry->id)) return HandOutView(object, entry->value, out);
  }
  return WalkEntries(object, entry, id, out);
}
