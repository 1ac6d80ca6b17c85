#pragma once
// A property store for tests: it holds values in memory, records every call
// with its arguments, counts its references without ever deleting itself, and
// fails GetValue or SetValue on request.
#include <windows.h>
#include <propsys.h>
// after propsys.h: the PROPERTYKEY comparison
#include <propkeydef.h>

#include <vector>

class RecordingPropertyStore : public IPropertyStore {
 public:
  enum class CallKind { GetCount, GetAt, GetValue, SetValue, Commit };
  struct Call {
    CallKind kind;
    PROPERTYKEY key;
    VARTYPE vt;   // SetValue: the type written
    ULONG ulVal;  // SetValue: the value written, for VT_UI4
  };

  RecordingPropertyStore() = default;
  ~RecordingPropertyStore();
  RecordingPropertyStore(const RecordingPropertyStore&) = delete;
  RecordingPropertyStore& operator=(const RecordingPropertyStore&) = delete;

  // Puts a value into the store without recording a call. VT_EMPTY removes it.
  void Put(const PROPERTYKEY& key, const PROPVARIANT& value);
  void PutUInt32(const PROPERTYKEY& key, ULONG value);
  // The held value's type, VT_EMPTY when there is none; *value gets ulVal.
  VARTYPE Peek(const PROPERTYKEY& key, ULONG* value = nullptr) const;

  // The count of references beyond the creator's one.
  LONG ExtraReferences() const { return m_refCount - 1; }
  const std::vector<Call>& Calls() const { return m_calls; }
  // The SetValue calls only, in order.
  std::vector<Call> Writes() const;
  void ClearCalls() { m_calls.clear(); }

  // GetValue fills the held value and returns getValueResult. A failing
  // setValueResult is returned with nothing stored.
  HRESULT getValueResult = S_OK;
  HRESULT setValueResult = S_OK;

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override;
  STDMETHOD_(ULONG, AddRef)() noexcept override;
  STDMETHOD_(ULONG, Release)() noexcept override;
  // IPropertyStore
  STDMETHOD(GetCount)(DWORD* count) noexcept override;
  STDMETHOD(GetAt)(DWORD index, PROPERTYKEY* key) noexcept override;
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* value) noexcept override;
  STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT value) noexcept override;
  STDMETHOD(Commit)() noexcept override;

 private:
  struct Entry {
    PROPERTYKEY key;
    PROPVARIANT value;
  };
  Entry* Find(const PROPERTYKEY& key);
  const Entry* Find(const PROPERTYKEY& key) const;

  LONG m_refCount = 1;
  std::vector<Entry> m_entries;
  std::vector<Call> m_calls;
};

// An IUnknown that only counts its references, for values whose release a
// test wants to see.
class CountingUnknown : public IUnknown {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override;
  STDMETHOD_(ULONG, AddRef)() noexcept override { return ++m_refCount; }
  STDMETHOD_(ULONG, Release)() noexcept override { return --m_refCount; }
  LONG ExtraReferences() const { return m_refCount - 1; }

 private:
  LONG m_refCount = 1;
};
