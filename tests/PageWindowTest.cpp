// The effects page end to end: the built DLL's page in a real property sheet,
// pressed through its real button, against a store that counts references.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ComRef.h"
#include "PageHost.h"
#include "com/Guids.h"
#include "Snapshot.h"
#include "support/PngImage.h"
#include "support/RecordingPropertyStore.h"
#include "support/TestPaths.h"

namespace {
// Opens real property sheets on pages made by the built DLL, presses their button and compares the
// control texts with what the store holds. The fixture supplies the extension and a recording
// store; PageSheet shows one page, and TwoPageSheet shows two from two AddPages calls. A press
// makes the page write to the store and update its texts, so tests look at both sides. Everything
// runs on one thread, and TwoPageSheet needs Settle after a change so that posted messages are
// handled before the check. Reference counts are checked once the sheet is gone.
const PROPERTYKEY kSurround = {
    {0xF207AEE6, 0x6195, 0x4774, {0x91, 0xFF, 0xEF, 0xA8, 0xD4, 0xC4, 0x33, 0xB3}}, 0};
constexpr int kButton = 201;
constexpr int kStatus = 202;
constexpr wchar_t kOnState[] = L"Brevon Virtual Surround Effect ON";
constexpr wchar_t kOffState[] = L"Brevon Virtual Surround Effect OFF";

// Mirrors the host record that the page reads (three pointer-sized fields).
struct HostParams {
  // The page receives the address of this record as a bare LPARAM, so nothing but the order and
  // size of the fields ties the two definitions together.
  LPARAM AddPageParam;
  LPWSTR pwstrEndpointID;
  IPropertyStore* pFxProperties;
};

// Release reports the count after its own decrement, which is the count before the pair of calls.
ULONG CountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Counts the calls of user32's MessageBeep while it lives, by putting a jump
// to a counter at the function's start: the beep itself cannot be heard under
// Wine, and the DLL reaches the function through its delay-load table, which
// this process cannot easily find. Only the page beeps in these tests.
class BeepCounter {
 public:
  BeepCounter()
      : m_code(reinterpret_cast<BYTE*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "MessageBeep"))) {
    s_beeps = 0;
    if (!m_code) return;
    BYTE jump[kJumpBytes] = {0x48, 0xB8, 0, 0, 0,    0,
                             0,    0,    0, 0, 0xFF, 0xE0};  // mov rax, counter; jmp rax
    const auto target = reinterpret_cast<ULONG_PTR>(&CountBeep);
    memcpy(jump + 2, &target, sizeof(target));
    memcpy(m_saved, m_code, kJumpBytes);
    Write(jump);
  }
  ~BeepCounter() {
    if (m_code) Write(m_saved);
  }
  BeepCounter(const BeepCounter&) = delete;
  BeepCounter& operator=(const BeepCounter&) = delete;

  bool IsHooked() const { return m_code != nullptr; }
  int Beeps() const { return s_beeps; }

 private:
  static constexpr size_t kJumpBytes = 12;
  static BOOL WINAPI CountBeep(UINT) {
    ++s_beeps;
    return TRUE;
  }
  // Code pages are normally not writable, so the protection is opened for the copy and then put
  // back. The flush keeps the processor from running stale instructions. No other thread may be
  // inside the function's first 12 bytes meanwhile.
  void Write(const BYTE* bytes) {
    DWORD protection = 0;
    VirtualProtect(m_code, kJumpBytes, PAGE_EXECUTE_READWRITE, &protection);
    memcpy(m_code, bytes, kJumpBytes);
    // VirtualProtect fails without a place for the old protection, so the same variable serves as
    // both input and output.
    VirtualProtect(m_code, kJumpBytes, protection, &protection);
    FlushInstructionCache(GetCurrentProcess(), m_code, kJumpBytes);
  }

  static int s_beeps;
  BYTE* m_code;
  BYTE m_saved[kJumpBytes] = {};
};
int BeepCounter::s_beeps = 0;

class PageWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    ASSERT_EQ(CreatePageExtension(CLSID_BrevonAPOPropPage, BuiltDllPath(), m_extension), S_OK);
  }
  void TearDown() override {
    m_extension.reset();
    CoUninitialize();
  }

  static std::wstring Text(HWND page, int id) { return ReadControlText(page, id); }

  ComRef<IShellPropSheetExt> m_extension;
  RecordingPropertyStore m_store;
};

TEST_F(PageWindow, ShowsTheStoredStateAndEachPressFlipsTextAndStoredValue) {
  // Seeds the value without being recorded as a write: the test later finds two writes for two
  // presses.
  m_store.PutUInt32(kSurround, 1);
  const ULONG count = CountOf(m_extension.get());
  {
    PageSheet sheet;
    ASSERT_EQ(sheet.Open(m_extension.get(), L"Speakers", &m_store), S_OK);
    const HWND page = sheet.CurrentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Text(page, kStatus), kOnState);
    EXPECT_EQ(Text(page, kButton), L"Turn OFF");
    // Held by the page's context for as long as the sheet has the page.
    EXPECT_EQ(m_store.ExtraReferences(), 1);

    ASSERT_EQ(sheet.Click(kButton), S_OK);
    EXPECT_EQ(Text(page, kStatus), kOffState);
    // The trailing space is part of the text.
    EXPECT_EQ(Text(page, kButton), L"Turn ON ");
    // Neither 0 nor 1, so a Peek that leaves the variable untouched cannot pass for a stored
    // state.
    ULONG stored = 9;
    EXPECT_EQ(m_store.Peek(kSurround, &stored), VT_UI4);
    EXPECT_EQ(stored, 0u);

    ASSERT_EQ(sheet.Click(kButton), S_OK);
    EXPECT_EQ(Text(page, kStatus), kOnState);
    EXPECT_EQ(m_store.Peek(kSurround, &stored), VT_UI4);
    EXPECT_EQ(stored, 1u);

    sheet.Close();
    EXPECT_EQ(sheet.window(), nullptr);
  }
  // Read after the sheet's scope has ended, so that a write made while closing would be seen as
  // well.
  const auto writes = m_store.Writes();
  ASSERT_EQ(writes.size(), 2u) << "OK writes nothing further";
  EXPECT_EQ(writes[0].ulVal, 0u);
  EXPECT_EQ(writes[1].ulVal, 1u);
  for (const auto& call : m_store.Calls()) {
    EXPECT_NE(call.kind, RecordingPropertyStore::CallKind::Commit);
  }
  EXPECT_EQ(m_store.ExtraReferences(), 0) << "the closed sheet leaves the store as it was";
  EXPECT_EQ(CountOf(m_extension.get()), count + 1) << "only AddPages's lasting reference";
}

// The page takes only a VT_UI4 value as its state, so a VT_BOOL of true opens as OFF. The press
// then stores 1 as VT_UI4 in its place, and Cancel leaves that value standing, because a press
// writes at once.
TEST_F(PageWindow, OpensOffForAnotherTypeAndCancelUndoesNothing) {
  PROPVARIANT truth;
  PropVariantInit(&truth);
  truth.vt = VT_BOOL;
  truth.boolVal = VARIANT_TRUE;
  m_store.Put(kSurround, truth);
  {
    PageSheet sheet;
    ASSERT_EQ(sheet.Open(m_extension.get(), L"Speakers", &m_store), S_OK);
    const HWND page = sheet.CurrentPage();
    EXPECT_EQ(Text(page, kStatus), kOffState);
    ASSERT_EQ(sheet.Click(kButton), S_OK);
    EXPECT_EQ(Text(page, kStatus), kOnState);
    // Posted rather than sent, so nothing happens until the pending messages are processed.
    PropSheet_PressButton(sheet.window(), PSBTN_CANCEL);
    sheet.ProcessPendingMessages();
    // A modeless sheet reports that it is finished by having no current page; its window is still
    // there for the owner to destroy.
    EXPECT_EQ(sheet.CurrentPage(), nullptr) << "the sheet has closed";
  }
  ULONG stored = 9;
  EXPECT_EQ(m_store.Peek(kSurround, &stored), VT_UI4);
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(m_store.Writes().size(), 1u);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}

// A sheet of two pages from two AddPages calls, like a host with two effects
// tabs: the second page is shown only when chosen.
class TwoPageSheet {
 public:
  // Collects both page handles through Take and hands them to one sheet. The record may be a local
  // because AddPages is done with it on return.
  TwoPageSheet(IShellPropSheetExt* extension, IPropertyStore* store) {
    HostParams params = {0, nullptr, store};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(extension->AddPages(Take, reinterpret_cast<LPARAM>(&params)), S_OK);
    }
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    // Modeless, so PropertySheetW returns the window at once and the test pumps the messages
    // itself.
    header.dwFlags = PSH_MODELESS;
    header.pszCaption = L"Two pages";
    header.nPages = static_cast<UINT>(s_pages.size());
    header.phpage = s_pages.data();
    m_sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
    // The sheet owns the handles now; left in the list, they would be passed on to the next sheet
    // as well.
    s_pages.clear();
    Settle();
  }
  ~TwoPageSheet() {
    // Destroying the window releases both pages, including one that was never shown.
    if (m_sheet) DestroyWindow(m_sheet);
    Settle();
  }
  HWND window() const { return m_sheet; }
  HWND Page() const { return PropSheet_GetCurrentPageHwnd(m_sheet); }
  void Settle() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

 private:
  // Static because AddPages takes a plain function pointer, which is also why the list it fills is
  // static.
  static BOOL CALLBACK Take(HPROPSHEETPAGE page, LPARAM) {
    s_pages.push_back(page);
    return TRUE;
  }
  static std::vector<HPROPSHEETPAGE> s_pages;
  HWND m_sheet = nullptr;
};
std::vector<HPROPSHEETPAGE> TwoPageSheet::s_pages;

TEST_F(PageWindow, APageNeverShownIsFreedWithTheSheet) {
  {
    TwoPageSheet sheet(m_extension.get(), &m_store);
    ASSERT_NE(sheet.window(), nullptr);
    // Both contexts exist from AddPages on, although the second page has no window yet.
    EXPECT_EQ(m_store.ExtraReferences(), 2);
    // The store is empty in this test, and a missing value reads as OFF.
    EXPECT_EQ(Text(sheet.Page(), kStatus), kOffState);
  }
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}

TEST_F(PageWindow, EachShownPageReadsTheStoreWhenFirstShown) {
  {
    TwoPageSheet sheet(m_extension.get(), &m_store);
    ASSERT_NE(sheet.window(), nullptr);
    SendMessageW(GetDlgItem(sheet.Page(), kButton), BM_CLICK, 0, 0);
    sheet.Settle();
    EXPECT_EQ(Text(sheet.Page(), kStatus), kOnState);
    PropSheet_SetCurSel(sheet.window(), nullptr, 1);
    sheet.Settle();
    EXPECT_EQ(Text(sheet.Page(), kStatus), kOnState)
        << "the second page read the first page's write";
    SendMessageW(GetDlgItem(sheet.Page(), kButton), BM_CLICK, 0, 0);
    sheet.Settle();
    EXPECT_EQ(Text(sheet.Page(), kStatus), kOffState);
  }
  EXPECT_EQ(m_store.Writes().size(), 2u);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}

// With no store there is no state to show, so both texts stay empty until a press. The first press
// counts as turning the effect on, and the page flips although nothing can be saved.
TEST_F(PageWindow, WithoutStoreThePageStartsEmptyAndTheFirstPressShowsOn) {
  PageSheet sheet;
  ASSERT_EQ(sheet.Open(m_extension.get(), L"Speakers", nullptr), S_OK);
  const HWND page = sheet.CurrentPage();
  EXPECT_EQ(Text(page, kStatus), L"");
  EXPECT_EQ(Text(page, kButton), L"");
  ASSERT_EQ(sheet.Click(kButton), S_OK);
  EXPECT_EQ(Text(page, kStatus), kOnState);
  sheet.Close();
}

TEST_F(PageWindow, AWriteTheStoreRefusesKeepsTheStoredStateAndBeeps) {
  // Declared before the sheet, so it is destroyed after it and the jump stays in place for the
  // sheet's whole life.
  BeepCounter beeps;
  ASSERT_TRUE(beeps.IsHooked());
  m_store.PutUInt32(kSurround, 1);
  m_store.setValueResult = E_ACCESSDENIED;  // a store opened for reading only
  PageSheet sheet;
  ASSERT_EQ(sheet.Open(m_extension.get(), L"Speakers", &m_store), S_OK);
  const HWND page = sheet.CurrentPage();
  // Two presses show that a refused write leaves no trace in the page. Had its state flipped to
  // OFF anyway, the second press would have asked for 1 instead of 0.
  for (int press = 1; press <= 2; ++press) {
    ASSERT_EQ(sheet.Click(kButton), S_OK);
    EXPECT_EQ(Text(page, kStatus), kOnState) << "press " << press;
    EXPECT_EQ(Text(page, kButton), L"Turn OFF");
    EXPECT_EQ(beeps.Beeps(), press);
  }
  // Refused writes are recorded too, so the attempts can be counted.
  ASSERT_EQ(m_store.Writes().size(), 2u);
  EXPECT_EQ(m_store.Writes()[1].ulVal, 0u) << "each press asked for OFF";

  m_store.setValueResult = S_OK;
  ASSERT_EQ(sheet.Click(kButton), S_OK);
  EXPECT_EQ(Text(page, kStatus), kOffState) << "a write that takes flips the page";
  EXPECT_EQ(beeps.Beeps(), 2);
  sheet.Close();
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}

TEST_F(PageWindow, ComingBackToThePageShowsAChangeMadeBehindItsBack) {
  m_store.PutUInt32(kSurround, 0);
  {
    TwoPageSheet sheet(m_extension.get(), &m_store);
    ASSERT_NE(sheet.window(), nullptr);
    const HWND first = sheet.Page();
    EXPECT_EQ(Text(first, kStatus), kOffState);
    PropSheet_SetCurSel(sheet.window(), nullptr, 1);
    sheet.Settle();
    m_store.PutUInt32(kSurround, 1);  // another program turns it on
    PropSheet_SetCurSel(sheet.window(), nullptr, 0);
    sheet.Settle();
    // The same window as before, so the new text comes from reading the store again and not from a
    // new dialog.
    ASSERT_EQ(sheet.Page(), first);
    EXPECT_EQ(Text(first, kStatus), kOnState);
    EXPECT_EQ(Text(first, kButton), L"Turn OFF");
    SendMessageW(GetDlgItem(first, kButton), BM_CLICK, 0, 0);
    sheet.Settle();
    // The store went from 0 to 1 behind the page, so the press must write 0. A page still relying
    // on its old 0 would write 1 and show ON.
    EXPECT_EQ(Text(first, kStatus), kOffState) << "the press starts from the store's value";
  }
  ASSERT_EQ(m_store.Writes().size(), 1u);
  EXPECT_EQ(m_store.Writes()[0].ulVal, 0u);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}

// The place of a control of the page inside a picture of the whole sheet.
RECT AreaInSheet(HWND sheet, HWND page, int id) {
  RECT sheetBounds, control;
  GetWindowRect(sheet, &sheetBounds);
  GetWindowRect(GetDlgItem(page, id), &control);
  return {control.left - sheetBounds.left, control.top - sheetBounds.top,
          control.right - sheetBounds.left, control.bottom - sheetBounds.top};
}

TEST_F(PageWindow, SnapshotShowsThePageTexts) {
  PageSheet sheet;
  ASSERT_EQ(sheet.Open(m_extension.get(), L"Speakers", &m_store), S_OK);
  const HWND page = sheet.CurrentPage();
  TemporaryFile offPicture(L".png"), onPicture(L".png");
  ASSERT_EQ(WriteWindowSnapshot(sheet.window(), offPicture.path()), S_OK);
  ASSERT_EQ(sheet.Click(kButton), S_OK);
  ASSERT_EQ(WriteWindowSnapshot(sheet.window(), onPicture.path()), S_OK);

  PngImage off, on;
  ASSERT_EQ(ReadPng(offPicture.path(), off), S_OK);
  ASSERT_EQ(ReadPng(onPicture.path(), on), S_OK);
  RECT bounds;
  GetWindowRect(sheet.window(), &bounds);
  // The picture covers the whole window, frame included, which is what lets AreaInSheet measure
  // from the window's corner.
  EXPECT_EQ(off.width, static_cast<UINT>(bounds.right - bounds.left));
  EXPECT_EQ(off.height, static_cast<UINT>(bounds.bottom - bounds.top));

  const RECT status = AreaInSheet(sheet.window(), page, kStatus);
  const RECT button = AreaInSheet(sheet.window(), page, kButton);
  // A low bound and not an exact number, since the count depends on the font and how it is drawn.
  EXPECT_GT(off.CountDarkPixels(status), 50u) << "the status text is drawn";
  EXPECT_GT(off.CountDarkPixels(button), 20u) << "the button and its text are drawn";
  EXPECT_TRUE(off.DiffersIn(on, status)) << "OFF and ON look different";
  EXPECT_TRUE(off.DiffersIn(on, button));
  // A strip 16 pixels high that starts 8 pixels below the button, so the button's border stays out
  // of it.
  const RECT belowButton = {button.left, button.bottom + 8, button.right, button.bottom + 24};
  EXPECT_TRUE(off.IsUniform(belowButton)) << "the page's empty part is plain";
  sheet.Close();
}
}  // namespace
