// AddPages, the page shown in a real property sheet, its button pressed and the
// sheet closed, with each allocation of the DLL's code failing in turn.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "base/ComRef.h"
#include "base/TestSeams.h"
#include "base/UniqueHandle.h"
#include "module/ModuleRecords.h"
#include "module/ObjectMapEntry.h"
#include "page/BrevonDspPropPage.h"
#include "page/PageContext.h"
#include "page/SurroundSetting.h"
#include "support/AllocationSweep.h"
#include "support/LoadedDll.h"
#include "support/RecordingPropertyStore.h"
#include "support/TestDialog.h"
#include "support/TestPaths.h"

namespace {

// Drives a property sheet extension through AddPages, a hidden real sheet, one button press and
// closing, and repeats that for a series of injected failures. AddPages hands its page to
// TakePage, which parks it in g_takenPage for AddShowPressAndClose to put in the sheet. That
// helper only records what it saw. The test then judges each record by whether a failure was
// reached and whether AddPages succeeded, and checks that references and module locks are given
// back.
HPROPSHEETPAGE g_takenPage = nullptr;
BOOL CALLBACK TakePage(HPROPSHEETPAGE page, LPARAM) {
  g_takenPage = page;
  return TRUE;
}

// Stands in for the DLL's page creation through g_testSeams, so that this call counts as a failure
// point too. When the sweep picks it, the caller gets the null handle that a failed creation
// gives.
HPROPSHEETPAGE WINAPI CreateCountedSheetPage(LPCPROPSHEETPAGEW page) {
  AllocationSweep* sweep = AllocationSweep::Active();
  if (sweep && sweep->CountPoint(AllocationPoint::SheetPage)) return nullptr;
  return CreatePropertySheetPageW(page);
}

void ProcessPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Keeps the sheet off the screen: a real page in a real sheet, without the
// display's round trips of showing and hiding a window.
int CALLBACK KeepSheetHidden(HWND, UINT message, LPARAM lParam) {
  // Only at PSCB_PRECREATE does lParam point to the dialog template, while a changed style can
  // still affect the window.
  if (message != PSCB_PRECREATE) return 0;
  auto words = reinterpret_cast<WORD*>(lParam);
  const bool extended =
      words[1] == 0xFFFF;  // DLGTEMPLATEEX: style after help id and extended style
  // The extended template starts with two WORDs and two DWORDs, 12 bytes, so its style is at word
  // 6. The plain template starts with the style.
  auto style = reinterpret_cast<DWORD*>(extended ? words + 6 : words);
  *style &= ~static_cast<DWORD>(WS_VISIBLE);
  return 0;
}

// What the host saw of one run.
struct ShownPage {
  HRESULT added = E_UNEXPECTED;
  bool shown = false;
  std::wstring stateBefore, stateAfter;
};

ShownPage AddShowPressAndClose(IShellPropSheetExt* extension, IPropertyStore* store) {
  ShownPage result;
  g_takenPage = nullptr;
  // The host's parameters travel through AddPages's LPARAM, and the store is their third member.
  AudioFXExtensionParams params = {0, nullptr, store};
  result.added = extension->AddPages(TakePage, reinterpret_cast<LPARAM>(&params));
  if (result.added != S_OK) return result;
  PROPSHEETHEADERW header = {};
  header.dwSize = sizeof(header);
  // PSH_MODELESS makes PropertySheetW return the sheet's window instead of running its own message
  // loop, so the code below can press and close.
  header.dwFlags = PSH_MODELESS | PSH_USECALLBACK;
  header.pfnCallback = KeepSheetHidden;
  header.pszCaption = L"Sweep";
  header.nPages = 1;
  header.phpage = &g_takenPage;
  const HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
  if (!sheet) return result;
  ProcessPendingMessages();
  const HWND page = PropSheet_GetCurrentPageHwnd(sheet);
  result.shown = page != nullptr;
  {
    TestCodeScope test;
    result.stateBefore = ControlText(page, 202);
  }
  // SendMessageW returns once the button has handled the click. Messages posted meanwhile are
  // drained before the text is read again.
  SendMessageW(GetDlgItem(page, 201), BM_CLICK, 0, 0);
  ProcessPendingMessages();
  {
    TestCodeScope test;
    result.stateAfter = ControlText(page, 202);
  }
  DestroyWindow(sheet);
  ProcessPendingMessages();
  return result;
}

class AllocationSweepWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
  }
  static void TearDownTestSuite() { CoUninitialize(); }
  void SetUp() override {
    m_dll.reset(LoadLibraryW(BuiltDllPath().c_str()));
    ASSERT_TRUE(m_dll);
  }
  void TearDown() override {
    // Also covers a run that an ASSERT ended before it could clear the seam itself.
    g_testSeams.createPropertySheetPage = nullptr;
    m_dll.reset();
  }
  CUniqueModule m_dll;
};

TEST_F(AllocationSweepWindowTest, AddPagesShowPressAndClose) {
  {
    TestDialog probe;
    ASSERT_NE(probe.get(), nullptr) << "no window: is there a display?";
  }
  const int points =
      SweepAllocations("AddPages, page shown, pressed and closed", [&](AllocationSweep& sweep) {
        // The platform's windows do not survive every failed allocation of their own.
        sweep.SetPlatformFailures(AllocationSweep::PlatformFailures::MarkedCallsOnly);
        ModuleRecords records(m_dll.get(), g_objectMapStart, g_objectMapEnd);
        g_testSeams.createPropertySheetPage = CreateCountedSheetPage;
        SweepStore store;
        // Starting at 1 means that a working press must write 0.
        store.PutUInt32(PKEY_VirtualSurround, 1);
        ComRef<IShellPropSheetExt> extension;
        ASSERT_EQ(CreatePageInstance(nullptr, IID_IShellPropSheetExt, extension.put_void()), S_OK);

        const ShownPage seen =
            sweep.Run([&] { return AddShowPressAndClose(extension.get(), &store); });
        // 9 is neither on nor off, so a Peek that stores nothing cannot pass for the expected 0.
        ULONG stored = 9;
        if (!sweep.ReachedFailure()) {
          EXPECT_EQ(seen.added, S_OK);
          EXPECT_TRUE(seen.shown);
          EXPECT_EQ(seen.stateBefore, kSurroundStateOnText);
          EXPECT_EQ(seen.stateAfter, kSurroundStateOffText);
          EXPECT_EQ(store.Writes().size(), 1u);
          EXPECT_EQ(store.Peek(PKEY_VirtualSurround, &stored), VT_UI4);
          EXPECT_EQ(stored, 0u);
        } else if (seen.added != S_OK) {
          // The context or the sheet's page: nothing was added.
          EXPECT_EQ(seen.added, E_OUTOFMEMORY);
          EXPECT_TRUE(store.Calls().empty());
        } else {
          // The controller: the page shows empty texts and its button does nothing.
          EXPECT_EQ(sweep.FailedKind(), AllocationPoint::Memory);
          EXPECT_TRUE(seen.shown);
          EXPECT_EQ(seen.stateBefore, L"");
          EXPECT_EQ(seen.stateAfter, L"");
          EXPECT_TRUE(store.Writes().empty());
        }
        EXPECT_EQ(store.ExtraReferences(), 0) << "the closed sheet gave the store back";
        if (seen.added == S_OK) {
          EXPECT_EQ(ReferenceCount(extension.get()), 2u) << "only AddPages's lasting reference";
          // Drops the reference AddPages left, taking the count from 2 to 1. Without this, the
          // reset below would not be the last release and the lock count would stay at 1.
          extension->Release();
        } else {
          EXPECT_EQ(ReferenceCount(extension.get()), 1u);
        }
        EXPECT_EQ(g_pModule->GetModuleLockCount(), 1);
        extension.reset();
        EXPECT_EQ(g_pModule->GetModuleLockCount(), 0);
        g_testSeams.createPropertySheetPage = nullptr;
      });
  EXPECT_EQ(points, 3) << "the context, the sheet's page and the controller";
}

}  // namespace
