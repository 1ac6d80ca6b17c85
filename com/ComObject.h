#pragma once
// Reference counting roots and the standalone and aggregated object wrappers.
#include <windows.h>
#include <unknwn.h>

#include <new>

#include "base/CriticalSection.h"
#include "com/InterfaceTable.h"
#include "module/Module.h"

// One word: the object's reference count, or in a contained object the outer
// unknown, which the contained object does not AddRef.
class CComObjectRootBase {
 public:
  constexpr CComObjectRootBase() noexcept : m_refCount(0) {}

  union {
    LONG m_refCount;
    IUnknown* m_outerUnknown;
  };
  // True when the word holds the outer unknown (the object is aggregated).
  bool m_isContained = false;
};

struct CComSingleThreadModel {
  static LONG Increment(volatile LONG* value) noexcept { return ++*value; }
  static LONG Decrement(volatile LONG* value) noexcept { return --*value; }
};

struct CComMultiThreadModel {
  static LONG Increment(volatile LONG* value) noexcept { return InterlockedIncrement(value); }
  static LONG Decrement(volatile LONG* value) noexcept { return InterlockedDecrement(value); }
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  LONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_refCount); }
  LONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_refCount); }
};

// The multi-threaded root also carries a critical section for its object,
// which whoever makes the object creates.
template <>
class CComObjectRootEx<CComMultiThreadModel> : public CComObjectRootBase {
 public:
  LONG InternalAddRef() noexcept { return CComMultiThreadModel::Increment(&m_refCount); }
  LONG InternalRelease() noexcept { return CComMultiThreadModel::Decrement(&m_refCount); }

  CCriticalSection m_critsec;
};

// Hands out a newly made object (made with new) as id. A null object, as
// nothrow new gives when memory runs out, gives E_OUTOFMEMORY; any result of
// QueryInterface but S_OK destroys the object again and leaves *out null.
template <class Object>
HRESULT QueryNewObject(Object* object, REFIID id, void** out) noexcept {
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(id, out);
  if (hr != S_OK) {
    *out = nullptr;
    delete object;
  }
  return hr;
}

// Declares the class id of a class. No fields.
template <class T, const CLSID* classId>
class CComCoClass {
 public:
  static const CLSID& GetClassId() noexcept { return *classId; }
};

// A standalone object with its own count. Holds one unit of the module's lock
// count from construction to destruction. T provides GetInterfaceTable() and
// CleanUp(), the class's own clean-up.
template <class T>
class CComObject : public T {
 public:
  CComObject() noexcept { g_pModule->LockModule(); }

  virtual ~CComObject() {
    this->m_refCount = kDestructionGuard;
    g_pModule->UnlockModule();
    this->CleanUp();
  }

  // QueryInterfaceFromTable's walk. Every view's AddRef is this object's own
  // (final below), so a view that a simple entry gives is counted here,
  // without a call through the view.
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    const InterfaceTableEntry* rest = nullptr;
    IUnknown* view = FindSimpleView(static_cast<T*>(this), T::GetInterfaceTable(), id, &rest);
    if (!view) return QueryRemainingEntries(static_cast<T*>(this), rest, id, out);
    this->InternalAddRef();
    *out = view;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept final { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() noexcept override {
    const LONG count = this->InternalRelease();
    if (count == 0) DestroyUnderModuleLock();
    return count;
  }

 private:
  // Out of line, so that a Release that does not destroy saves no registers.
  [[gnu::noinline]] void DestroyUnderModuleLock() noexcept {
    // Keeps the module's count above zero until the object is gone.
    g_pModule->LockModule();
    delete this;
    g_pModule->UnlockModule();
  }
};

// The page object inside an aggregate: identity and lifetime are the outer
// object's, so its IUnknown calls go there unchanged.
template <class T>
class CComContainedObject : public T {
 public:
  explicit CComContainedObject(IUnknown* outer) noexcept {
    this->m_outerUnknown = outer;
    this->m_isContained = true;
  }

  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    return this->m_outerUnknown->QueryInterface(id, out);
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return this->m_outerUnknown->AddRef(); }
  STDMETHOD_(ULONG, Release)() noexcept override { return this->m_outerUnknown->Release(); }
};

// The aggregate's own IUnknown, with its own count, around the contained object.
template <class T>
class CComAggObject : public IUnknown, public CComObjectRootEx<CComSingleThreadModel> {
 public:
  explicit CComAggObject(IUnknown* outer) noexcept : m_contained(outer) { g_pModule->LockModule(); }

  virtual ~CComAggObject() {
    m_refCount = kDestructionGuard;
    g_pModule->UnlockModule();
    m_contained.CleanUp();
  }

  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsSameId(id, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return QueryInterfaceFromTable(static_cast<T*>(&m_contained), T::GetInterfaceTable(), id, out);
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() noexcept override {
    const LONG count = InternalRelease();
    if (count == 0) DestroyUnderModuleLock();
    return count;
  }

  CComContainedObject<T> m_contained;

 private:
  [[gnu::noinline]] void DestroyUnderModuleLock() noexcept {
    g_pModule->LockModule();
    delete this;
    g_pModule->UnlockModule();
  }
};
