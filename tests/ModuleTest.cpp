// The module's process-wide records: load and unload order, the lock count,
// the clean-up list and refused loads. Each test builds its own records.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/TestSeams.h"
#include "module/ModuleRecords.h"

// Exercises loading and unloading of the module inside the test process, with test seams standing
// in for lock creation, the debugger query and debug output. The fixture resets the shared
// counters and seams, Load builds the ModuleRecords, and destroying them plays the unload. Seams
// and the lock chosen to fail must be set before Load, because building the records is what
// creates the locks. A failed load shows in g_initFailed, which DllMain is then expected to turn
// into a refusal. Further tests cover the clean-up list, the lock count and the shared global
// interface table.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

namespace {

// Fails the n-th lock creation (1-based) with ERROR_NOT_ENOUGH_MEMORY.
int g_lockToFail = 0;
// Counts attempts, the failed one included. Since the first attempt is number 1, a g_lockToFail of
// 0 fails none.
int g_locksCreated = 0;
BOOL g_debuggerPresent = FALSE;
std::vector<std::wstring> g_debugTexts;

// With g_lockToFail at 3, the first two calls reach the platform, the third makes no lock and
// answers FALSE, and the fourth reaches the platform again.
BOOL WINAPI FailNthLock(LPCRITICAL_SECTION section, DWORD spin, DWORD flags) {
  if (++g_locksCreated == g_lockToFail) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return InitializeCriticalSectionEx(section, spin, flags);
}
BOOL WINAPI ReportDebugger() { return g_debuggerPresent; }
void WINAPI RecordDebugText(LPCWSTR text) { g_debugTexts.emplace_back(text); }

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_initFailed = false;
    g_lockToFail = 0;
    g_locksCreated = 0;
    g_debuggerPresent = FALSE;
    g_debugTexts.clear();
    // Clears every seam before three are set, so a hook from another test, such as
    // coCreateInstance, cannot carry over.
    g_testSeams = {};
    g_testSeams.initializeCriticalSectionEx = FailNthLock;
    g_testSeams.isDebuggerPresent = ReportDebugger;
    g_testSeams.outputDebugString = RecordDebugText;
  }
  void TearDown() override {
    // The records go first, while the seams they were built with are still in place. For a test
    // that has already reset them this does nothing.
    records.reset();
    g_testSeams = {};
    g_initFailed = false;
  }
  // start and end bound a half-open range of entry pointers; the two nulls stand for an empty map.
  void Load(ObjectMapEntry* const* start = nullptr, ObjectMapEntry* const* end = nullptr) {
    records.emplace(CurrentImageHandle(), start, end);
  }

  // Optional so that a test can choose the moment of load and of unload.
  std::optional<ModuleRecords> records;
};

std::vector<int> g_cleanupCalls;
void RecordCleanup(void* argument) {
  // The argument carries a small number in the pointer itself and is never dereferenced.
  g_cleanupCalls.push_back(static_cast<int>(reinterpret_cast<INT_PTR>(argument)));
}

TEST_F(ModuleTest, CleanupFunctionsRunNewestFirstOnceEach) {
  Load();
  g_cleanupCalls.clear();
  for (INT_PTR i = 1; i <= 3; ++i) {
    ASSERT_EQ(g_pModule->AddCleanupFunction(RecordCleanup, reinterpret_cast<void*>(i)), S_OK);
  }
  g_pModule->Terminate();
  // Added as 1, 2, 3 and run as 3, 2, 1. The same list is expected after two more terminations, so
  // no function may run twice.
  EXPECT_EQ(g_cleanupCalls, (std::vector<int>{3, 2, 1}));
  g_pModule->Terminate();
  records.reset();  // the destructor terminates a third time
  EXPECT_EQ(g_cleanupCalls, (std::vector<int>{3, 2, 1}));
}

TEST_F(ModuleTest, AddCleanupFunctionIsReentrantUnderTheModuleLock) {
  Load();
  g_cleanupCalls.clear();
  // The thread already owns the module lock when it adds the function. A critical section lets its
  // owner enter again; a lock without that property would hang here.
  EnterCriticalSection(&g_pModule->ModuleLock().get());
  EXPECT_EQ(g_pModule->AddCleanupFunction(RecordCleanup, reinterpret_cast<void*>(7)), S_OK);
  LeaveCriticalSection(&g_pModule->ModuleLock().get());
  records.reset();
  EXPECT_EQ(g_cleanupCalls, (std::vector<int>{7}));
}

TEST_F(ModuleTest, LockCountStaysBalancedAcrossThreads) {
  Load();
  const LONG start = g_pModule->GetModuleLockCount();
  std::atomic<bool> sawBadResult{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // While a thread holds its own lock, the others can only add to the count, so it sees at
        // least start + 1, and at least start after its unlock. A lost update would also show in
        // the final count.
        if (g_pModule->LockModule() < start + 1) sawBadResult = true;
        if (g_pModule->UnlockModule() < start) sawBadResult = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(g_pModule->GetModuleLockCount(), start);
  EXPECT_FALSE(sawBadResult);
  // With the other threads joined, the results are exact and no longer just lower bounds.
  EXPECT_EQ(g_pModule->LockModule(), start + 1);
  EXPECT_EQ(g_pModule->UnlockModule(), start);
}

// An object map entry that counts its module-state notifications.
int g_constructedNotes = 0;
int g_destroyedNotes = 0;
void CountNotification(bool constructed) {
  // The conditional yields the counter itself, not a copy, so the increment lands on the chosen
  // one.
  ++(constructed ? g_constructedNotes : g_destroyedNotes);
}

TEST_F(ModuleTest, SecondTerminationOnlyRepeatsTheNotifications) {
  // Static because TearDown destroys the records after the test body has returned, and that last
  // termination notifies the entry once more.
  static ObjectMapEntry entry = {&GUID_NULL, nullptr, nullptr, nullptr,
                                 nullptr,    nullptr, nullptr, CountNotification};
  // The null pointers at both ends must be skipped: the load is expected to give exactly one
  // notification.
  static ObjectMapEntry* const map[] = {nullptr, &entry, nullptr};
  g_constructedNotes = g_destroyedNotes = 0;
  g_cleanupCalls.clear();
  Load(map, map + 3);
  EXPECT_EQ(g_constructedNotes, 1);
  ASSERT_EQ(g_pModule->AddCleanupFunction(RecordCleanup, nullptr), S_OK);

  g_pModule->Terminate();
  EXPECT_EQ(g_destroyedNotes, 1);
  EXPECT_FALSE(g_pModule->IsSetUp());
  g_pModule->Terminate();
  // The notification is repeated by the second termination, while the clean-up function stays at
  // its single call.
  EXPECT_EQ(g_destroyedNotes, 2);
  EXPECT_EQ(g_cleanupCalls.size(), 1u);
}

struct RefusedLoadCase {
  int failingLock;  // 1 base module, 2 class-object table, 3 module object, 4 window classes
  BOOL debugger;
  // True only for the base module's lock with a debugger present; the same failure without a
  // debugger stays silent.
  bool expectDebugText;
};

class RefusedLoadTest : public ModuleTest, public ::testing::WithParamInterface<RefusedLoadCase> {};

TEST_P(RefusedLoadTest, DllMainRefusesTheLoad) {
  const RefusedLoadCase& c = GetParam();
  g_lockToFail = c.failingLock;
  g_debuggerPresent = c.debugger;
  Load();
  // Load returns normally even when a lock fails; the failure is seen only through this flag and
  // the records' own state.
  EXPECT_TRUE(g_initFailed);
  EXPECT_EQ(DllMain(CurrentImageHandle(), DLL_PROCESS_ATTACH, nullptr), FALSE);
  // Detach answers TRUE even after a refused attach.
  EXPECT_EQ(DllMain(CurrentImageHandle(), DLL_PROCESS_DETACH, nullptr), TRUE);
  if (c.expectDebugText) {
    ASSERT_EQ(g_debugTexts.size(), 1u);
    EXPECT_EQ(g_debugTexts[0], L"ERROR : Unable to initialize critical section in CBaseModule\n");
  } else {
    EXPECT_TRUE(g_debugTexts.empty());
  }
  // One failed lock does not stop the records after it: when lock 2 fails, the class-object table
  // is not set up but the module object is. Failures 1 and 4 leave both of these set up.
  EXPECT_EQ(records->classObjects.IsSetUp(), c.failingLock != 2);
  EXPECT_EQ(g_pModule->IsSetUp(), c.failingLock != 3);
  records.reset();  // the unload sequence must cope with the half-built records
}

INSTANTIATE_TEST_SUITE_P(EachRecord, RefusedLoadTest,
                         ::testing::Values(RefusedLoadCase{1, TRUE, true},
                                           RefusedLoadCase{1, FALSE, false},
                                           RefusedLoadCase{2, TRUE, false},
                                           RefusedLoadCase{3, TRUE, false},
                                           RefusedLoadCase{4, TRUE, false}));

// Creates the lock but answers FALSE with no error code.
BOOL WINAPI FailWithoutError(LPCRITICAL_SECTION section, DWORD spin, DWORD flags) {
  InitializeCriticalSectionEx(section, spin, flags);
  // Clears the code last, so that nothing the real call stored remains to explain the FALSE.
  SetLastError(0);
  return FALSE;
}

TEST_F(ModuleTest, LockFailureWithoutErrorCodeRefusesTheLoad) {
  // The platform's FALSE is a failure even without a code: no guard may
  // enter a lock that it did not report as made.
  g_testSeams.initializeCriticalSectionEx = FailWithoutError;
  Load();
  EXPECT_TRUE(g_initFailed);
  EXPECT_EQ(DllMain(CurrentImageHandle(), DLL_PROCESS_ATTACH, nullptr), FALSE);
  // This hook fails every creation, so unlike the single-lock cases neither record is set up.
  EXPECT_FALSE(records->classObjects.IsSetUp());
  EXPECT_FALSE(g_pModule->IsSetUp());
  records.reset();
}

TEST_F(ModuleTest, DllMainAnswersTrueForOtherReasonsWhateverTheState) {
  Load();
  for (bool failed : {false, true}) {
    // Set by hand after a good load, to show that only the process attach depends on the flag.
    g_initFailed = failed;
    EXPECT_EQ(DllMain(CurrentImageHandle(), DLL_PROCESS_ATTACH, nullptr), failed ? FALSE : TRUE);
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
      EXPECT_EQ(DllMain(CurrentImageHandle(), reason, nullptr), TRUE) << reason;
    }
  }
}

TEST_F(ModuleTest, GlobalInterfaceTableIsSharedWithOneReferencePerCaller) {
  // COM must be running before the table is asked for, and the inner block makes sure the module
  // drops its reference before CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    Load();
    EXPECT_EQ(g_pModule->GetGlobalInterfaceTable(nullptr), E_POINTER);
    IGlobalInterfaceTable* first = nullptr;
    IGlobalInterfaceTable* second = nullptr;
    ASSERT_EQ(g_pModule->GetGlobalInterfaceTable(&first), S_OK);
    ASSERT_EQ(g_pModule->GetGlobalInterfaceTable(&second), S_OK);
    // Both callers get the same table, yet each owns a reference and must release it.
    EXPECT_EQ(first, second);
    first->Release();
    second->Release();
    records.reset();  // releases the module's own reference
  }
  CoUninitialize();
}

// A global interface table that counts the tables still alive.
std::atomic<LONG> g_liveTables{0};
// Counts calls that have entered the factory and is never lowered, so 2 means that both threads
// got there.
std::atomic<int> g_tablesBeingMade{0};

class CountedTable final : public IGlobalInterfaceTable {
 public:
  CountedTable() { ++g_liveTables; }
  STDMETHOD(QueryInterface)(REFIID id, void** out) override {
    *out =
        IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IGlobalInterfaceTable) ? this : nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_references; }
  STDMETHOD_(ULONG, Release)() override {
    // The result is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --m_references;
    if (left == 0) {
      --g_liveTables;
      delete this;
    }
    return left;
  }
  STDMETHOD(RegisterInterfaceInGlobal)(IUnknown*, REFIID, DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(RevokeInterfaceFromGlobal)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetInterfaceFromGlobal)(DWORD, REFIID, void**) override { return E_NOTIMPL; }

 private:
  // Starts at one, the reference that the factory hands to its caller.
  std::atomic<ULONG> m_references{1};
};

// Each caller waits until a second one is making a table too, so that both
// have found none.
HRESULT WINAPI MakeTableBesideAnother(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
  ++g_tablesBeingMade;
  // The wait is limited to 2000 short sleeps, so a module that lets one thread in at a time makes
  // the test fail at the count check instead of hanging.
  for (int waited = 0; waited < 2000 && g_tablesBeingMade < 2; ++waited) Sleep(1);
  *object = static_cast<IGlobalInterfaceTable*>(new CountedTable);
  return S_OK;
}

TEST_F(ModuleTest, TwoThreadsThatBothMakeTheGlobalInterfaceTableShareOneAndLeakNone) {
  g_testSeams.coCreateInstance = MakeTableBesideAnother;
  // A derived struct can reach the module's table pointer, and a local module keeps this test
  // apart from the records that Load builds.
  struct Module : CModule {
    IGlobalInterfaceTable* held() const { return m_globalInterfaceTable; }
  } module;
  IGlobalInterfaceTable* handed[2] = {};
  std::thread first([&] { EXPECT_EQ(module.GetGlobalInterfaceTable(&handed[0]), S_OK); });
  std::thread second([&] { EXPECT_EQ(module.GetGlobalInterfaceTable(&handed[1]), S_OK); });
  first.join();
  second.join();
  ASSERT_EQ(g_tablesBeingMade, 2) << "the two threads did not both make a table";
  ASSERT_TRUE(handed[0] && handed[1]);
  EXPECT_EQ(handed[0], handed[1]);
  EXPECT_EQ(handed[0], module.held());
  // Two tables were made and one must already be gone. The survivor carries three references, one
  // per caller and one for the module, so three releases bring g_liveTables to 0.
  handed[0]->Release();
  handed[1]->Release();
  module.held()->Release();  // the module's own reference, as Terminate drops it
  EXPECT_EQ(g_liveTables, 0) << "a table made by one of the threads was never released";
}

// A class object that records when it is released, beside a clean-up function
// that records when it runs.
std::vector<std::string> g_unloadEvents;

// Lives as a global and never deletes itself, so its count can still be read after the unload. It
// records each Release, not just the last one.
class ReleaseRecorder : public IUnknown {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) override {
    if (!IsEqualIID(id, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_count; }
  STDMETHOD_(ULONG, Release)() override {
    g_unloadEvents.push_back("class object released");
    return --m_count;
  }
  ULONG m_count = 0;
};

ReleaseRecorder g_recorder;
// Hands out the one global recorder whichever creator is passed, so all references meet in a
// single count.
HRESULT CreateRecorder(InstanceCreator, REFIID id, void** out) {
  return g_recorder.QueryInterface(id, out);
}
void RecordCleanupEvent(void*) { g_unloadEvents.push_back("clean-up function"); }

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, LPVOID*);

TEST_F(ModuleTest, CleanupRunsBeforeClassObjectsAreReleased) {
  // The cache, the entry and the map are static so that they outlast the records that use them.
  static ClassObjectCache cache = {};
  static ObjectMapEntry entry = {&CLSID_NULL, nullptr, CreateRecorder, nullptr,
                                 &cache,      nullptr, nullptr,        nullptr};
  static ObjectMapEntry* const map[] = {&entry};
  Load(map, map + 1);
  IUnknown* classObject = nullptr;
  // Asking for the class object puts it in the cache; without this step the unload would have
  // nothing to release.
  ASSERT_EQ(DllGetClassObject(CLSID_NULL, IID_IUnknown, reinterpret_cast<void**>(&classObject)),
            S_OK);
  classObject->Release();
  // Drops the event from the test's own Release just above, so that only what the unload does is
  // compared.
  g_unloadEvents.clear();
  ASSERT_EQ(g_pModule->AddCleanupFunction(RecordCleanupEvent, nullptr), S_OK);
  records.reset();
  // Exactly one release after the clean-up function shows that the cache held a single reference
  // and kept it until then.
  EXPECT_EQ(g_unloadEvents,
            (std::vector<std::string>{"clean-up function", "class object released"}));
  EXPECT_EQ(g_recorder.m_count, 0u);
  EXPECT_EQ(cache.encodedClassObject, nullptr);
}

}  // namespace
