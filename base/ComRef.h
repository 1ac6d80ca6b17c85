#pragma once
// Owns one COM reference.
#include <windows.h>
#include <unknwn.h>

#include <utility>

template <class T>
class ComRef {
 public:
  ComRef() noexcept = default;
  // Takes over a reference the caller already holds.
  explicit ComRef(T* owned) noexcept : m_pointer(owned) {}
  ComRef(ComRef&& other) noexcept : m_pointer(other.release()) {}
  ComRef& operator=(ComRef&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  T* get() const noexcept { return m_pointer; }
  T* operator->() const noexcept { return m_pointer; }
  explicit operator bool() const noexcept { return m_pointer != nullptr; }

  // Releases the held reference and takes over owned.
  void reset(T* owned = nullptr) noexcept {
    T* old = std::exchange(m_pointer, owned);
    if (old) old->Release();
  }
  // Gives up the reference without releasing it.
  T* release() noexcept { return std::exchange(m_pointer, nullptr); }
  // Empties the owner and returns the slot for an out parameter.
  T** put() noexcept {
    reset();
    return &m_pointer;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

 private:
  T* m_pointer = nullptr;
};
