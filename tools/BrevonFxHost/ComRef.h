#pragma once
// Owning COM reference for the host: releases what it holds, once.
#include <windows.h>
#include <unknwn.h>

#include <utility>

template <class T>
class ComRef {
 public:
  ComRef() noexcept = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      m_pointer = std::exchange(other.m_pointer, nullptr);
    }
    return *this;
  }

  T* get() const noexcept { return m_pointer; }
  T* operator->() const noexcept { return m_pointer; }
  explicit operator bool() const noexcept { return m_pointer != nullptr; }
  // Releases what is held and hands out the slot for an out parameter.
  T** put() noexcept {
    reset();
    return &m_pointer;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  void reset() noexcept {
    if (m_pointer) std::exchange(m_pointer, nullptr)->Release();
  }
  // Takes over a reference that the caller owned.
  void attach(T* pointer) noexcept {
    reset();
    m_pointer = pointer;
  }

 private:
  T* m_pointer = nullptr;
};
