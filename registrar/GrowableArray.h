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

// What every growable array holds besides its inline room: the block in use,
// the elements in it and the room it has. Growing is done here, once for
// every type of element.
class CGrowableBlock {
 protected:
  CGrowableBlock(void* inlineItems, size_t inlineCount) noexcept
      : m_items(inlineItems), m_capacity(inlineCount) {}

  // Grows the block, which holds m_count elements of elementBytes each, to
  // room for at least count: at least double the room, by the heap's
  // reallocation, or in a new heap block when the block is the array's own
  // room (inlineItems), which is never freed. False when there is no memory;
  // block and room are then unchanged.
  bool Grow(size_t count, size_t elementBytes, const void* inlineItems) noexcept;

  void* m_items;
  size_t m_count = 0;
  size_t m_capacity;
};

// Elements move as bytes when the array grows, so that one routine grows the
// arrays of every type. Growing at least doubles the room; growth that finds
// no memory leaves the array as it was.
template <class T, size_t InlineCount = 0>
class CGrowableArray : private CGrowableBlock {
  static_assert(IsTriviallyRelocatable<T>::value, "elements must move as bytes");

 public:
  CGrowableArray() noexcept : CGrowableBlock(m_inline, InlineCount) {}
  ~CGrowableArray() {
    Truncate(0);
    if (!IsInline()) FreeHeap(m_items);
  }
  CGrowableArray(const CGrowableArray&) = delete;
  CGrowableArray& operator=(const CGrowableArray&) = delete;

  size_t Count() const noexcept { return m_count; }
  T* Data() noexcept { return Items(); }
  const T* Data() const noexcept { return static_cast<const T*>(m_items); }
  T& operator[](size_t index) noexcept { return Items()[index]; }
  T& Back() noexcept { return Items()[m_count - 1]; }

  // Makes room for count elements in all. False when there is no memory for
  // it; the array is then unchanged.
  bool Reserve(size_t count) noexcept {
    return count <= m_capacity || Grow(count, sizeof(T), m_inline);
  }

  // Adds an element made from arguments at the end. False when the array
  // cannot grow; it is then unchanged.
  template <class... Arguments>
  bool Add(Arguments&&... arguments) noexcept {
    if (!Reserve(m_count + 1)) return false;
    new (&Items()[m_count]) T(std::forward<Arguments>(arguments)...);
    ++m_count;
    return true;
  }

  // Adds copies of the count elements at items. False when the array cannot
  // grow; it is then unchanged.
  bool AddRange(const T* items, size_t count) noexcept {
    if (count > SIZE_MAX - m_count || !Reserve(m_count + count)) return false;
    for (size_t index = 0; index < count; ++index) new (&Items()[m_count + index]) T(items[index]);
    m_count += count;
    return true;
  }

  // Drops the elements from index count on, the last first; the room stays.
  void Truncate(size_t count) noexcept {
    while (m_count > count) Items()[--m_count].~T();
  }

 private:
  T* Items() noexcept { return static_cast<T*>(m_items); }
  bool IsInline() const noexcept { return m_items == m_inline; }

  alignas(T) unsigned char m_inline[InlineCount > 0 ? InlineCount * sizeof(T) : 1];
};
