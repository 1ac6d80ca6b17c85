// The property sheet extension handler: AddPages builds one page per call from
// the host's record, keeps every count as it was when it fails, and frees a
// page's context when the sheet releases a page that was never shown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/TestSeams.h"
#include "com/Guids.h"
#include "module/ModuleRecords.h"
#include "module/ObjectMapEntry.h"
#include "page/BrevonDspPropPage.h"
#include "page/PageDialog.h"
#include "page/PropSheetPage.h"
#include "support/AllocationSweep.h"
#include "support/RecordingPropertyStore.h"

namespace {
// Runs the page object's AddPages against a fake host and a recording store, and compares
// reference counts before and after. A page description goes through the createPropertySheetPage
// hook, which copies it into s_descriptions, and the finished page handle then reaches
// HostSheet::AddPage, which keeps or refuses it. The hook, the current HostSheet and the
// description list are globals, so they have to be set before AddPages runs. Pages must be
// destroyed while the page object is still alive, because the sheet may count through a pointer
// into that object.
ModuleRecords s_records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);

// COM has no call that reads a count, so this takes a reference and reports what Release returns:
// at count 1, AddRef makes 2 and Release answers 1. The pointer must not be null.
ULONG CountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// What the host's add-page function saw, and what it answers.
struct HostSheet {
  // With FALSE, Take still records the call but does not keep the handle, so the page stays the
  // extension's to destroy.
  BOOL answer = TRUE;
  std::vector<HPROPSHEETPAGE> pages;
  // Refused calls are recorded here too, so the size is the number of times the host was asked.
  std::vector<LPARAM> params;

  // A plain callback has no object pointer, and param belongs to the host's record, so the call
  // finds its sheet through s_current. That must be set before AddPages runs.
  static BOOL CALLBACK AddPage(HPROPSHEETPAGE page, LPARAM param) {
    return s_current->Take(page, param);
  }
  BOOL Take(HPROPSHEETPAGE page, LPARAM param) {
    params.push_back(param);
    if (answer) pages.push_back(page);
    return answer;
  }
  // Destroys the pages the way a sheet that never showed them does.
  void DestroyPages() {
    for (HPROPSHEETPAGE page : pages) DestroyPropertySheetPage(page);
    // Emptying the list lets TearDown call this again after a test has already done so, without
    // destroying a handle twice.
    pages.clear();
  }
  static HostSheet* s_current;
};
HostSheet* HostSheet::s_current = nullptr;

// The page descriptions passed to the sheet, copied in full before it runs.
std::vector<PropSheetPageDescription> s_descriptions;
HPROPSHEETPAGE WINAPI RecordAndCreatePage(LPCPROPSHEETPAGEW page) {
  PropSheetPageDescription copy = {};
  // dwSize limits the read to what the caller filled in. A shorter structure leaves the tail of
  // the copy zero, and a longer one is cut to the copy's size.
  std::memcpy(&copy, page, std::min<size_t>(page->dwSize, sizeof(copy)));
  s_descriptions.push_back(copy);
  return CreatePropertySheetPageW(page);
}
HPROPSHEETPAGE WINAPI FailToCreatePage(LPCPROPSHEETPAGEW) { return nullptr; }
HMODULE FindNoCommonControls() {
  // The expected result is built from this error code, so it has to be set before the null return.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
// A module without the sheet functions: the test program itself.
HMODULE LoadModuleWithoutSheetFunctions() { return GetModuleHandleW(nullptr); }

// A standalone page object as the host holds it, and the host's sheet.
class PageExtension : public testing::Test {
 protected:
  void SetUp() override {
    m_lockCount = g_pModule->GetModuleLockCount();
    ASSERT_EQ(
        CreatePageInstance(nullptr, IID_IShellPropSheetExt, reinterpret_cast<void**>(&m_extension)),
        S_OK);
    HostSheet::s_current = &m_sheet;
    g_testSeams.createPropertySheetPage = RecordAndCreatePage;
    s_descriptions.clear();
  }
  void TearDown() override {
    g_testSeams.createPropertySheetPage = nullptr;
    g_testSeams.loadCommonControls = nullptr;
    m_sheet.DestroyPages();
    for (int i = 0; i < m_lastingReferences; ++i) m_extension->Release();
    EXPECT_EQ(m_extension->Release(), 0u);
    EXPECT_EQ(g_pModule->GetModuleLockCount(), m_lockCount);
    EXPECT_EQ(m_store.ExtraReferences(), 0);
    HostSheet::s_current = nullptr;
  }

  // Builds the host's record on the stack, so it is gone when the call returns and the page must
  // have taken what it needs from it. Successes are counted for TearDown to undo; a failed call
  // must leave nothing to undo.
  HRESULT AddPages(IPropertyStore* store, LPARAM param = 0x5EED) {
    wchar_t* endpoint = m_endpoint;
    AudioFXExtensionParams params = {param, endpoint, store};
    const HRESULT hr = m_extension->AddPages(HostSheet::AddPage, reinterpret_cast<LPARAM>(&params));
    if (hr == S_OK) ++m_lastingReferences;
    return hr;
  }

  IShellPropSheetExt* m_extension = nullptr;
  RecordingPropertyStore m_store;
  HostSheet m_sheet;
  LONG m_lockCount = 0;
  int m_lastingReferences = 0;
  // A member rather than a local, so that the pointer kept in a page's context stays valid for the
  // whole test.
  wchar_t m_endpoint[16] = L"{0.0.0.1}";
};

TEST_F(PageExtension, DescribesThePageForTheSheet) {
  const ULONG count = CountOf(m_extension);
  ASSERT_EQ(AddPages(&m_store), S_OK);
  ASSERT_EQ(s_descriptions.size(), 1u);
  const PropSheetPageDescription& description = s_descriptions[0];
  const PROPSHEETPAGEW& page = description.page;
  // The full structure in a 64-bit build, hbmHeader included: two 4-byte fields and twelve 8-byte
  // ones, 8 + 96 = 104.
  EXPECT_EQ(page.dwSize, 104u);
  // PSP_USEREFPARENT (0x40) with PSP_USECALLBACK (0x80). There is no title flag, so the tab takes
  // its caption from the dialog template.
  EXPECT_EQ(page.dwFlags, 0xC0u);
  EXPECT_EQ(page.hInstance, CurrentImageHandle());
  EXPECT_EQ(page.pszTemplate, MAKEINTRESOURCEW(200));
  EXPECT_EQ(page.hIcon, nullptr);
  EXPECT_EQ(page.pszTitle, nullptr);
  EXPECT_EQ(page.pfnDlgProc, &PageDialogProc);
  EXPECT_EQ(page.pfnCallback, &PageCallback);
  EXPECT_EQ(page.pszHeaderTitle, nullptr);
  EXPECT_EQ(page.pszHeaderSubTitle, nullptr);
  EXPECT_EQ(page.hActCtx, nullptr);
  EXPECT_EQ(description.hbmHeader, nullptr);
  // The counter is the object's own count. Windows' sheet raises it while it
  // holds the page; Wine's leaves it alone. Either way a change to it is a
  // change to the object's count, and only AddPages's lasting one remains.
  ASSERT_NE(page.pcRefParent, nullptr);
  // With a count of 1 before the call, AddPages makes it 2. A sheet that counts makes it 3, which
  // gives a share of 1; otherwise the share is 0. The subtraction is unsigned, so a missing
  // lasting reference would wrap to a huge value and fail the next check.
  const UINT sheetShare = *page.pcRefParent - (count + 1);
  EXPECT_LE(sheetShare, 1u);
  ++*page.pcRefParent;
  EXPECT_EQ(CountOf(m_extension), count + 2 + sheetShare);
  // Undoes the raise above; otherwise the object would never reach zero in TearDown.
  --*page.pcRefParent;
  EXPECT_EQ(CountOf(m_extension), count + 1 + sheetShare);

  // The context is still alive here because the fake host holds the page until TearDown destroys
  // it.
  auto context = reinterpret_cast<const PageContext*>(page.lParam);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->AddPageParam, 0x5EED);
  // Compares addresses, not text: the context keeps the host's own pointer to the endpoint id.
  EXPECT_EQ(context->pwstrEndpointID, m_endpoint);
  EXPECT_EQ(context->pFxProperties, &m_store);
  ASSERT_EQ(m_sheet.params.size(), 1u);
  EXPECT_EQ(m_sheet.params[0], 0x5EED);
  EXPECT_TRUE(m_store.Calls().empty()) << "AddPages only takes a reference on the store";
}

TEST_F(PageExtension, EachSuccessAddsAPageAndOneLastingReference) {
  const ULONG count = CountOf(m_extension);
  const LONG locks = g_pModule->GetModuleLockCount();
  ASSERT_EQ(AddPages(&m_store), S_OK);
  ASSERT_EQ(AddPages(&m_store), S_OK);
  ASSERT_EQ(m_sheet.pages.size(), 2u);
  EXPECT_NE(m_sheet.pages[0], m_sheet.pages[1]);
  EXPECT_GE(CountOf(m_extension), count + 2)
      << "two lasting references, and the sheet's if it counts";
  EXPECT_LE(CountOf(m_extension), count + 4);
  EXPECT_EQ(m_store.ExtraReferences(), 2);
  EXPECT_EQ(g_pModule->GetModuleLockCount(), locks);

  // Pages the sheet never showed: releasing them frees their contexts.
  m_sheet.DestroyPages();
  EXPECT_EQ(CountOf(m_extension), count + 2);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
  EXPECT_TRUE(m_store.Calls().empty());
}

// The store pointer in the record may be null: the page is still built, and releasing its context
// must cope with having no store to release.
TEST_F(PageExtension, AcceptsAHostWithoutStore) {
  ASSERT_EQ(AddPages(nullptr), S_OK);
  ASSERT_EQ(m_sheet.pages.size(), 1u);
  m_sheet.DestroyPages();
}

// One way for AddPages to fail, and what must come of it. A null function pointer leaves that step
// working as usual.
struct FailureCase {
  const char* name;
  HMODULE (*loadCommonControls)();
  bool failAllocations;  // every new of the DLL's code fails
  // Null keeps RecordAndCreatePage, which SetUp installed.
  HPROPSHEETPAGE(WINAPI* createPage)(LPCPROPSHEETPAGEW);
  BOOL hostAnswer;
  HRESULT expected;
  // Stays 0 when the failure comes before the host is asked, and is 1 when the host itself
  // refuses.
  size_t hostCalls;
};

// Found by GoogleTest through its name, so a failing row prints its name instead of its raw bytes.
void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class AddPagesFailure : public PageExtension, public testing::WithParamInterface<FailureCase> {};

TEST_P(AddPagesFailure, LeavesEveryCountAsItWas) {
  const FailureCase& row = GetParam();
  g_testSeams.loadCommonControls = row.loadCommonControls;
  if (row.createPage) g_testSeams.createPropertySheetPage = row.createPage;
  m_sheet.answer = row.hostAnswer;
  const ULONG count = CountOf(m_extension);
  const LONG locks = g_pModule->GetModuleLockCount();

  HRESULT hr = S_OK;
  if (row.failAllocations) {
    AllocationSweep sweep(0);
    sweep.FailWhen(FailEvery(AllocationPoint::Memory));
    hr = sweep.Run([&] { return AddPages(&m_store); });
  } else {
    hr = AddPages(&m_store);
  }
  EXPECT_EQ(hr, row.expected);
  EXPECT_EQ(CountOf(m_extension), count);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
  EXPECT_EQ(g_pModule->GetModuleLockCount(), locks);
  EXPECT_EQ(m_sheet.params.size(), row.hostCalls);
  EXPECT_TRUE(m_sheet.pages.empty());
}

// Each row breaks a different step. Windows error codes come back wrapped as HRESULTs:
// ERROR_MOD_NOT_FOUND is 126, so the first row expects 0x8007007E.
const FailureCase kFailureCases[] = {
    {"NoCommonControls", FindNoCommonControls, false, nullptr, TRUE,
     HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), 0},
    {"CommonControlsWithoutSheetFunctions", LoadModuleWithoutSheetFunctions, false, nullptr, TRUE,
     HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), 0},
    {"NoMemoryForTheContext", nullptr, true, nullptr, TRUE, E_OUTOFMEMORY, 0},
    {"SheetCannotCreateThePage", nullptr, false, FailToCreatePage, TRUE, E_OUTOFMEMORY, 0},
    {"HostRefusesThePage", nullptr, false, nullptr, FALSE, E_FAIL, 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, AddPagesFailure, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           // The name becomes the end of the test's name, so it must be unique
                           // among the rows and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Either argument missing is refused up front: the host is not called and no lasting reference is
// taken, so TearDown has nothing extra to release.
TEST_F(PageExtension, RefusesAMissingFunctionOrRecord) {
  const ULONG count = CountOf(m_extension);
  AudioFXExtensionParams params = {0, nullptr, &m_store};
  EXPECT_EQ(m_extension->AddPages(nullptr, reinterpret_cast<LPARAM>(&params)), E_INVALIDARG);
  EXPECT_EQ(m_extension->AddPages(HostSheet::AddPage, 0), E_INVALIDARG);
  EXPECT_EQ(CountOf(m_extension), count);
  EXPECT_TRUE(m_sheet.params.empty());
}

TEST_F(PageExtension, ReplacePageAndInitializeDoNothing) {
  const ULONG count = CountOf(m_extension);
  EXPECT_EQ(m_extension->ReplacePage(0, nullptr, 0), S_FALSE);
  EXPECT_EQ(m_extension->ReplacePage(EXPPS_FILETYPES, HostSheet::AddPage, 0x1234), S_FALSE);
  IShellExtInit* init = nullptr;
  ASSERT_EQ(m_extension->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(init->Initialize(nullptr, nullptr, HKEY_CURRENT_USER), S_OK);
  init->Release();
  EXPECT_EQ(CountOf(m_extension), count);
  EXPECT_TRUE(m_sheet.params.empty());
}

// An outer object that owns an aggregated page object and counts its own
// references, so that a change to it through the inner object shows.
class CountingOuter : public IUnknown {
 public:
  // IUnknown is answered by the outer object itself, which keeps one identity for the whole
  // aggregate. Other ids go to the inner object, whose interfaces count their references here.
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(id, out);
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return ++refCount; }
  // Does not delete at zero, because the outer object lives on the test's stack.
  STDMETHOD_(ULONG, Release)() noexcept override { return --refCount; }
  LONG refCount = 1;
  // The aggregate's own IUnknown, which does not forward to the outer object. The test releases it
  // last.
  IUnknown* inner = nullptr;
};

TEST(AggregatedPageExtension, SheetCountsOnACounterOfItsOwnAndTheOuterKeepsTheLastingReference) {
  const LONG locks = g_pModule->GetModuleLockCount();
  RecordingPropertyStore store;
  CountingOuter outer;
  ASSERT_EQ(CreatePageInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  IShellPropSheetExt* extension = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&extension)),
            S_OK);
  const LONG outerCount = outer.refCount;
  const ULONG aggregateCount = CountOf(outer.inner);

  HostSheet sheet;
  HostSheet::s_current = &sheet;
  s_descriptions.clear();
  g_testSeams.createPropertySheetPage = RecordAndCreatePage;
  AudioFXExtensionParams params = {0, nullptr, &store};
  EXPECT_EQ(extension->AddPages(HostSheet::AddPage, reinterpret_cast<LPARAM>(&params)), S_OK);
  g_testSeams.createPropertySheetPage = nullptr;
  ASSERT_EQ(s_descriptions.size(), 1u);
  UINT* counter = s_descriptions[0].page.pcRefParent;
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(outer.refCount, outerCount + 1)
      << "only the lasting reference, through the outer object";

  // A sheet that counts (Windows' does; Wine's leaves the counter alone)
  // changes neither the outer object's count nor the aggregate's, and the
  // outer reference in the contained object stays intact.
  const UINT sheetShare = *counter;
  EXPECT_LE(sheetShare, 1u);
  ++*counter;
  EXPECT_EQ(CountOf(outer.inner), aggregateCount);
  EXPECT_EQ(outer.refCount, outerCount + 1);
  EXPECT_EQ(static_cast<LONG>(extension->AddRef()), outerCount + 2);
  extension->Release();
  IShellExtInit* init = nullptr;
  EXPECT_EQ(extension->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  if (init) init->Release();
  --*counter;

  sheet.DestroyPages();
  HostSheet::s_current = nullptr;
  EXPECT_EQ(*counter, 0u);
  EXPECT_EQ(outer.refCount, outerCount + 1);
  EXPECT_EQ(store.ExtraReferences(), 0);

  extension->Release();  // the lasting reference
  extension->Release();
  EXPECT_EQ(outer.refCount, 1);
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(g_pModule->GetModuleLockCount(), locks);
}
}  // namespace
