#pragma once
// Replaces the allocators of the registry script engine for one scope: every
// request is recorded, and the ones a test chooses fail.
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "registrar/RegistrarHooks.h"

class AllocationHooks {
 public:
  AllocationHooks() {
    s_active = this;
    g_registrarHooks.allocateHeap = &AllocateHeapHook;
    g_registrarHooks.reallocateHeap = &ReallocateHeapHook;
    g_registrarHooks.allocateTaskMemory = &AllocateTaskMemoryHook;
    g_registrarHooks.reallocateTaskMemory = &ReallocateTaskMemoryHook;
  }
  ~AllocationHooks() {
    g_registrarHooks.allocateHeap = nullptr;
    g_registrarHooks.reallocateHeap = nullptr;
    g_registrarHooks.allocateTaskMemory = nullptr;
    g_registrarHooks.reallocateTaskMemory = nullptr;
    s_active = nullptr;
  }
  AllocationHooks(const AllocationHooks&) = delete;
  AllocationHooks& operator=(const AllocationHooks&) = delete;

  // Heap calls (allocations and reallocations together) and task-memory calls
  // are counted from 1; the one numbered here fails (0: none). failAllHeap
  // makes every heap call fail, failHeapBelow every one of fewer bytes.
  int failHeapCall = 0;
  bool failAllHeap = false;
  size_t failHeapBelow = 0;
  int failTaskMemoryCall = 0;

  std::vector<size_t> heapRequests;
  std::vector<size_t> taskAllocations;
  std::vector<size_t> taskReallocations;

 private:
  bool ShouldFailHeap() {
    return failAllHeap || heapRequests.back() < failHeapBelow ||
           static_cast<int>(heapRequests.size()) == failHeapCall;
  }
  bool ShouldFailTaskMemory() {
    return static_cast<int>(taskAllocations.size() + taskReallocations.size()) ==
           failTaskMemoryCall;
  }

  static void* AllocateHeapHook(size_t bytes) {
    s_active->heapRequests.push_back(bytes);
    return s_active->ShouldFailHeap() ? nullptr : std::malloc(bytes);
  }
  static void* ReallocateHeapHook(void* block, size_t bytes) {
    s_active->heapRequests.push_back(bytes);
    return s_active->ShouldFailHeap() ? nullptr : std::realloc(block, bytes);
  }
  static LPVOID WINAPI AllocateTaskMemoryHook(SIZE_T bytes) {
    s_active->taskAllocations.push_back(bytes);
    return s_active->ShouldFailTaskMemory() ? nullptr : CoTaskMemAlloc(bytes);
  }
  static LPVOID WINAPI ReallocateTaskMemoryHook(LPVOID block, SIZE_T bytes) {
    s_active->taskReallocations.push_back(bytes);
    return s_active->ShouldFailTaskMemory() ? nullptr : CoTaskMemRealloc(block, bytes);
  }

  static inline AllocationHooks* s_active = nullptr;
};
