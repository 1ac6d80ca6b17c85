#pragma once
// The engine's one growing array: elements on the engine's heap (the
// allocation hooks), with room for InlineCount of them inside the object so
// that small arrays stay out of the heap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/TestSeams.h"

// Elements are moved, never copied as bytes, when the array grows, so any
// type that moves without failing may be kept. Growing at least doubles the
// room; growth that finds no memory leaves the array as it was.
template <class T, size_t InlineCount = 0>
class CGrowableArray {
  static_assert(std::is_nothrow_move_constructible<T>::value, "elements must move without failing");

 public:
  CGrowableArray() noexcept = default;
  ~CGrowableArray() {
    Truncate(0);
    if (!IsInline()) FreeHeap(m_items);
  }
  CGrowableArray(const CGrowableArray&) = delete;
  CGrowableArray& operator=(const CGrowableArray&) = delete;

  size_t Count() const noexcept { return m_count; }
  T* Data() noexcept { return m_items; }
  const T* Data() const noexcept { return m_items; }
  T& operator[](size_t index) noexcept { return m_items[index]; }
  T& Back() noexcept { return m_items[m_count - 1]; }

  // Makes room for count elements in all. False when there is no memory for
  // it; the array is then unchanged.
  bool Reserve(size_t count) noexcept { return count <= m_capacity || Grow(count); }

  // Adds an element made from arguments at the end. False when the array
  // cannot grow; it is then unchanged.
  template <class... Arguments>
  bool Add(Arguments&&... arguments) noexcept {
    if (!Reserve(m_count + 1)) return false;
    new (&m_items[m_count]) T(std::forward<Arguments>(arguments)...);
    ++m_count;
    return true;
  }

  // Adds copies of the count elements at items. False when the array cannot
  // grow; it is then unchanged.
  bool AddRange(const T* items, size_t count) noexcept {
    if (count > SIZE_MAX - m_count || !Reserve(m_count + count)) return false;
    if constexpr (kIsPlain) {
      std::memcpy(static_cast<void*>(m_items + m_count), items, count * sizeof(T));
    } else {
      for (size_t index = 0; index < count; ++index) new (&m_items[m_count + index]) T(items[index]);
    }
    m_count += count;
    return true;
  }

  // Drops the elements from index count on, the last first; the room stays.
  void Truncate(size_t count) noexcept {
    if constexpr (kIsPlain) {
      if (m_count > count) m_count = count;
    } else {
      while (m_count > count) m_items[--m_count].~T();
    }
  }

 private:
  // Elements that are plain bytes move with the heap's reallocation.
  static constexpr bool kIsPlain = std::is_trivially_copyable<T>::value;

  bool Grow(size_t count) noexcept {
    const size_t capacity = m_capacity > count / 2 ? m_capacity * 2 : count;
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    T* grown = nullptr;
    if (kIsPlain && !IsInline()) {
      grown = static_cast<T*>(ReallocateHeap(m_items, capacity * sizeof(T)));
      if (!grown) return false;
    } else {
      grown = static_cast<T*>(AllocateHeap(capacity * sizeof(T)));
      if (!grown) return false;
      for (size_t index = 0; index < m_count; ++index) {
        new (&grown[index]) T(std::move(m_items[index]));
        m_items[index].~T();
      }
      if (!IsInline()) FreeHeap(m_items);
    }
    m_items = grown;
    m_capacity = capacity;
    return true;
  }

  T* InlineItems() noexcept { return reinterpret_cast<T*>(m_inline); }
  bool IsInline() noexcept { return m_items == InlineItems(); }

  alignas(T) unsigned char m_inline[InlineCount > 0 ? InlineCount * sizeof(T) : 1];
  T* m_items = InlineItems();
  size_t m_count = 0;
  size_t m_capacity = InlineCount;
};
