#pragma once
// Replaces the allocators of the registry script engine for one scope: every
// request is recorded, the ones a test chooses fail, and the blocks allocated
// in the scope and not yet freed are counted.
#include <windows.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "registrar/RegistrarHooks.h"

class AllocationHooks {
 public:
  AllocationHooks() {
    s_active = this;
    g_registrarHooks.allocateHeap = &AllocateHeapHook;
    g_registrarHooks.reallocateHeap = &ReallocateHeapHook;
    g_registrarHooks.freeHeap = &FreeHeapHook;
    g_registrarHooks.allocateTaskMemory = &AllocateTaskMemoryHook;
    g_registrarHooks.reallocateTaskMemory = &ReallocateTaskMemoryHook;
    g_registrarHooks.freeTaskMemory = &FreeTaskMemoryHook;
  }
  ~AllocationHooks() {
    g_registrarHooks.allocateHeap = nullptr;
    g_registrarHooks.reallocateHeap = nullptr;
    g_registrarHooks.freeHeap = nullptr;
    g_registrarHooks.allocateTaskMemory = nullptr;
    g_registrarHooks.reallocateTaskMemory = nullptr;
    g_registrarHooks.freeTaskMemory = nullptr;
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

  // Blocks allocated through the hooks and not freed through them yet.
  size_t LiveBlocks() const { return m_liveHeap.size() + m_liveTaskMemory.size(); }

 private:
  static void Track(std::set<void*>& live, void* block) {
    if (block) live.insert(block);
  }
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
    void* block = s_active->ShouldFailHeap() ? nullptr : std::malloc(bytes);
    Track(s_active->m_liveHeap, block);
    return block;
  }
  static void* ReallocateHeapHook(void* block, size_t bytes) {
    s_active->heapRequests.push_back(bytes);
    if (s_active->ShouldFailHeap()) return nullptr;
    s_active->m_liveHeap.erase(block);
    void* grown = std::realloc(block, bytes);
    Track(s_active->m_liveHeap, grown);
    return grown;
  }
  static void FreeHeapHook(void* block) {
    s_active->m_liveHeap.erase(block);
    std::free(block);
  }
  static LPVOID WINAPI AllocateTaskMemoryHook(SIZE_T bytes) {
    s_active->taskAllocations.push_back(bytes);
    void* block = s_active->ShouldFailTaskMemory() ? nullptr : CoTaskMemAlloc(bytes);
    Track(s_active->m_liveTaskMemory, block);
    return block;
  }
  static LPVOID WINAPI ReallocateTaskMemoryHook(LPVOID block, SIZE_T bytes) {
    s_active->taskReallocations.push_back(bytes);
    if (s_active->ShouldFailTaskMemory()) return nullptr;
    s_active->m_liveTaskMemory.erase(block);
    void* grown = CoTaskMemRealloc(block, bytes);
    Track(s_active->m_liveTaskMemory, grown);
    return grown;
  }
  static void WINAPI FreeTaskMemoryHook(LPVOID block) {
    s_active->m_liveTaskMemory.erase(block);
    CoTaskMemFree(block);
  }

  std::set<void*> m_liveHeap;
  std::set<void*> m_liveTaskMemory;

  static inline AllocationHooks* s_active = nullptr;
};
