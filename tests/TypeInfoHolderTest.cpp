// IDispatch answered from the shared type-information holder, observed through
// a stand-in type library that the load is given.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "base/ComRef.h"
#include "base/TestSeams.h"
#include "module/ModuleRecords.h"
#include "page/BrevonDspPropPage.h"
#include "support/AllocationSweep.h"
#include "support/FakeTypeInfo.h"

namespace {

// Replaces the registered type-library load with a function that hands out a fake library, then
// drives page objects through IDispatch and counts loads, references and forwarded calls. The load
// is a plain function pointer without a context argument, so the fixture passes it the library and
// the wanted result through globals that SetUp sets afresh for each test. The seam has to be in
// place before the first call that needs type information. The holder under test is static and
// outlives the pages, so TearDown destroys the module records before it checks the reference
// counts.
FakeTypeLib* g_library = nullptr;
// Atomic because the racing test may enter the load from several threads at once.
std::atomic<int> g_libraryLoads{0};
HRESULT g_loadResult = S_OK;

HRESULT WINAPI LoadFakeLibrary(REFGUID, WORD, WORD, LCID, ITypeLib** library) {
  ++g_libraryLoads;
  *library = nullptr;
  // A failed load leaves the output null and adds no reference, but the attempt has already been
  // counted.
  if (FAILED(g_loadResult)) return g_loadResult;
  // The caller gets a reference of its own; without it, the caller's release would use up the one
  // that the fixture's library starts with.
  g_library->AddRef();
  *library = g_library;
  return S_OK;
}

DISPPARAMS g_noParameters = {};

// The holder is a static member, so anything a test left in it would be served to the next test's
// pages.
CComTypeInfoHolder& Holder() { return CBrevonDspPropPage::s_typeInfoHolder; }

class TypeInfoHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_library = &library;
    g_libraryLoads = 0;
    g_loadResult = S_OK;
    g_testSeams = {};
    g_testSeams.loadRegTypeLib = LoadFakeLibrary;
    records.emplace(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);
  }
  void TearDown() override {
    records.reset();  // the module's clean-up empties the holder
    EXPECT_EQ(Holder().m_typeInfo, nullptr);
    EXPECT_EQ(Holder().m_nameCache, nullptr);
    EXPECT_EQ(typeInfo.references, 1u) << "the holder kept a reference";
    EXPECT_EQ(library.references, 1u);
    EXPECT_EQ(typeInfo.outstandingDescriptions, 0);
    g_testSeams = {};
  }
  // Asks for IUnknown first and queries afterwards, because COM lets an aggregated object be
  // created only as IUnknown. The local reference goes on return, and the IDispatch reference
  // alone keeps a standalone page alive.
  ComRef<IDispatch> CreatePage(IUnknown* outer = nullptr) {
    ComRef<IUnknown> object;
    EXPECT_EQ(CreatePageInstance(outer, IID_IUnknown, object.put_void()), S_OK);
    ComRef<IDispatch> dispatch;
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
    return dispatch;
  }
  DISPID IdOf(IDispatch* dispatch, const wchar_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  }

  // Beta appears twice and id 3 has an empty name, which gives the name cache a duplicate and a
  // nameless member to deal with.
  FakeTypeInfo typeInfo{{{L"Alpha", 1}, {L"Beta", 2}, {L"", 3}, {L"Beta", 4}}};
  FakeTypeLib library{&typeInfo};
  // Declared after the fakes so that it is destroyed before them: its clean-up releases the type
  // information the holder keeps.
  std::optional<ModuleRecords> records;
};

TEST_F(TypeInfoHolderTest, GetTypeInfoChecksTheIndexBeforeThePointer) {
  ComRef<IDispatch> page = CreatePage();
  EXPECT_EQ(page->GetTypeInfo(1, 0, nullptr), DISP_E_BADINDEX);
  ITypeInfo* out = reinterpret_cast<ITypeInfo*>(&out);
  EXPECT_EQ(page->GetTypeInfo(1, 0, &out), DISP_E_BADINDEX);
  EXPECT_EQ(page->GetTypeInfo(0, 0, nullptr), E_POINTER);
  // Both argument checks come before the load, so a refused call never reaches the library.
  EXPECT_EQ(g_libraryLoads, 0);
}

TEST_F(TypeInfoHolderTest, ObjectsShareOneTypeInfoLoadedOnce) {
  ComRef<IDispatch> first = CreatePage();
  ComRef<IDispatch> second = CreatePage();
  ComRef<ITypeInfo> a, b;
  ASSERT_EQ(first->GetTypeInfo(0, 0x409, a.put()), S_OK);
  // The locale differs from the first call, 0 against 0x409, and the same pointer is still
  // expected: the holder does not keep one for each locale.
  ASSERT_EQ(second->GetTypeInfo(0, 0, b.put()), S_OK);
  EXPECT_EQ(a.get(), static_cast<ITypeInfo*>(&typeInfo));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(g_libraryLoads, 1);
  // The fake's own reference, one for the holder and one each for a and b: 1 + 1 + 2 = 4.
  EXPECT_EQ(typeInfo.references, 4u) << "one for the holder, one for each caller";
}

TEST_F(TypeInfoHolderTest, FailedLoadStoresNullAndIsTriedAgain) {
  g_loadResult = TYPE_E_LIBNOTREGISTERED;
  ComRef<IDispatch> page = CreatePage();
  // Starts as its own address, which is not null, so the null check below proves that the failed
  // call wrote the pointer.
  ITypeInfo* out = reinterpret_cast<ITypeInfo*>(&out);
  EXPECT_EQ(page->GetTypeInfo(0, 0, &out), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(out, nullptr);
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Alpha")};
  // Name lookup and Invoke need the type information too, and hand on the load's error unchanged.
  EXPECT_EQ(page->GetIDsOfNames(IID_NULL, names, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(
      page->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &g_noParameters, nullptr, nullptr, nullptr),
      TYPE_E_LIBNOTREGISTERED);

  g_loadResult = S_OK;
  ComRef<ITypeInfo> loaded;
  EXPECT_EQ(page->GetTypeInfo(0, 0, loaded.put()), S_OK);
  EXPECT_TRUE(loaded);
}

TEST_F(TypeInfoHolderTest, SingleNamesComeFromTheCache) {
  ComRef<IDispatch> page = CreatePage();
  EXPECT_EQ(IdOf(page.get(), L"Alpha"), 1);
  EXPECT_EQ(IdOf(page.get(), L"Beta"), 4) << "the later of two equal entries wins";
  EXPECT_EQ(typeInfo.getIdsCalls, 0);

  // A name the cache misses is passed to the type information, whose fake answers 999 and counts
  // the call; three misses make 3.
  EXPECT_EQ(IdOf(page.get(), L"alpha"), 999) << "letter case counts in the cache";
  EXPECT_EQ(IdOf(page.get(), L"Alph"), 999);
  EXPECT_EQ(IdOf(page.get(), L""), 999) << "a member without a name is never matched";
  EXPECT_EQ(typeInfo.getIdsCalls, 3);

  LPOLESTR two[] = {const_cast<LPOLESTR>(L"Alpha"), const_cast<LPOLESTR>(L"x")};
  DISPID ids[2] = {};
  EXPECT_EQ(page->GetIDsOfNames(IID_NULL, two, 2, 0, ids), S_OK);
  EXPECT_EQ(typeInfo.getIdsCalls, 4) << "two names always go to the type information";
}

TEST_F(TypeInfoHolderTest, InvokePassesThePlatformResultAndTheCallingView) {
  ComRef<IDispatch> page = CreatePage();
  typeInfo.invokeResult = DISP_E_MEMBERNOTFOUND;
  EXPECT_EQ(
      page->Invoke(42, IID_NULL, 0, DISPATCH_METHOD, &g_noParameters, nullptr, nullptr, nullptr),
      DISP_E_MEMBERNOTFOUND);
  // The instance must be the very IDispatch pointer that was called, since the type information
  // makes vtable calls through it; another interface pointer of the same object could have a
  // different vtable.
  EXPECT_EQ(typeInfo.lastInstance, static_cast<void*>(page.get()));
  // A success code other than S_OK, so a page that reduced results to plain success or failure
  // would be caught.
  typeInfo.invokeResult = S_FALSE;
  EXPECT_EQ(
      page->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &g_noParameters, nullptr, nullptr, nullptr),
      S_FALSE);
  EXPECT_EQ(typeInfo.invokeCalls, 2);
}

TEST_F(TypeInfoHolderTest, AggregatedObjectsAnswerThroughTheSameHolder) {
  ComRef<IUnknown> outer;
  ASSERT_EQ(CreatePageInstance(nullptr, IID_IUnknown, outer.put_void()), S_OK);
  ComRef<IUnknown> aggregate;
  // This is the inner object's own IUnknown, whose references are not passed to the outer object,
  // so it controls the inner lifetime.
  ASSERT_EQ(CreatePageInstance(outer.get(), IID_IUnknown, aggregate.put_void()), S_OK);
  ComRef<IDispatch> contained;
  ASSERT_EQ(aggregate->QueryInterface(IID_IDispatch, contained.put_void()), S_OK);
  EXPECT_EQ(IdOf(contained.get(), L"Alpha"), 1);
  EXPECT_EQ(contained->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &g_noParameters, nullptr, nullptr,
                              nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(typeInfo.lastInstance, static_cast<void*>(contained.get()));
  contained.reset();  // its reference belongs to the outer object
}

TEST_F(TypeInfoHolderTest, ModuleCleanupEmptiesTheHolderAndALaterObjectLoadsAgain) {
  ComRef<ITypeInfo> loaded;
  ASSERT_EQ(CreatePage()->GetTypeInfo(0, 0, loaded.put()), S_OK);
  // Given up first, so that the count of 1 below speaks for the holder alone.
  loaded.reset();
  records.reset();
  EXPECT_EQ(Holder().m_typeInfo, nullptr);
  EXPECT_EQ(Holder().m_nameCache, nullptr);
  EXPECT_EQ(typeInfo.references, 1u);

  // The second load needs records again, so that TearDown's clean-up can empty the holder once
  // more.
  records.emplace(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);
  ASSERT_EQ(CreatePage()->GetTypeInfo(0, 0, loaded.put()), S_OK);
  EXPECT_EQ(g_libraryLoads, 2);
}

TEST_F(TypeInfoHolderTest, RacingFirstCallsLoadTheLibraryOnce) {
  std::vector<ComRef<IDispatch>> pages;
  for (int i = 0; i < 8; ++i) pages.push_back(CreatePage());
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (auto& page : pages) {
    IDispatch* dispatch = page.get();
    threads.emplace_back([&, dispatch] {
      ++ready;
      // Holds each thread until all eight have arrived, so that their first calls overlap;
      // otherwise one could finish the load before the next began.
      while (ready < 8) {
      }
      ITypeInfo* out = nullptr;
      if (dispatch->GetTypeInfo(0, 0, &out) != S_OK || !out) ++failures;
      if (out) out->Release();
    });
  }
  // The threads use raw page pointers and captured locals, so they must end before those go out of
  // scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(g_libraryLoads, 1);
}

// Type information whose release cannot be registered is not kept: it would
// never be released. The load fails and the next call tries again.
TEST_F(TypeInfoHolderTest, LoadThatCannotRegisterTheReleaseKeepsNothingAndIsTriedAgain) {
  ComRef<IDispatch> page = CreatePage();
  ITypeInfo* out = reinterpret_cast<ITypeInfo*>(&out);
  {
    // The page already exists, so only the work of GetTypeInfo meets the failing allocations, and
    // the scope ends before the retry.
    AllocationSweep sweep(0);
    sweep.FailWhen(FailEvery(AllocationPoint::Memory));
    EXPECT_EQ(sweep.Run([&] { return page->GetTypeInfo(0, 0, &out); }), E_OUTOFMEMORY);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Holder().m_typeInfo, nullptr);
  EXPECT_EQ(typeInfo.references, 1u);
  EXPECT_EQ(library.references, 1u);

  ComRef<ITypeInfo> loaded;
  EXPECT_EQ(page->GetTypeInfo(0, 0, loaded.put()), S_OK);
  EXPECT_EQ(loaded.get(), &typeInfo);
  // Two loads show that the first attempt did reach the library and failed only afterwards, so the
  // counts of 1 above mean that its references were given back.
  EXPECT_EQ(g_libraryLoads, 2);
}

}  // namespace
