#include "registrar/GrowableArray.h"

#include <cstdint>
#include <cstring>

bool CGrowableBlock::Grow(size_t count, size_t elementBytes, const void* inlineItems) noexcept {
  const size_t grownCapacity = m_capacity > count / 2 ? m_capacity * 2 : count;
  if (grownCapacity > SIZE_MAX / elementBytes) return false;
  const size_t bytes = grownCapacity * elementBytes;
  void* grown = nullptr;
  if (m_items == inlineItems) {
    grown = AllocateHeap(bytes);
    if (!grown) return false;
    std::memcpy(grown, m_items, m_count * elementBytes);
  } else {
    grown = ReallocateHeap(m_items, bytes);
    if (!grown) return false;
  }
  m_items = grown;
  m_capacity = grownCapacity;
  return true;
}
