#pragma once
// Owns one COM reference.
#include <windows.h>
#include <unknwn.h>

#include "base/UniqueHandle.h"

template <class T>
void ReleaseReference(T* reference) noexcept {
  reference->Release();
}

// The one handle owner, releasing its reference when it goes, with the
// member access and the untyped out slot that COM calls want.
template <class T>
class ComRef : public CUniqueHandle<T*, ReleaseReference<T>> {
 public:
  using CUniqueHandle<T*, ReleaseReference<T>>::CUniqueHandle;

  T* operator->() const noexcept { return this->get(); }
  void** put_void() noexcept { return reinterpret_cast<void**>(this->put()); }
};
