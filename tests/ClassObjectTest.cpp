// The page class and its class factory as a COM host sees them: through the
// exports of the built BrevonUI.dll and the platform's interface declarations.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/ComRef.h"
#include "com/BrevonAPOPropPage.h"
#include "com/Guids.h"
#include "support/LoadedDll.h"

namespace {

// Exercises the page class and its factory only through calls into the loaded DLL, checking
// identity, reference counts, aggregation and the unload answer from outside. Each test starts
// with a DLL that reports it can unload, holds one factory reference in the fixture and must drop
// all it made before TearDown asks again. The LoadedDll is static, so the tests share it and a
// leak in one shows in the next one's SetUp. Tests that need the count without the factory release
// the fixture's reference and fetch it anew.
class ClassObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running on counts that are already off.
    ASSERT_EQ(dll.CanUnloadNow(), S_OK) << "an earlier test left something alive";
    factory.reset(dll.PageClassFactory());
    ASSERT_TRUE(factory);
  }
  void TearDown() override {
    // The fixture's own reference has to go first, because an outside factory reference alone
    // makes CanUnloadNow answer S_FALSE.
    factory.reset();
    EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "the test left something alive";
  }
  ComRef<IUnknown> CreatePage() {
    ComRef<IUnknown> page;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, page.put_void()), S_OK);
    return page;
  }
  template <class T>
  ComRef<T> Query(IUnknown* object, REFIID id) {
    ComRef<T> view;
    EXPECT_EQ(object->QueryInterface(id, view.put_void()), S_OK);
    return view;
  }

  static LoadedDll dll;
  ComRef<IClassFactory> factory;
};
LoadedDll ClassObjectTest::dll;

// An IID nobody implements.
const IID kUnknownInterface = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(ClassObjectTest, IdentityIsThePrimaryViewFromEveryView) {
  ComRef<IUnknown> page = CreatePage();
  auto primary = Query<IBrevonAPOPropPage>(page.get(), IID_IBrevonAPOPropPage);
  auto dispatch = Query<IDispatch>(page.get(), IID_IDispatch);
  auto init = Query<IShellExtInit>(page.get(), IID_IShellExtInit);
  auto sheet = Query<IShellPropSheetExt>(page.get(), IID_IShellPropSheetExt);

  // The casts to void* compare raw addresses. Identity, primary view and IDispatch view share one,
  // while the two shell interfaces are separate subobjects at addresses of their own.
  EXPECT_EQ(static_cast<void*>(page.get()), static_cast<void*>(primary.get()));
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(primary.get()));
  EXPECT_NE(static_cast<void*>(init.get()), static_cast<void*>(primary.get()));
  EXPECT_NE(static_cast<void*>(sheet.get()), static_cast<void*>(primary.get()));
  EXPECT_NE(static_cast<void*>(sheet.get()), static_cast<void*>(init.get()));
  for (IUnknown* view : {static_cast<IUnknown*>(primary.get()), static_cast<IUnknown*>(init.get()),
                         static_cast<IUnknown*>(sheet.get())}) {
    EXPECT_EQ(Query<IUnknown>(view, IID_IUnknown).get(), page.get());
  }
}

TEST_F(ClassObjectTest, UnknownInterfacesAndNullPointersAreRefused) {
  ComRef<IUnknown> page = CreatePage();
  // out starts as its own address, so a null afterwards proves that the callee wrote it.
  void* out = &out;
  EXPECT_EQ(page->QueryInterface(kUnknownInterface, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(page->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
  EXPECT_EQ(page->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // The one reference is CreatePage's; a refused query must not have added another.
  EXPECT_EQ(ReferenceCount(page.get()), 1u);

  out = &out;
  EXPECT_EQ(factory->CreateInstance(nullptr, kUnknownInterface, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ClassObjectTest, EveryViewAnswersThroughThePlatformDeclarations) {
  ComRef<IShellPropSheetExt> sheet;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellPropSheetExt, sheet.put_void()), S_OK);
  // A count of 1 shows that creation left no extra reference beside the one handed out.
  EXPECT_EQ(ReferenceCount(sheet.get()), 1u);
  auto dispatch = Query<IDispatch>(sheet.get(), IID_IDispatch);
  UINT count = 0;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);
}

TEST_F(ClassObjectTest, AddRefAndReleaseReturnTheNewCount) {
  ComRef<IUnknown> page = CreatePage();
  auto init = Query<IShellExtInit>(page.get(), IID_IShellExtInit);
  // All views share one count: page and init make 2, this AddRef gives 3, and the Release through
  // the other view brings it back to 2.
  EXPECT_EQ(init->AddRef(), 3u);
  EXPECT_EQ(page->Release(), 2u);
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
  init.reset();
  // release() gives up the pointer without releasing it, so that the return value of the last
  // Release can be checked.
  EXPECT_EQ(page.release()->Release(), 0u);
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);  // the factory reference still counts
}

// An outer object that aggregates the page: it owns identity and lifetime.
class Outer : public IUnknown {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) override {
    ++queries;
    // Identity belongs to the outer object, so IUnknown is answered here and everything else goes
    // to the aggregated object.
    if (IsEqualIID(id, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(id, out) : E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++count; }
  // Tests keep this object on the stack, so reaching zero deletes nothing.
  STDMETHOD_(ULONG, Release)() override { return --count; }

  // The initial 1 stands for the test's own reference, so a count of 1 means that no contained
  // view is outstanding.
  ULONG count = 1;
  int queries = 0;
  // A borrowed pointer that is not counted; while it is null, ids other than IUnknown get
  // E_NOINTERFACE.
  IUnknown* inner = nullptr;
};

// An outer object needs the aggregate's own IUnknown to control it, so COM allows no other id at
// creation.
TEST_F(ClassObjectTest, AggregationIsOfferedOnlyForIUnknown) {
  Outer outer;
  for (const IID* id :
       {&IID_IShellPropSheetExt, &IID_IDispatch, &IID_IBrevonAPOPropPage, &kUnknownInterface}) {
    void* out = &out;
    EXPECT_EQ(factory->CreateInstance(&outer, *id, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(outer.count, 1u);
  // With the fixture's reference gone, only a page left behind by a refused call could still hold
  // the DLL.
  factory.reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "nothing may have been built";
  factory.reset(dll.PageClassFactory());
}

TEST_F(ClassObjectTest, ContainedViewsReachTheOuterObject) {
  Outer outer;
  ComRef<IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
  outer.inner = inner.get();
  EXPECT_NE(inner.get(), static_cast<IUnknown*>(&outer));

  ComRef<IShellExtInit> init;
  ASSERT_EQ(inner->QueryInterface(IID_IShellExtInit, init.put_void()), S_OK);
  EXPECT_EQ(outer.count, 2u) << "the contained view's reference belongs to the outer object";
  EXPECT_NE(static_cast<void*>(init.get()), static_cast<void*>(inner.get()));

  EXPECT_EQ(init->AddRef(), 3u);
  EXPECT_EQ(init->Release(), 2u);
  const int queriesBefore = outer.queries;
  ComRef<IUnknown> identity;
  // A contained view passes the query to the outer object, which counts it and answers with
  // itself.
  ASSERT_EQ(init->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.queries, queriesBefore + 1);

  ComRef<IUnknown> ownUnknown;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, ownUnknown.put_void()), S_OK);
  EXPECT_EQ(ownUnknown.get(), inner.get()) << "the aggregate's own IUnknown";
  // The aggregate's own count is separate from the outer one: inner and ownUnknown make 2,
  // whatever views are out.
  EXPECT_EQ(ReferenceCount(inner.get()), 2u);

  // The views go before the last inner reference, since init points into the object which that
  // release destroys. Dropping identity and init takes the outer count from 3 to 1.
  identity.reset();
  init.reset();
  ownUnknown.reset();
  EXPECT_EQ(outer.count, 1u);
  outer.inner = nullptr;
  EXPECT_EQ(inner.release()->Release(), 0u);
}

TEST_F(ClassObjectTest, OneFactoryHowEverManyCallsAndThreads) {
  std::vector<IClassFactory*> seen(16);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      // Spinning until all 16 threads have arrived makes their calls overlap; each then writes
      // only its own slot.
      while (ready < static_cast<int>(seen.size())) {
      }
      seen[i] = dll.PageClassFactory();
    });
  }
  for (auto& thread : threads) thread.join();
  for (IClassFactory* f : seen) {
    EXPECT_EQ(f, factory.get());
    // Every call handed over a reference of its own, which is given back here.
    if (f) f->Release();
  }
}

TEST_F(ClassObjectTest, OutsideReferencesAndServerLocksKeepTheDllLoaded) {
  ComRef<IClassFactory> second(dll.PageClassFactory());
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
  second.reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
  factory.reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);

  factory.reset(dll.PageClassFactory());
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  IClassFactory* raw = factory.release();
  raw->Release();
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "two server locks remain";
  // Server locks belong to the module and not to a reference, so the two taken earlier can be
  // undone through a newly fetched one.
  factory.reset(dll.PageClassFactory());
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);

  ComRef<IUnknown> page = CreatePage();
  factory.reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "a page object is alive";
  page.reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
  factory.reset(dll.PageClassFactory());
}

TEST_F(ClassObjectTest, DllGetClassObjectRefusesBadArguments) {
  EXPECT_EQ(dll.GetClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, nullptr), E_POINTER);
  void* out = &out;
  // The made-up id serves as a class id here, and the DLL offers no class under it.
  EXPECT_EQ(dll.GetClassObject(kUnknownInterface, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(dll.GetClassObject(CLSID_BrevonAPOPropPage, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ComRef<IClassFactory> again(dll.PageClassFactory());
  EXPECT_EQ(again.get(), factory.get()) << "a failed query keeps the cached factory";
}

}  // namespace
