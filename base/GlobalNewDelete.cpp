// The global new and delete of the DLL's code. Every object the DLL makes
// goes through one allocator that a test build can make fail; by default it
// is the C run time's heap. The code allocates only with new (std::nothrow):
// the throwing forms are not defined, and the DLL's link refuses them
// (cmake/LeanDll.cmake).
#include <cstdlib>
#include <new>

#include "base/TestSeams.h"

namespace {
void* AllocateMemory(size_t bytes) noexcept {
  // A request of 0 bytes still gets a distinct block.
  if (bytes == 0) bytes = 1;
  auto hook = g_testSeams.allocateMemory;
  return hook ? hook(bytes) : std::malloc(bytes);
}

void FreeMemory(void* block) noexcept {
  if (!block) return;
  auto hook = g_testSeams.freeMemory;
  hook ? hook(block) : std::free(block);
}
}  // namespace

void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return AllocateMemory(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return AllocateMemory(bytes); }

void operator delete(void* block) noexcept { FreeMemory(block); }
void operator delete[](void* block) noexcept { FreeMemory(block); }
void operator delete(void* block, size_t) noexcept { FreeMemory(block); }
void operator delete[](void* block, size_t) noexcept { FreeMemory(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { FreeMemory(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { FreeMemory(block); }
