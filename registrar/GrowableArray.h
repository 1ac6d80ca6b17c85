#pragma once
// The engine's one growing array: elements on the engine's heap (the
// allocation hooks), with room for InlineCount of them inside the object so
// that small arrays stay out of the heap.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "base/TestSeams.h"

// Whether objects of T may move to another address as their bytes, the old
// ones then counting as gone: true for plain types. A type that owns
// something says so where it is declared, when it holds no pointer into
// itself and its address is kept nowhere.
template <class T>
struct IsTriviallyRelocatable : std::is_trivially_copyable<T> {};

// Grows the block at items, which holds used elements of elementBytes each
// in room for capacity of them, to room for at least count: at least double
// the room, by the heap's reallocation, or in a new heap block when items is
// the array's own room (inlineItems), which is never freed. False when there
// is no memory; block and capacity are then unchanged.
bool GrowArrayBlock(void*& items, const void* inlineItems, size_t elementBytes, size_t used,
                    size_t& capacity, size_t count) noexcept;

// Elements move as bytes when the array grows, so that one routine grows the
// arrays of every type. Growing at least doubles the room; growth that finds
// no memory leaves the array as it was.
template <class T, size_t InlineCount = 0>
class CGrowableArray {
  static_assert(IsTriviallyRelocatable<T>::value, "elements must move as bytes");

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
  bool Reserve(size_t count) noexcept {
    if (count <= m_capacity) return true;
    void* items = m_items;
    if (!GrowArrayBlock(items, m_inline, sizeof(T), m_count, m_capacity, count)) return false;
    m_items = static_cast<T*>(items);
    return true;
  }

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
    for (size_t index = 0; index < count; ++index) new (&m_items[m_count + index]) T(items[index]);
    m_count += count;
    return true;
  }

  // Drops the elements from index count on, the last first; the room stays.
  void Truncate(size_t count) noexcept {
    while (m_count > count) m_items[--m_count].~T();
  }

 private:
  T* InlineItems() noexcept { return reinterpret_cast<T*>(m_inline); }
  bool IsInline() noexcept { return m_items == InlineItems(); }

  alignas(T) unsigned char m_inline[InlineCount > 0 ? InlineCount * sizeof(T) : 1];
  T* m_items = InlineItems();
  size_t m_count = 0;
  size_t m_capacity = InlineCount;
};
