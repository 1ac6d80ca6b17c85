#include "registrar/GrowableArray.h"

#include <cstdint>
#include <cstring>

bool GrowArrayBlock(void*& items, const void* inlineItems, size_t elementBytes, size_t used,
                    size_t& capacity, size_t count) noexcept {
  const size_t grownCapacity = capacity > count / 2 ? capacity * 2 : count;
  if (grownCapacity > SIZE_MAX / elementBytes) return false;
  const size_t bytes = grownCapacity * elementBytes;
  void* grown = nullptr;
  if (items == inlineItems) {
    grown = AllocateHeap(bytes);
    if (!grown) return false;
    std::memcpy(grown, items, used * elementBytes);
  } else {
    grown = ReallocateHeap(items, bytes);
    if (!grown) return false;
  }
  items = grown;
  capacity = grownCapacity;
  return true;
}
