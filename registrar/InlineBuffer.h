#pragma once
// A temporary buffer of T with InlineBytes of storage inside the object, so
// that small requests stay out of the heap.
#include <cstddef>
#include <cstdint>

#include "base/TestSeams.h"
#include "registrar/HresultException.h"

template <class T, size_t InlineBytes>
class CInlineBuffer {
 public:
  CInlineBuffer() noexcept = default;
  ~CInlineBuffer() { ReleaseHeap(); }
  CInlineBuffer(const CInlineBuffer&) = delete;
  CInlineBuffer& operator=(const CInlineBuffer&) = delete;

  // Makes room for count elements and returns it: the inline part when
  // count * sizeof(T) is at most InlineBytes, else a heap block. Raises
  // CHresultException(E_OUTOFMEMORY) when the heap block cannot be had; the
  // buffer then holds no storage. Earlier storage is given up either way.
  T* Allocate(size_t count) {
    ReleaseHeap();
    m_data = nullptr;
    if (count <= InlineBytes / sizeof(T)) {
      m_data = reinterpret_cast<T*>(m_inline);
      return m_data;
    }
    if (count > SIZE_MAX / sizeof(T)) throw CHresultException(E_OUTOFMEMORY);
    void* block = AllocateHeap(count * sizeof(T));
    if (!block) throw CHresultException(E_OUTOFMEMORY);
    m_data = static_cast<T*>(block);
    return m_data;
  }

  T* Get() const noexcept { return m_data; }
  bool IsInline() const noexcept { return m_data == reinterpret_cast<const T*>(m_inline); }

 private:
  void ReleaseHeap() noexcept {
    if (m_data && !IsInline()) FreeHeap(m_data);
  }

  T* m_data = nullptr;
  alignas(T) unsigned char m_inline[InlineBytes];
};
