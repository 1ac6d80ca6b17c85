#pragma once
// Makes every new of the DLL's code fail while it lives. The test program
// shares the DLL's new, so the scope must hold only the call under test.
#include <cstddef>

#include "base/PlatformHooks.h"

class FailingAllocations {
 public:
  FailingAllocations() noexcept : m_saved(g_platformHooks.allocateMemory) {
    g_platformHooks.allocateMemory = [](size_t) -> void* { return nullptr; };
  }
  ~FailingAllocations() { g_platformHooks.allocateMemory = m_saved; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

 private:
  void* (*m_saved)(size_t bytes);
};
