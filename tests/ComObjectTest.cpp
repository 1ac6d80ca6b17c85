// The COM plumbing from the inside: the table walk, the destruction guard and
// the class factory's rules, with failures made to happen.
#include <gtest/gtest.h>
#include <windows.h>
#include <propsys.h>

#include <atomic>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "base/ComRef.h"
#include "base/TestSeams.h"
#include "com/ClassFactory.h"
#include "module/ModuleRecords.h"
#include "page/BrevonDspPropPage.h"

// Calls the table walk, CComObject, the class factory and DllGetClassObject within the test's own
// image, so that failures can be forced and counts read directly. The ComObjectTest fixture sets
// up ModuleRecords over a one-entry object map whose creator counts its calls and can be told to
// fail, and sends lock creation through a seam that can refuse a chosen lock. DllGetClassObject
// finds that entry, has the creator build the factory and keeps it in the fixture's cache for
// later calls. TearDown requires the module lock count to be back where it started.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, LPVOID*);

namespace {

const IID kFirst = {1, 0, 0, {0}};
const IID kSecond = {2, 0, 0, {0}};

// Answers the walk with a fixed result, recording that it was asked.
struct EntryProbe {
  HRESULT result;
  int calls = 0;
};
// The entry's value is not a view offset here but the address of the probe, carried through
// DWORD_PTR.
HRESULT AnswerFromProbe(void*, REFIID, void** out, DWORD_PTR value) {
  auto probe = reinterpret_cast<EntryProbe*>(value);
  ++probe->calls;
  // S_FALSE is a success code too but sets no pointer, so a walk that stopped on it would hand out
  // nothing.
  if (probe->result == S_OK) *out = probe;
  return probe->result;
}

struct TableCase {
  const char* name;
  HRESULT wildcardResult;  // entry without an id, tried first
  HRESULT firstResult;     // entry with id kFirst
  HRESULT expected;
  bool expectProbeOut;
};

class QueryInterfaceFromTableTest : public ::testing::TestWithParam<TableCase> {};

// An entry without an id ends the walk only with S_OK; any other result moves on. An entry whose
// id matches also ends it with a failure, which becomes the answer. Running off the end gives
// E_NOINTERFACE.
TEST_P(QueryInterfaceFromTableTest, WalksEntriesInOrder) {
  const TableCase& c = GetParam();
  EntryProbe wildcard{c.wildcardResult}, first{c.firstResult};
  // The null function marks the end of the table. A null id cannot, since it also marks an entry
  // that is tried for every id.
  const InterfaceTableEntry table[] = {
      {nullptr, reinterpret_cast<DWORD_PTR>(&wildcard), AnswerFromProbe},
      {&kFirst, reinterpret_cast<DWORD_PTR>(&first), AnswerFromProbe},
      {nullptr, 0, nullptr},
  };
  // Any non-null address will do as the object, because neither entry turns it into a view.
  int object = 0;
  void* out = &out;
  EXPECT_EQ(QueryInterfaceFromTable(&object, table, kFirst, &out), c.expected);
  EXPECT_EQ(out != nullptr, c.expectProbeOut);
  EXPECT_EQ(wildcard.calls, 1);
}

// In FailureOfEntryWithIdEnds the first entry's E_NOINTERFACE is passed over, then the kFirst
// entry's E_ACCESSDENIED is returned and out is null. The row's name becomes the test's name, so
// it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, QueryInterfaceFromTableTest,
    ::testing::Values(
        TableCase{"WildcardAnswers", S_OK, E_FAIL, S_OK, true},
        TableCase{"WildcardFailureGoesOn", E_FAIL, S_OK, S_OK, true},
        TableCase{"WildcardFalseGoesOn", S_FALSE, S_OK, S_OK, true},
        TableCase{"FailureOfEntryWithIdEnds", E_NOINTERFACE, E_ACCESSDENIED, E_ACCESSDENIED, false},
        TableCase{"NonFailureOfEntryWithIdGoesOn", S_FALSE, S_FALSE, E_NOINTERFACE, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QueryInterfaceFromTableArguments, NullArgumentsLeaveOutUntouched) {
  // The int has no vtable, so the simple entry must never be applied to it: each call either has a
  // null argument or asks for kSecond, which the table lacks.
  const InterfaceTableEntry table[] = {{&kFirst, 0, kSimpleEntry}, {nullptr, 0, nullptr}};
  int object = 0;
  void* out = &out;
  EXPECT_EQ(QueryInterfaceFromTable(nullptr, table, kFirst, &out), E_INVALIDARG);
  EXPECT_EQ(QueryInterfaceFromTable(&object, nullptr, kFirst, &out), E_INVALIDARG);
  // Both E_INVALIDARG answers left out alone, whereas the E_NOINTERFACE answer below sets it to
  // null.
  EXPECT_EQ(out, &out);
  EXPECT_EQ(QueryInterfaceFromTable(&object, table, kFirst, nullptr), E_POINTER);
  EXPECT_EQ(QueryInterfaceFromTable(&object, table, kSecond, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

// The classes' tables are constant data, ready before any code runs: no
// start-up code writes them and nothing guards them.
bool IsReadOnlyData(const void* address) {
  MEMORY_BASIC_INFORMATION region = {};
  // The low byte holds the basic protection and higher bits hold modifiers such as PAGE_GUARD.
  // Writable image data that nobody has touched yet shows as PAGE_WRITECOPY and so does not pass.
  return VirtualQuery(address, &region, sizeof(region)) == sizeof(region) &&
         (region.Protect & 0xFF) == PAGE_READONLY;
}

// Counts the instances a map entry's creators make.
std::atomic<int> g_classObjectsCreated{0};
// A failure code set here makes the creator refuse before it builds anything.
HRESULT g_classObjectResult = S_OK;
HRESULT CountingClassObjectCreator(InstanceCreator creator, REFIID id, void** out) {
  // Counted before the failure check, so refused attempts are included.
  ++g_classObjectsCreated;
  if (FAILED(g_classObjectResult)) {
    *out = nullptr;
    return g_classObjectResult;
  }
  return CreateClassObject(creator, id, out);
}

// Number of the lock to refuse, counted from 1; with 0 none is refused.
int g_lockToFail = 0;
int g_locksCreated = 0;
BOOL WINAPI FailNthLock(LPCRITICAL_SECTION section, DWORD spin, DWORD flags) {
  // The counter is raised before the comparison, so the first lock is number 1 and a g_lockToFail
  // of 0 never matches.
  if (++g_locksCreated == g_lockToFail) {
    // The caller builds its HRESULT from this code, which a test then expects.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return InitializeCriticalSectionEx(section, spin, flags);
}

class ComObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_classObjectsCreated = 0;
    g_classObjectResult = S_OK;
    g_locksCreated = 0;
    g_lockToFail = 0;
    // A null encodedClassObject means that no factory has been made yet, so each test starts with
    // the creator still to be asked.
    cache = {};
    entry = {&CLSID_BrevonAPOPropPage,
             nullptr,
             CountingClassObjectCreator,
             CreatePageInstance,
             &cache,
             nullptr,
             nullptr,
             nullptr};
    map[0] = &entry;
    // The map is a half-open range, here from the single entry to one past it.
    records.emplace(CurrentImageHandle(), map, map + 1);
    // Set after the records are built, so a lock made during their construction is neither counted
    // nor refused.
    g_testSeams.initializeCriticalSectionEx = FailNthLock;
    // Tests compare against this baseline instead of assuming that the count starts at zero.
    startCount = g_pModule->GetModuleLockCount();
  }
  void TearDown() override {
    // Checked while the records are still in place; the reset below takes them down.
    EXPECT_EQ(g_pModule->GetModuleLockCount(), startCount);
    records.reset();
    g_testSeams = {};
  }
  ComRef<IClassFactory> GetFactory() {
    ComRef<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, factory.put_void()),
              S_OK);
    return factory;
  }

  ClassObjectCache cache;
  ObjectMapEntry entry;
  ObjectMapEntry* map[1];
  std::optional<ModuleRecords> records;
  LONG startCount = 0;
};

TEST_F(ComObjectTest, InterfaceTablesAreReadOnlyDataWhoseOffsetsAreTheObjectsViews) {
  CComObject<CBrevonDspPropPage> page;
  // Table offsets are measured from the page class's own subobject, so the cast comes before the
  // conversion to bytes.
  auto* start = reinterpret_cast<const char*>(static_cast<CBrevonDspPropPage*>(&page));
  const InterfaceTableEntry* pageTable = CBrevonDspPropPage::GetInterfaceTable();
  const struct {
    const IID* id;
    const void* view;
  } pageViews[] = {
      {&IID_IBrevonAPOPropPage, static_cast<IBrevonAPOPropPage*>(&page)},
      {&IID_IDispatch, static_cast<IDispatch*>(&page)},
      {&IID_IShellExtInit, static_cast<IShellExtInit*>(&page)},
      {&IID_IShellPropSheetExt, static_cast<IShellPropSheetExt*>(&page)},
  };
  // The comparison is by position, so reordering the interface table breaks this test even if
  // every offset stays right.
  for (size_t i = 0; i < std::size(pageViews); ++i) {
    EXPECT_TRUE(IsEqualIID(*pageTable[i].id, *pageViews[i].id)) << i;
    EXPECT_EQ(start + pageTable[i].value, pageViews[i].view) << i;
    EXPECT_EQ(pageTable[i].function, kSimpleEntry) << i;
  }
  // The entry after the four views must be the terminator, which shows that the table offers
  // nothing else.
  EXPECT_EQ(pageTable[std::size(pageViews)].function, nullptr);
  EXPECT_TRUE(IsReadOnlyData(pageTable));

  CComObjectCached<CComClassFactory> factory;
  const InterfaceTableEntry* factoryTable = CComClassFactory::GetInterfaceTable();
  EXPECT_EQ(reinterpret_cast<const char*>(static_cast<CComClassFactory*>(&factory)) +
                factoryTable[0].value,
            reinterpret_cast<const char*>(static_cast<IClassFactory*>(&factory)));
  EXPECT_TRUE(IsReadOnlyData(factoryTable));
}

// Outside references as a group are worth one unit: the first adds it, the second changes nothing,
// and only the release of the last takes it back. The cache's own reference does not count, or the
// module could never unload. The factory itself stays cached, hence one creation for two calls.
TEST_F(ComObjectTest, FactoryHoldsOneLockUnitWhileReferencedFromOutside) {
  ComRef<IClassFactory> first = GetFactory();
  EXPECT_EQ(g_pModule->GetModuleLockCount(), startCount + 1);
  ComRef<IClassFactory> second = GetFactory();
  EXPECT_EQ(g_pModule->GetModuleLockCount(), startCount + 1);
  first.reset();
  EXPECT_EQ(g_pModule->GetModuleLockCount(), startCount + 1);
  second.reset();
  EXPECT_EQ(g_pModule->GetModuleLockCount(), startCount);
  EXPECT_EQ(g_classObjectsCreated, 1);
}

TEST_F(ComObjectTest, RacingThreadsCreateExactlyOneFactory) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready < 16) {
      }
      // Each reference is dropped at once, so outside references may come and go many times over
      // the 3200 calls while the cached factory has to survive.
      for (int i = 0; i < 200; ++i) GetFactory();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(g_classObjectsCreated, 1);
}

TEST_F(ComObjectTest, FailingCreatorLeavesTheCacheEmptyAndIsAskedAgain) {
  g_classObjectResult = E_OUTOFMEMORY;
  void* out = &out;
  EXPECT_EQ(DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cache.encodedClassObject, nullptr);
  g_classObjectResult = S_OK;
  EXPECT_TRUE(GetFactory());
  // One refused attempt and one that succeeded: a failure is not remembered.
  EXPECT_EQ(g_classObjectsCreated, 2);
}

TEST_F(ComObjectTest, FactoryWhoseLockCannotBeCreatedIsNotCached) {
  // Picks whichever lock comes next, so the test does not depend on how many were made before.
  g_lockToFail = g_locksCreated + 1;
  void* out = &out;
  EXPECT_EQ(DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, &out),
            HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cache.encodedClassObject, nullptr);
  // The counter has moved past g_lockToFail, so this attempt gets a real lock.
  EXPECT_TRUE(GetFactory());
}

// Answers FALSE with no error code and creates nothing.
BOOL WINAPI RefuseWithoutError(LPCRITICAL_SECTION, DWORD, DWORD) {
  // With a last error of 0, HRESULT_FROM_WIN32 would give S_OK and the refusal would pass for
  // success. The test below therefore expects E_FAIL.
  SetLastError(0);
  return FALSE;
}

TEST_F(ComObjectTest, FactoryWhoseLockWasRefusedWithoutAnErrorIsNotMade) {
  // A lock that the platform did not make is never entered or deleted: the
  // factory is not handed out.
  g_testSeams.initializeCriticalSectionEx = RefuseWithoutError;
  // Starts as a non-null pointer, so that the null check at the end proves that the failed call
  // cleared it.
  IClassFactory* factory = reinterpret_cast<IClassFactory*>(&factory);
  EXPECT_EQ(
      CreateClassObject(CreatePageInstance, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      E_FAIL);
  EXPECT_EQ(factory, nullptr);
}

TEST_F(ComObjectTest, EntryWithoutACacheIsNotOffered) {
  entry.cache = nullptr;
  void* out = &out;
  EXPECT_EQ(DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The entry is passed over before its creator is asked, since a factory would have nowhere to be
  // kept.
  EXPECT_EQ(g_classObjectsCreated, 0);
}

TEST_F(ComObjectTest, CreateClassObjectRefusesBadArguments) {
  EXPECT_EQ(CreateClassObject(CreatePageInstance, IID_IClassFactory, nullptr), E_POINTER);
  void* out = &out;
  // The factory class has no IDispatch view, so the failed query is the result and nothing is
  // handed out.
  EXPECT_EQ(CreateClassObject(CreatePageInstance, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreatePageInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ComObjectTest, ServerLocksMoveTheCountByOne) {
  ComRef<IClassFactory> factory = GetFactory();
  // Already includes the unit for the outside factory reference, so the server locks are measured
  // on top of it.
  const LONG held = g_pModule->GetModuleLockCount();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(g_pModule->GetModuleLockCount(), held + 1);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(g_pModule->GetModuleLockCount(), held);
}

// A class with two views and a table of every kind of entry: a simple entry,
// one answered by a function, and after it a simple entry without an id.
EntryProbe g_secondProbe{S_OK};
class MixedTableClass : public CComObjectRootEx<CComSingleThreadModel>,
                        public IShellExtInit,
                        public IShellPropSheetExt {
 public:
  static const InterfaceTableEntry* GetInterfaceTable() noexcept { return s_table; }
  void CleanUp() noexcept {}
  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) noexcept override { return S_OK; }
  STDMETHOD(AddPages)(LPFNSVADDPROPSHEETPAGE, LPARAM) noexcept override { return S_OK; }
  STDMETHOD(ReplacePage)(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) noexcept override { return S_OK; }

  // The table that the class's objects answer from, a test's own.
  static const InterfaceTableEntry* s_table;
};
// Stays null until a test sets it, which must happen before an object of the class is queried.
const InterfaceTableEntry* MixedTableClass::s_table = nullptr;
// The order matters: the first entry's view also answers IUnknown, and the entry without an id
// accepts whatever reaches it, so it has to come last before the terminator.
const InterfaceTableEntry kMixedTable[] = {
    {&kFirst, VIEW_OFFSET(MixedTableClass, IShellExtInit), kSimpleEntry},
    {&kSecond, reinterpret_cast<DWORD_PTR>(&g_secondProbe), AnswerFromProbe},
    {nullptr, VIEW_OFFSET(MixedTableClass, IShellPropSheetExt), kSimpleEntry},
    {nullptr, 0, nullptr},
};

// The standalone wrapper counts the views that simple entries give itself,
// and hands entries of other kinds to the walk: both answer as
// QueryInterfaceFromTable does, which counts through the view.
TEST_F(ComObjectTest, StandaloneQueryAnswersAsTheTableWalk) {
  const IID kThird = {3, 0, 0, {0}};
  // The values double as indexes into expectedOut below, so both must keep the same order.
  enum Answer { kNone, kInitView, kSheetView, kProbe };
  // In NonFailureGoesOnToTheEntryWithoutId, kSecond skips the first entry, the probe is asked once
  // and answers S_FALSE, and the last entry then gives the sheet view with a count of 1.
  const struct {
    const char* name;
    const IID* id;
    HRESULT probeResult;
    HRESULT expected;
    Answer answer;
    int probeCalls;
  } cases[] = {
      {"SimpleEntry", &kFirst, S_OK, S_OK, kInitView, 0},
      {"IUnknownIsTheFirstEntrysView", &IID_IUnknown, S_OK, S_OK, kInitView, 0},
      {"FunctionEntryAfterASimpleOne", &kSecond, S_OK, S_OK, kProbe, 1},
      {"FailureOfTheFunctionEntryEnds", &kSecond, E_ACCESSDENIED, E_ACCESSDENIED, kNone, 1},
      {"NonFailureGoesOnToTheEntryWithoutId", &kSecond, S_FALSE, S_OK, kSheetView, 1},
      {"OtherIdsReachTheEntryWithoutId", &kThird, S_OK, S_OK, kSheetView, 0},
  };
  MixedTableClass::s_table = kMixedTable;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool throughWrapper : {true, false}) {
      SCOPED_TRACE(throughWrapper ? "CComObject::QueryInterface" : "QueryInterfaceFromTable");
      CComObject<MixedTableClass> object;
      // Sets the result for this case and puts the call counter back to 0, as the probe is shared
      // by all cases.
      g_secondProbe = {c.probeResult};
      void* out = &out;
      const HRESULT hr = throughWrapper
                             ? object.QueryInterface(*c.id, &out)
                             : QueryInterfaceFromTable(static_cast<MixedTableClass*>(&object),
                                                       kMixedTable, *c.id, &out);
      EXPECT_EQ(hr, c.expected);
      const void* expectedOut[] = {nullptr, static_cast<IShellExtInit*>(&object),
                                   static_cast<IShellPropSheetExt*>(&object), &g_secondProbe};
      EXPECT_EQ(out, expectedOut[c.answer]);
      EXPECT_EQ(g_secondProbe.calls, c.probeCalls);
      // Only views are counted on the object. The probe's pointer is no view of it, so that answer
      // leaves the count at 0.
      const bool isView = c.answer == kInitView || c.answer == kSheetView;
      EXPECT_EQ(object.m_refCount, isView ? 1 : 0);
      // The reference is cancelled by hand, because a Release that reached zero would delete an
      // object that lives on the stack.
      object.m_refCount = 0;
    }
  }
}

TEST_F(ComObjectTest, SimpleEntryWithoutIdAmongTheFirstAnswersEveryId) {
  static const InterfaceTableEntry table[] = {
      {&kFirst, VIEW_OFFSET(MixedTableClass, IShellExtInit), kSimpleEntry},
      {nullptr, VIEW_OFFSET(MixedTableClass, IShellPropSheetExt), kSimpleEntry},
      {nullptr, 0, nullptr},
  };
  // kSecond matches no id in this table, so the walk passes the first entry and the second answers
  // with the sheet view.
  MixedTableClass::s_table = table;
  for (const bool throughWrapper : {true, false}) {
    SCOPED_TRACE(throughWrapper ? "CComObject::QueryInterface" : "QueryInterfaceFromTable");
    CComObject<MixedTableClass> object;
    void* out = nullptr;
    const HRESULT hr =
        throughWrapper
            ? object.QueryInterface(kSecond, &out)
            : QueryInterfaceFromTable(static_cast<MixedTableClass*>(&object), table, kSecond, &out);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(out, static_cast<IShellPropSheetExt*>(&object));
    EXPECT_EQ(object.m_refCount, 1);
  }
}

TEST_F(ComObjectTest, PageObjectsHoldOneLockUnitEach) {
  ComRef<IUnknown> standalone, aggregate;
  ASSERT_EQ(CreatePageInstance(nullptr, IID_IUnknown, standalone.put_void()), S_OK);
  EXPECT_EQ(g_pModule->GetModuleLockCount(), startCount + 1);
  IUnknown* outer = standalone.get();  // any IUnknown will do as the outer object here
  // An aggregated page holds the module just as a standalone one does, which brings the total to
  // two units.
  ASSERT_EQ(CreatePageInstance(outer, IID_IUnknown, aggregate.put_void()), S_OK);
  EXPECT_EQ(g_pModule->GetModuleLockCount(), startCount + 2);
  // The aggregate goes first, while the object that serves as its outer one still exists.
  aggregate.reset();
  standalone.reset();
}

TEST_F(ComObjectTest, ClassObjectsAreUnavailableAfterTheTableIsCleanedUp) {
  // The returned reference is dropped at once, which leaves a factory in the cache for Cleanup to
  // clear.
  GetFactory();
  records->classObjects.Cleanup();
  EXPECT_EQ(cache.encodedClassObject, nullptr);
  void* out = &out;
  // The map still lists the class, but after Cleanup no new factory is made, and the answer
  // differs from that for an unknown class.
  EXPECT_EQ(DllGetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, &out), E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);
}

// A store whose last Release calls back into the page object that owns it, as
// a store might that holds a reference to its page.
class CallbackStore : public IPropertyStore {
 public:
  STDMETHOD(QueryInterface)(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++count; }
  STDMETHOD_(ULONG, Release)() override {
    // This runs while the page is being destroyed. Without a guard, AddRef would take the page's
    // count from 0 to 1 and the first Release back to 0, starting a second destruction. The second
    // Release gives back the reference that such a store would hold.
    if (--count == 0 && page) {
      page->AddRef();
      page->Release();
      page->Release();
    }
    return count;
  }
  STDMETHOD(GetCount)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetAt)(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  STDMETHOD(GetValue)(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(SetValue)(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  STDMETHOD(Commit)() override { return E_NOTIMPL; }

  // The initial reference is the one handed to the page context, so the page's clean-up releases
  // the last one.
  ULONG count = 1;
  // Set without AddRef, so that the page's count is 1 when the test releases it.
  IUnknown* page = nullptr;
};

// Gives a test the page's context field.
class PageWithContext : public CBrevonDspPropPage {
 public:
  // Replaces the pointer without releasing an earlier context, so it is for a page that has none
  // yet.
  void AdoptContext(PageContext* context) { m_pageContext = context; }
};

TEST_F(ComObjectTest, GuardStopsReentrantReleaseFromDestroyingTwice) {
  // Made on the heap because the last Release deletes the object.
  auto page = new CComObject<PageWithContext>();
  page->AddRef();
  CallbackStore store;
  // The page reaches IUnknown through several bases, so the cast has to name one view.
  store.page = static_cast<IShellExtInit*>(page);
  page->AdoptContext(new PageContext{0, nullptr, &store, 1});
  EXPECT_EQ(page->Release(), 0u);  // clean-up releases the store, which calls back
  // Exactly one release took the count from 1 to 0; a second clean-up would have wrapped it round
  // to the largest ULONG.
  EXPECT_EQ(store.count, 0u);
}

}  // namespace
