/*
 * Keeps property values in a plain list and logs each IPropertyStore call before acting on it, so
 * failed calls show up in the log too. Tests prepare and inspect values through Put and Peek,
 * which bypass the log, while the code under test uses the COM methods. Both routes share the same
 * entries. Reference counts are only tallied, so the creator keeps ownership.
 */
#include "support/RecordingPropertyStore.h"

#include <propidl.h>

RecordingPropertyStore::~RecordingPropertyStore() {
  for (Entry& entry : m_entries) PropVariantClear(&entry.value);
}

// The pointer leads into the vector and is valid only until an entry is added or removed.
RecordingPropertyStore::Entry* RecordingPropertyStore::Find(const PROPERTYKEY& key) {
  for (Entry& entry : m_entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

const RecordingPropertyStore::Entry* RecordingPropertyStore::Find(const PROPERTYKEY& key) const {
  for (const Entry& entry : m_entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

void RecordingPropertyStore::Put(const PROPERTYKEY& key, const PROPVARIANT& value) {
  Entry* entry = Find(key);
  if (value.vt == VT_EMPTY) {
    if (!entry) return;
    PropVariantClear(&entry->value);
    // The pointer's distance from the start of the array is the index to erase. The value was
    // cleared first because Entry has no destructor to free it.
    m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
    return;
  }
  if (!entry) {
    m_entries.push_back(Entry{key, {}});
    entry = &m_entries.back();
    PropVariantInit(&entry->value);
  }
  // PropVariantCopy overwrites its target without freeing it, so the old value must go first.
  PropVariantClear(&entry->value);
  PropVariantCopy(&entry->value, &value);
}

void RecordingPropertyStore::PutUInt32(const PROPERTYKEY& key, ULONG value) {
  PROPVARIANT variant;
  PropVariantInit(&variant);
  variant.vt = VT_UI4;
  variant.ulVal = value;
  Put(key, variant);
}

// When the key is missing, *value stays untouched. The number is meaningful only if the returned
// type is VT_UI4.
VARTYPE RecordingPropertyStore::Peek(const PROPERTYKEY& key, ULONG* value) const {
  const Entry* entry = Find(key);
  if (!entry) return VT_EMPTY;
  if (value) *value = entry->value.ulVal;
  return entry->value.vt;
}

std::vector<RecordingPropertyStore::Call> RecordingPropertyStore::Writes() const {
  std::vector<Call> writes;
  for (const Call& call : m_calls) {
    if (call.kind == CallKind::SetValue) writes.push_back(call);
  }
  return writes;
}

HRESULT RecordingPropertyStore::QueryInterface(REFIID id, void** out) noexcept {
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IPropertyStore)) {
    *out = static_cast<IPropertyStore*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG RecordingPropertyStore::AddRef() noexcept { return InterlockedIncrement(&m_refCount); }

// Reaching zero deletes nothing, so the store can live on the stack and its count can still be
// read afterwards.
ULONG RecordingPropertyStore::Release() noexcept { return InterlockedDecrement(&m_refCount); }

HRESULT RecordingPropertyStore::GetCount(DWORD* count) noexcept {
  m_calls.push_back({CallKind::GetCount, {}, VT_EMPTY, 0});
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(m_entries.size());
  return S_OK;
}

HRESULT RecordingPropertyStore::GetAt(DWORD index, PROPERTYKEY* key) noexcept {
  m_calls.push_back({CallKind::GetAt, {}, VT_EMPTY, 0});
  if (!key) return E_POINTER;
  if (index >= m_entries.size()) return E_INVALIDARG;
  *key = m_entries[index].key;
  return S_OK;
}

// A missing key yields VT_EMPTY together with getValueResult, not an error of its own.
HRESULT RecordingPropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) noexcept {
  m_calls.push_back({CallKind::GetValue, key, VT_EMPTY, 0});
  if (!value) return E_POINTER;
  PropVariantInit(value);
  // A failing GetValue still fills the value: the caller must neither use nor leak it.
  if (const Entry* entry = Find(key)) PropVariantCopy(value, &entry->value);
  return getValueResult;
}

HRESULT RecordingPropertyStore::SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) noexcept {
  // Logged before the failure check, so Writes also lists refused writes. For types other than
  // VT_UI4 the logged number is 0.
  m_calls.push_back({CallKind::SetValue, key, value.vt, value.vt == VT_UI4 ? value.ulVal : 0});
  if (FAILED(setValueResult)) return setValueResult;
  // Writing VT_EMPTY removes the entry, through Put.
  Put(key, value);
  return S_OK;
}

HRESULT RecordingPropertyStore::Commit() noexcept {
  m_calls.push_back({CallKind::Commit, {}, VT_EMPTY, 0});
  return S_OK;
}

// Only IUnknown is answered; *out is null on refusal.
HRESULT CountingUnknown::QueryInterface(REFIID id, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(id, IID_IUnknown)) return E_NOINTERFACE;
  *out = this;
  AddRef();
  return S_OK;
}
