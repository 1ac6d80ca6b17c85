/*
 * Replaces the allocator seams with functions that number each allocation made while a sweep is
 * armed, make chosen ones return null and record the rest until they are freed. The engine's and
 * the DLL's allocators are hooked through g_testSeams, while the platform's task memory is reached
 * by a malloc spy whose Pre and Post calls pass their decision along in thread-local state. The
 * hooks are static, so they find the current sweep through s_active, and only one sweep may exist
 * at a time. Frees strike a block from its table whether or not the sweep is armed. The two sweep
 * functions at the end run an operation repeatedly, moving the failure one point further each
 * time.
 */
#include "support/AllocationSweep.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>

#include "base/TestSeams.h"

namespace {

AllocationSweep* s_active = nullptr;

// Live blocks, in a table of fixed size: the hooks must not allocate, and
// frees may come from any thread.
class BlockTable {
 public:
  BlockTable() { InitializeCriticalSection(&m_lock); }
  ~BlockTable() { DeleteCriticalSection(&m_lock); }

  // Null is ignored, so callers can pass on the result of a failed allocation unchecked. A block
  // that finds the table full is not stored; only the flag remembers it.
  void Add(void* block) {
    if (!block) return;
    EnterCriticalSection(&m_lock);
    if (m_count < kCapacity) {
      m_blocks[m_count++] = block;
    } else {
      m_overflowed = true;
    }
    LeaveCriticalSection(&m_lock);
  }
  bool Remove(void* block) {
    if (!block) return false;
    bool found = false;
    EnterCriticalSection(&m_lock);
    // Searches from the newest entry back, and the unsigned index is tested before it is
    // decremented, so an empty table ends the loop at once.
    for (size_t i = m_count; i-- > 0;) {
      if (m_blocks[i] == block) {
        // The last entry fills the gap, so order is not kept: removing A from {A, B, C} leaves {C,
        // B}.
        m_blocks[i] = m_blocks[--m_count];
        found = true;
        break;
      }
    }
    LeaveCriticalSection(&m_lock);
    return found;
  }
  // Adds the new address only if the old one was tracked, so a block from outside the armed time
  // stays untracked when it moves.
  void Replace(void* old, void* grown) {
    if (Remove(old)) Add(grown);
  }
  // An overflow counts as one block for good: a table that lost track of a block reports at least
  // 1 even after every stored entry is removed, so the leak check cannot pass by mistake.
  size_t Count() const { return m_count + (m_overflowed ? 1 : 0); }
  void Clear() {
    m_count = 0;
    m_overflowed = false;
  }
  // Takes every block out, for the caller to free.
  size_t TakeAll(void** out, size_t capacity) {
    EnterCriticalSection(&m_lock);
    size_t taken = 0;
    while (m_count > 0 && taken < capacity) out[taken++] = m_blocks[--m_count];
    LeaveCriticalSection(&m_lock);
    return taken;
  }

 private:
  // With 8-byte pointers this makes m_blocks 131072 bytes, which is why the tables are static
  // objects and not locals.
  static constexpr size_t kCapacity = 16384;
  CRITICAL_SECTION m_lock;
  void* m_blocks[kCapacity] = {};
  size_t m_count = 0;
  bool m_overflowed = false;
};

// Each table is a function-local static, built on first use, so its critical section is ready
// whenever a hook first needs it.
BlockTable& MemoryBlocks() {
  static BlockTable table;
  return table;
}
BlockTable& HeapBlocks() {
  static BlockTable table;
  return table;
}
BlockTable& TaskBlocks() {
  static BlockTable table;
  return table;
}
// Blocks the spy allocated for the platform and withheld to make it fail.
BlockTable& WithheldBlocks() {
  static BlockTable table;
  return table;
}

// The sweep thread's state between a spy's Pre and Post call.
enum class PendingTask { None, Track, TrackEngine, Withhold, FailRealloc };
// Per thread: the platform may allocate on other threads meanwhile.
thread_local PendingTask s_pending = PendingTask::None;
thread_local void* s_reallocated = nullptr;
// True while an engine hook is inside CoTaskMemAlloc or CoTaskMemRealloc. The spy sees that same
// call and would otherwise number it a second time as a platform point.
thread_local bool s_inEngineTaskCall = false;

}  // namespace

struct SweepHooks {
  // The null test matters because the spy stays registered between sweeps and is then called with
  // no sweep active.
  static bool Counting() { return s_active && s_active->IsCounting(); }

  static void* AllocateMemory(size_t bytes) {
    if (!Counting()) return std::malloc(bytes);
    // The point is taken before the allocation, so a failing one leaves no block behind to give
    // back.
    if (s_active->NextPointFails(AllocationPoint::Memory, bytes)) return nullptr;
    void* block = std::malloc(bytes);
    MemoryBlocks().Add(block);
    return block;
  }
  static void FreeMemory(void* block) {
    // The entry goes before the memory does: once freed, the address may be handed out again on
    // another thread, and a late removal would strike the new block's entry.
    MemoryBlocks().Remove(block);
    std::free(block);
  }

  static void* AllocateHeap(size_t bytes) {
    if (!Counting()) return std::malloc(bytes);
    if (s_active->NextPointFails(AllocationPoint::EngineHeap, bytes)) return nullptr;
    void* block = std::malloc(bytes);
    HeapBlocks().Add(block);
    return block;
  }
  static void* ReallocateHeap(void* block, size_t bytes) {
    const bool counting = Counting();
    if (counting && s_active->NextPointFails(AllocationPoint::EngineHeap, bytes)) return nullptr;
    void* grown = std::realloc(block, bytes);
    // A failed reallocation leaves the old block valid, so its entry must stay.
    if (!grown) return nullptr;
    // A block of the armed time stays tracked; a new one is tracked while armed.
    if (counting) {
      // Remove and Add instead of Replace, so that a block made before arming, or a null block,
      // also ends up tracked under its new address.
      HeapBlocks().Remove(block);
      HeapBlocks().Add(grown);
    } else {
      HeapBlocks().Replace(block, grown);
    }
    return grown;
  }
  static void FreeHeap(void* block) {
    HeapBlocks().Remove(block);
    std::free(block);
  }

  static LPVOID WINAPI AllocateTaskMemory(SIZE_T bytes) {
    if (!Counting()) return CoTaskMemAlloc(bytes);
    if (s_active->NextPointFails(AllocationPoint::EngineTaskMemory, bytes)) return nullptr;
    s_inEngineTaskCall = true;
    void* block = CoTaskMemAlloc(bytes);
    s_inEngineTaskCall = false;
    // Counted here and again by the spy in PostAlloc; SweepAllocations compares the two totals to
    // show that the spy sees the engine's blocks.
    if (block) ++s_active->m_engineTaskHandedOut;
    return block;
  }
  static LPVOID WINAPI ReallocateTaskMemory(LPVOID block, SIZE_T bytes) {
    if (!Counting()) return CoTaskMemRealloc(block, bytes);
    if (s_active->NextPointFails(AllocationPoint::EngineTaskMemory, bytes)) return nullptr;
    s_inEngineTaskCall = true;
    void* grown = CoTaskMemRealloc(block, bytes);
    s_inEngineTaskCall = false;
    if (grown) ++s_active->m_engineTaskHandedOut;
    return grown;
  }
  // No table is touched here: CoTaskMemFree calls the spy's PreFree, which removes the entry.
  static void WINAPI FreeTaskMemory(LPVOID block) { CoTaskMemFree(block); }

  // The spy's side, called by the platform's task allocator on any thread.
  // The platform does not fail an allocation for a size the spy makes up, so
  // a failing allocation is withheld: PostAlloc hands out null and keeps the
  // block until the sweep is disarmed. A failing reallocation asks for more
  // than any heap gives, which leaves the block as it was.
  static SIZE_T PreAlloc(SIZE_T bytes) {
    // Cleared before anything else, because PostAlloc leaves the value in place when the sweep is
    // not counting, and a stale decision must not apply to this call.
    s_pending = PendingTask::None;
    if (!Counting()) return bytes;
    if (s_inEngineTaskCall) {
      s_pending = PendingTask::TrackEngine;
    } else if (!s_active->MayFailPlatform()) {
      ++s_active->m_watchedOnly;
      s_pending = PendingTask::Track;
    } else {
      s_pending = s_active->NextPointFails(AllocationPoint::PlatformTaskMemory, bytes)
                      ? PendingTask::Withhold
                      : PendingTask::Track;
    }
    return bytes;
  }
  static void* PostAlloc(void* block) {
    if (!Counting()) return block;
    const PendingTask pending = s_pending;
    s_pending = PendingTask::None;
    switch (pending) {
      case PendingTask::Withhold:
        // Kept out of TaskBlocks, since the caller got null and can never free it; it would
        // otherwise show up as a leak.
        WithheldBlocks().Add(block);
        return nullptr;
      case PendingTask::TrackEngine:
        if (block) ++s_active->m_engineTaskSeen;
        TaskBlocks().Add(block);
        return block;
      case PendingTask::Track:
        TaskBlocks().Add(block);
        return block;
      default:
        return block;
    }
  }
  static void PreFree(void* block) { TaskBlocks().Remove(block); }
  static SIZE_T PreRealloc(void* block, SIZE_T bytes, void** newRequest) {
    *newRequest = block;
    s_pending = PendingTask::None;
    // PostRealloc is given only the new address, so the old one is remembered here for it.
    s_reallocated = block;
    if (!Counting()) return bytes;
    if (s_inEngineTaskCall) {
      s_pending = PendingTask::TrackEngine;
      return bytes;
    }
    if (!s_active->MayFailPlatform()) {
      ++s_active->m_watchedOnly;
      s_pending = PendingTask::Track;
      return bytes;
    }
    if (s_active->NextPointFails(AllocationPoint::PlatformTaskMemory, bytes)) {
      s_pending = PendingTask::FailRealloc;
      // More than any heap can give: the platform's reallocation fails and
      // the block stays as it was.
      return static_cast<SIZE_T>(-1) / 2;
    }
    s_pending = PendingTask::Track;
    return bytes;
  }
  static void* PostRealloc(void* grown) {
    void* const old = s_reallocated;
    s_reallocated = nullptr;
    if (!Counting()) {
      // Outside the armed time a tracked block is still followed to its new address, or its later
      // free would not be matched.
      if (grown) TaskBlocks().Replace(old, grown);
      return grown;
    }
    const PendingTask pending = s_pending;
    s_pending = PendingTask::None;
    if (pending == PendingTask::FailRealloc || !grown) return grown;
    TaskBlocks().Remove(old);
    TaskBlocks().Add(grown);
    if (pending == PendingTask::TrackEngine) ++s_active->m_engineTaskSeen;
    return grown;
  }
};

namespace {

// Registered once for the process: a spy with outstanding blocks cannot be
// revoked, and an inactive spy passes everything through.
class TaskMemorySpy : public IMallocSpy {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IMallocSpy)) {
      *out = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The spy is a static object that lives as long as the process, so the counts are fixed and
  // nothing is ever deleted.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD_(SIZE_T, PreAlloc)(SIZE_T bytes) override { return SweepHooks::PreAlloc(bytes); }
  STDMETHOD_(void*, PostAlloc)(void* block) override { return SweepHooks::PostAlloc(block); }
  STDMETHOD_(void*, PreFree)(void* block, BOOL) override {
    SweepHooks::PreFree(block);
    return block;
  }
  STDMETHOD_(void, PostFree)(BOOL) override {}
  STDMETHOD_(SIZE_T, PreRealloc)(void* block, SIZE_T bytes, void** newRequest, BOOL) override {
    return SweepHooks::PreRealloc(block, bytes, newRequest);
  }
  STDMETHOD_(void*, PostRealloc)(void* grown, BOOL) override {
    return SweepHooks::PostRealloc(grown);
  }
  STDMETHOD_(void*, PreGetSize)(void* block, BOOL) override { return block; }
  STDMETHOD_(SIZE_T, PostGetSize)(SIZE_T bytes, BOOL) override { return bytes; }
  STDMETHOD_(void*, PreDidAlloc)(void* block, BOOL) override { return block; }
  STDMETHOD_(int, PostDidAlloc)(void*, BOOL, int allocated) override { return allocated; }
  STDMETHOD_(void, PreHeapMinimize)() override {}
  STDMETHOD_(void, PostHeapMinimize)() override {}
};

// Returns void because the ASSERT macros return from the function they stand in, which a
// constructor could not use.
void RegisterSpyOnce() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Freed BSTRs would otherwise stay in the platform's cache, and cached ones
  // would be handed out again without reaching the allocator.
  using NoCacheFunction = void(WINAPI*)();
  auto noCache = reinterpret_cast<NoCacheFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"oleaut32.dll"), "SetOaNoCache")));
  ASSERT_NE(noCache, nullptr) << "the platform has no SetOaNoCache";
  noCache();
  static TaskMemorySpy spy;
  ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
}

TestSeams s_savedSeams;

// Indexed by the value of AllocationPoint, so the order must match the enum, and a new kind needs
// a name here as well as a higher kAllocationPointKinds.
const char* const kKindNames[kAllocationPointKinds] = {"new", "engine heap", "engine task memory",
                                                       "platform task memory", "sheet page"};

}  // namespace

// Leaves the sweep disarmed: the hooks are in place but pass everything through until Arm. The
// tables are emptied so that blocks left by an earlier sweep do not count against this one; the
// withheld blocks need no clearing, as Disarm has already drained them.
AllocationSweep::AllocationSweep(int failAt, FailureMode mode) : m_failAt(failAt), m_mode(mode) {
  EXPECT_EQ(s_active, nullptr) << "one sweep at a time";
  RegisterSpyOnce();
  MemoryBlocks().Clear();
  HeapBlocks().Clear();
  TaskBlocks().Clear();
  s_savedSeams = g_testSeams;
  s_active = this;
  g_testSeams.allocateMemory = &SweepHooks::AllocateMemory;
  g_testSeams.freeMemory = &SweepHooks::FreeMemory;
  g_testSeams.allocateHeap = &SweepHooks::AllocateHeap;
  g_testSeams.reallocateHeap = &SweepHooks::ReallocateHeap;
  g_testSeams.freeHeap = &SweepHooks::FreeHeap;
  g_testSeams.allocateTaskMemory = &SweepHooks::AllocateTaskMemory;
  g_testSeams.reallocateTaskMemory = &SweepHooks::ReallocateTaskMemory;
  g_testSeams.freeTaskMemory = &SweepHooks::FreeTaskMemory;
}

AllocationSweep::~AllocationSweep() {
  Disarm();
  // Only the allocators: a test may have set other hooks meanwhile.
  g_testSeams.allocateMemory = s_savedSeams.allocateMemory;
  g_testSeams.freeMemory = s_savedSeams.freeMemory;
  g_testSeams.allocateHeap = s_savedSeams.allocateHeap;
  g_testSeams.reallocateHeap = s_savedSeams.reallocateHeap;
  g_testSeams.freeHeap = s_savedSeams.freeHeap;
  g_testSeams.allocateTaskMemory = s_savedSeams.allocateTaskMemory;
  g_testSeams.reallocateTaskMemory = s_savedSeams.reallocateTaskMemory;
  g_testSeams.freeTaskMemory = s_savedSeams.freeTaskMemory;
  s_active = nullptr;
}

AllocationSweep* AllocationSweep::Active() { return s_active; }

// Ties the counting to the calling thread. The point numbers are not reset, so arming again after
// Disarm carries on from the last number.
void AllocationSweep::Arm() {
  m_thread = GetCurrentThreadId();
  m_armed = true;
}

// May be called repeatedly: Run's guard and the destructor both do so, and a second call finds
// nothing to free.
void AllocationSweep::Disarm() {
  m_armed = false;
  // What the spy withheld never reached a caller: give it back.
  void* blocks[64];
  // Drains in lots of 64: 130 withheld blocks come out as 64, 64 and 2, and the following 0 ends
  // the loop.
  while (size_t taken = WithheldBlocks().TakeAll(blocks, 64)) {
    for (size_t i = 0; i < taken; ++i) CoTaskMemFree(blocks[i]);
  }
}

bool AllocationSweep::IsCounting() const {
  return m_armed && m_suspended == 0 && GetCurrentThreadId() == m_thread;
}

// Numbers the point, then decides. With m_failAt 3, Once fails point 3 alone, while FromThenOn
// fails 3, 4, 5 and so on. The test for m_failAt > 0 is needed for FromThenOn, where 0 would
// otherwise fail every point. The rule is asked only about points that do not already fail by
// number, so a rule that keeps its own count does not see those.
bool AllocationSweep::NextPointFails(AllocationPoint kind, size_t bytes) {
  ++m_points;
  ++m_pointsOf[static_cast<int>(kind)];
  const bool failsAtPoint =
      m_failAt > 0 && (m_mode == FailureMode::Once ? m_points == m_failAt : m_points >= m_failAt);
  if (!failsAtPoint && !(m_failWhen && m_failWhen(kind, bytes))) return false;
  if (!m_failed) m_failedKind = kind;  // the first failure's kind
  m_failed = true;
  return true;
}

bool AllocationSweep::CountPoint(AllocationPoint kind) {
  // When not counting, the short circuit keeps the point from using up a number.
  return IsCounting() && NextPointFails(kind, 0);
}

size_t AllocationSweep::Outstanding() const {
  return MemoryBlocks().Count() + HeapBlocks().Count() + TaskBlocks().Count();
}

// A sweep with two new blocks and one engine heap block gives "3 allocation points (2 new, 1
// engine heap, 0 engine task memory, 0 platform task memory, 0 sheet page)".
std::string AllocationSweep::Describe() const {
  std::string text = std::to_string(m_points) + " allocation points (";
  for (int kind = 0; kind < kAllocationPointKinds; ++kind) {
    if (kind) text += ", ";
    text += std::to_string(m_pointsOf[kind]) + " " + kKindNames[kind];
  }
  text += ")";
  if (m_watchedOnly)
    text += ", " + std::to_string(m_watchedOnly) + " platform task blocks watched only";
  if (m_failed)
    text += ", failed #" + std::to_string(m_failAt) + " (" +
            kKindNames[static_cast<int>(m_failedKind)] + ")";
  return text;
}

// Keeps the sweep it found, so the destructor lowers the same counter; that sweep must outlive the
// scope. A counter rather than a flag lets scopes nest.
PlatformCallScope::PlatformCallScope() : m_sweep(s_active) {
  if (m_sweep) ++m_sweep->m_markedCalls;
}

PlatformCallScope::~PlatformCallScope() {
  if (m_sweep) --m_sweep->m_markedCalls;
}

// Suspends counting for the whole sweep until the outermost scope ends. Frees made meanwhile still
// clear their entries, because the free hooks do not ask whether the sweep is counting.
TestCodeScope::TestCodeScope() : m_sweep(s_active) {
  if (m_sweep) ++m_sweep->m_suspended;
}

TestCodeScope::~TestCodeScope() {
  if (m_sweep) --m_sweep->m_suspended;
}

int SweepAllocations(const std::string& operation,
                     const std::function<void(AllocationSweep&)>& pass) {
  int points = 0;
  std::string description;
  {
    SCOPED_TRACE(operation + ": counting pass");
    // Lives only in this block, so it is gone before the loop below makes the next sweep.
    AllocationSweep sweep(0);
    pass(sweep);
    points = sweep.Points();
    description = sweep.Describe();
    EXPECT_EQ(sweep.Outstanding(), 0u) << "left allocated";
    EXPECT_EQ(sweep.EngineTaskBlocksSeenBySpy(), sweep.EngineTaskBlocksHandedOut());
  }
  // On until a pass no longer reaches its point: a failure may lead to
  // allocations the clean pass does not make. The clean pass's points are
  // the floor.
  for (int failAt = 1;; ++failAt) {
    AllocationSweep sweep(failAt);
    SCOPED_TRACE(operation + ": failing allocation #" + std::to_string(failAt) + " of " +
                 std::to_string(points));
    pass(sweep);
    EXPECT_EQ(sweep.Outstanding(), 0u) << "left allocated; " << sweep.Describe();
    if (!sweep.ReachedFailure()) {
      // If the clean pass had 3 points, passes 1 to 3 should reach their failure and pass 4 should
      // not, which ends the loop with 4 > 3. Ending at 2 would mean that the operation made fewer
      // allocations than before, and the test fails.
      EXPECT_GT(failAt, points) << "the sweep stopped early; " << sweep.Describe();
      break;
    }
    // HasFailure covers the whole test, so a failure in the counting pass also stops the loop
    // after its first round.
    if (::testing::Test::HasFailure()) break;  // one broken pass tells enough
  }
  std::printf("[ sweep    ] %s: %s\n", operation.c_str(), description.c_str());
  // Flushed so that the line is not lost in the buffer if a later operation crashes the process.
  std::fflush(stdout);
  return points;
}

void SweepAllocationsBothWays(const std::string& operation, int floor,
                              const std::function<void(AllocationSweep&)>& pass) {
  // Far beyond any operation swept here: a loop that never ends is a fault too.
  constexpr int kMostPoints = 200000;
  for (FailureMode mode : {FailureMode::Once, FailureMode::FromThenOn}) {
    const char* const way = mode == FailureMode::Once ? "once" : "from then on";
    int reached = 0;
    for (int failAt = 1; failAt <= kMostPoints; ++failAt) {
      AllocationSweep sweep(failAt, mode);
      SCOPED_TRACE(operation + ": failing allocation #" + std::to_string(failAt) + " " + way);
      pass(sweep);
      EXPECT_EQ(sweep.Outstanding(), 0u) << "left allocated; " << sweep.Describe();
      if (!sweep.ReachedFailure()) break;
      // Ends as the highest point that was reached: if pass 12 fails its point and pass 13 does
      // not get that far, reached is 12, which satisfies a floor of 10 but not one of 15.
      reached = failAt;
      if (::testing::Test::HasFailure()) return;  // one broken pass tells enough
    }
    EXPECT_GE(reached, floor) << operation << ", failing " << way << ": the sweep stopped early";
    std::printf("[ sweep    ] %s, failing %s: %d points\n", operation.c_str(), way, reached);
    std::fflush(stdout);
  }
}
