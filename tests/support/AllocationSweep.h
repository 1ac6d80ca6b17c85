#pragma once
// The tests' one allocation harness: fault injection for every allocation the
// DLL's code makes on one thread, through the test seams: its new and
// delete, the script engine's heap and task memory, and, seen from outside through an IMallocSpy,
// the task memory that the platform allocates on the thread, BSTRs included
// (the BSTR cache is switched off so that every BSTR reaches the allocator).
// While a sweep is armed, allocation points are numbered from 1 and the one
// the sweep was made for fails (or, failing from then on, that one and every
// later one); every block allocated while armed is tracked until it is freed,
// also after the sweep is disarmed. A failure rule fails points of a kind or
// size as well (every new, every small heap block).
#include "support/RecordingPropertyStore.h"
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

enum class AllocationPoint {
  Memory,              // new, new[] (nothrow or not) of the DLL's code
  EngineHeap,          // the script engine's heap blocks (allocations and reallocations)
  EngineTaskMemory,    // the script engine's CoTaskMemAlloc / CoTaskMemRealloc
  PlatformTaskMemory,  // task memory the platform allocates on the thread (BSTRs ...)
  SheetPage,           // a property sheet page, through the test seams
};
constexpr int kAllocationPointKinds = 5;

// Once: only the point failAt fails, as a single failure the code recovers
// from. FromThenOn: failAt and every later point fail, as memory that has run
// out; the code's recovery paths then fail too.
enum class FailureMode { Once, FromThenOn };

class AllocationSweep {
 public:
  // failAt: the number of the first point that fails (0: none). One sweep at a time.
  explicit AllocationSweep(int failAt, FailureMode mode = FailureMode::Once);
  ~AllocationSweep();
  AllocationSweep(const AllocationSweep&) = delete;
  AllocationSweep& operator=(const AllocationSweep&) = delete;

  // Counts the allocations that operation makes on this thread and returns its result.
  template <class Operation>
  auto Run(Operation&& operation) {
    Arm();
    struct Disarming {
      AllocationSweep* sweep;
      ~Disarming() { sweep->Disarm(); }
    } disarming{this};
    return operation();
  }
  void Arm();
  void Disarm();

  // Which task-memory allocations of the platform are made to fail. Some of
  // the platform's own code does not survive a failed allocation (it is not
  // the DLL's to test); there, only the calls a test marks with a
  // PlatformCallScope (the ones that hand memory to the DLL) are failed, and
  // the other allocations are only watched for leaks.
  enum class PlatformFailures { All, MarkedCallsOnly };
  void SetPlatformFailures(PlatformFailures failures) { m_platformFailures = failures; }
  // Platform task-memory allocations watched but not numbered as points.
  int WatchedOnly() const { return m_watchedOnly; }

  // Also fails, while armed, every point for which rule answers true, given
  // the point's kind and the bytes it asks for (0 for a sheet page). The rule
  // must not allocate.
  using FailureRule = std::function<bool(AllocationPoint kind, size_t bytes)>;
  void FailWhen(FailureRule rule) { m_failWhen = std::move(rule); }

  // A point of a seam outside the allocators (the sheet's page): counts it
  // when armed; true when it must fail.
  bool CountPoint(AllocationPoint kind);

  int FailAt() const { return m_failAt; }
  int Points() const { return m_points; }
  int PointsOf(AllocationPoint kind) const { return m_pointsOf[static_cast<int>(kind)]; }
  bool ReachedFailure() const { return m_failed; }
  // The kind of the point that failed; meaningful once ReachedFailure().
  AllocationPoint FailedKind() const { return m_failedKind; }
  // True when the failing point was an allocation of the DLL's own code.
  bool FailedInOwnCode() const {
    return m_failed && m_failedKind != AllocationPoint::PlatformTaskMemory;
  }
  // Blocks allocated while armed and not freed yet, of every kind.
  size_t Outstanding() const;
  // Task-memory blocks of the engine that the spy saw, against what the
  // engine's hooks handed out: the outside view must see each of them.
  int EngineTaskBlocksSeenBySpy() const { return m_engineTaskSeen; }
  int EngineTaskBlocksHandedOut() const { return m_engineTaskHandedOut; }
  std::string Describe() const;

  static AllocationSweep* Active();

 private:
  friend class TestCodeScope;
  friend struct SweepHooks;

  bool IsCounting() const;
  bool MayFailPlatform() const {
    return m_platformFailures == PlatformFailures::All || m_markedCalls > 0;
  }
  bool NextPointFails(AllocationPoint kind, size_t bytes);

  int m_failAt;
  FailureMode m_mode;
  FailureRule m_failWhen;
  int m_points = 0;
  int m_pointsOf[kAllocationPointKinds] = {};
  bool m_failed = false;
  AllocationPoint m_failedKind = AllocationPoint::Memory;
  bool m_armed = false;
  DWORD m_thread = 0;
  int m_suspended = 0;
  int m_engineTaskSeen = 0;
  int m_engineTaskHandedOut = 0;
  PlatformFailures m_platformFailures = PlatformFailures::All;
  int m_markedCalls = 0;
  int m_watchedOnly = 0;
  friend class PlatformCallScope;
};

// Failure rules for AllocationSweep::FailWhen: every point of a kind that asks
// for fewer than below bytes (by default of any size), or only the n-th point
// of a kind (counted from 1).
inline AllocationSweep::FailureRule FailEvery(AllocationPoint kind, size_t below = SIZE_MAX) {
  return
      [kind, below](AllocationPoint point, size_t bytes) { return point == kind && bytes < below; };
}
inline AllocationSweep::FailureRule FailNth(AllocationPoint kind, int n) {
  return [kind, n, seen = 0](AllocationPoint point, size_t) mutable {
    return point == kind && ++seen == n;
  };
}

// Marks a platform call whose task memory is handed to the DLL (a BSTR out
// parameter ...): under PlatformFailures::MarkedCallsOnly its allocations are
// the ones that fail.
class PlatformCallScope {
 public:
  PlatformCallScope();
  ~PlatformCallScope();
  PlatformCallScope(const PlatformCallScope&) = delete;
  PlatformCallScope& operator=(const PlatformCallScope&) = delete;

 private:
  AllocationSweep* m_sweep;
};

// Test code called from inside a swept operation (a store, an outer object, a
// host callback) is not the DLL's: its allocations are neither counted nor failed.
class TestCodeScope {
 public:
  TestCodeScope();
  ~TestCodeScope();
  TestCodeScope(const TestCodeScope&) = delete;
  TestCodeScope& operator=(const TestCodeScope&) = delete;

 private:
  AllocationSweep* m_sweep;
};

// Runs pass once without a failure to count the operation's points, then once
// for each point, failing it, and on until a pass no longer reaches its point
// (never before the clean pass's count). Each pass makes its own AllocationSweep (handed
// in), arms it around the operation, checks the operation's result and cleans
// up; after each pass nothing allocated while armed may be left. Returns the
// count of the clean pass and prints it, per kind, under the operation's name.
int SweepAllocations(const std::string& operation,
                     const std::function<void(AllocationSweep&)>& pass);

// Sweeps operation both ways: failing each point once, then failing each
// point and every later one. Each way runs its passes for failAt = 1, 2, ...
// until a pass no longer reaches its failure point, so points that only a
// failure leads to are failed too; a way that reaches fewer than floor points
// fails the test (a sweep that stops early tests nothing). pass must check the
// operation's result itself (success also where an allocation failed and was
// recovered from); after each pass nothing allocated while armed may be left.
void SweepAllocationsBothWays(const std::string& operation, int floor,
                              const std::function<void(AllocationSweep&)>& pass);

// The store that the page reads, as test code: its own allocations are not the DLL's.
class SweepStore : public RecordingPropertyStore {
 public:
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* value) noexcept override {
    TestCodeScope test;
    return RecordingPropertyStore::GetValue(key, value);
  }
  STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT value) noexcept override {
    TestCodeScope test;
    return RecordingPropertyStore::SetValue(key, value);
  }
};
