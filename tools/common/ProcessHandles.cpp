#include "tools/common/ProcessHandles.h"

#include <windows.h>

#include <cstdint>

size_t CountOpenHandles() {
  // Handle values are multiples of 4 from 4 on, given out lowest first: past
  // the highest one in use only a stretch of free values follows.
  constexpr uintptr_t kFreeStretch = 256;
  size_t open = 0;
  uintptr_t lastOpen = 0;
  for (uintptr_t value = 4; value < lastOpen + kFreeStretch * 4 || value < 0x1000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++open;
      lastOpen = value;
    }
  }
  return open;
}
