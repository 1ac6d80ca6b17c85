#include "GuardedHeap.h"

#include <cstring>
#include <deque>
#include <unordered_map>

#include "base/TestSeams.h"

namespace {

// How many freed blocks stay decommitted before their pages are released.
constexpr size_t kQuarantineBlocks = 4096;
// A recognisable nonzero fill keeps code from passing by luck on memory it never set.
constexpr unsigned char kFreshFill = 0xA5;

struct Block {
  char* reservation;  // guard page, data pages, guard page
  size_t dataPages;
  size_t bytes;
};

// Nothing here locks, so calls must not overlap between threads.
class CGuardedHeap {
 public:
  CGuardedHeap() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    m_pageSize = info.dwPageSize;
  }

  void* Allocate(size_t bytes) noexcept {
    // Rounds up to whole pages: with 4096-byte pages, 1 and 4096 bytes take one page and 4097 take
    // two. Zero bytes still get one, so the block has an address of its own.
    const size_t dataPages = (bytes + m_pageSize - 1) / m_pageSize + (bytes == 0 ? 1 : 0);
    auto* reservation = static_cast<char*>(
        VirtualAlloc(nullptr, (dataPages + 2) * m_pageSize, MEM_RESERVE, PAGE_NOACCESS));
    if (!reservation) return nullptr;
    char* data = reservation + m_pageSize;
    // Only the middle is committed; the outer pages stay reserved and fault when touched.
    if (!VirtualAlloc(data, dataPages * m_pageSize, MEM_COMMIT, PAGE_READWRITE)) {
      VirtualFree(reservation, 0, MEM_RELEASE);
      return nullptr;
    }
    // The engine's blocks hold bytes, UTF-16 units or pointers: their sizes
    // are multiples of what they need aligned, so the end can be exact.
    const bool atEnd = (m_placements++ % 2) == 0;
    // Placement alternates: a block at the end faults on the first byte past it, one at the start
    // on the first byte before it. For 10 bytes in one page, the end placement is offset 4086.
    char* block = atEnd ? data + dataPages * m_pageSize - bytes : data;
    std::memset(block, kFreshFill, bytes);
    try {
      m_blocks.emplace(block, Block{reservation, dataPages, bytes});
    } catch (...) {
      // The method is noexcept, so a failed table insert must become a null result here.
      VirtualFree(reservation, 0, MEM_RELEASE);
      return nullptr;
    }
    return block;
  }

  void* Reallocate(void* block, size_t bytes) noexcept {
    if (!block) return Allocate(bytes);
    const auto found = m_blocks.find(block);
    if (found == m_blocks.end()) RaiseException(kBadBlockException, 0, 0, nullptr);
    void* grown = Allocate(bytes);
    if (!grown) return nullptr;  // the old block stays valid, as realloc leaves it
    const size_t oldBytes = found->second.bytes;
    // Shrinking from 100 to 40 bytes copies 40; after growth the new tail keeps the fill.
    std::memcpy(grown, block, oldBytes < bytes ? oldBytes : bytes);
    Free(block);
    return grown;
  }

  void Free(void* block) noexcept {
    if (!block) return;
    const auto found = m_blocks.find(block);
    // Not in the table means already freed, never allocated here, or pointing inside a block.
    if (found == m_blocks.end()) RaiseException(kBadBlockException, 1, 0, nullptr);
    const Block freed = found->second;
    m_blocks.erase(found);
    // Decommitting keeps the range reserved, so a stale pointer faults instead of reaching a newer
    // block.
    VirtualFree(freed.reservation + m_pageSize, freed.dataPages * m_pageSize, MEM_DECOMMIT);
    try {
      m_quarantine.push_back(freed.reservation);
    } catch (...) {
      VirtualFree(freed.reservation, 0, MEM_RELEASE);
    }
    // The 4097th waiting block pushes out the oldest, whose addresses may then be used again.
    if (m_quarantine.size() > kQuarantineBlocks) {
      VirtualFree(m_quarantine.front(), 0, MEM_RELEASE);
      m_quarantine.pop_front();
    }
  }

  size_t LiveBlocks() const noexcept { return m_blocks.size(); }

 private:
  size_t m_pageSize = 4096;
  size_t m_placements = 0;
  std::unordered_map<void*, Block> m_blocks;
  std::deque<char*> m_quarantine;
};

CGuardedHeap* g_heap = nullptr;

void* AllocateGuarded(size_t bytes) { return g_heap->Allocate(bytes); }
void* ReallocateGuarded(void* block, size_t bytes) { return g_heap->Reallocate(block, bytes); }
void FreeGuarded(void* block) { g_heap->Free(block); }
// The task-memory hooks need the WINAPI convention, hence separate wrappers around the same heap.
LPVOID WINAPI AllocateGuardedTask(SIZE_T bytes) { return g_heap->Allocate(bytes); }
LPVOID WINAPI ReallocateGuardedTask(LPVOID block, SIZE_T bytes) {
  return g_heap->Reallocate(block, bytes);
}
void WINAPI FreeGuardedTask(LPVOID block) { g_heap->Free(block); }

}  // namespace

void InstallGuardedHeap() {
  if (g_heap) return;
  g_heap = new CGuardedHeap();  // lives as long as the process
  g_testSeams.allocateHeap = &AllocateGuarded;
  g_testSeams.reallocateHeap = &ReallocateGuarded;
  g_testSeams.freeHeap = &FreeGuarded;
  g_testSeams.allocateTaskMemory = &AllocateGuardedTask;
  g_testSeams.reallocateTaskMemory = &ReallocateGuardedTask;
  g_testSeams.freeTaskMemory = &FreeGuardedTask;
}

// Freed blocks still in quarantine are not counted.
size_t CountLiveGuardedBlocks() { return g_heap ? g_heap->LiveBlocks() : 0; }
