// The page's dialog procedure and page callback, called directly on a hidden
// dialog with the page's controls, as the sheet would call them.
#include <gtest/gtest.h>

#include <string>

#include "base/TestSeams.h"
#include "module/ModuleRecords.h"
#include "module/ObjectMapEntry.h"
#include "page/BrevonDspPropPage.h"
#include "page/PageDialog.h"
#include "page/PropSheetPage.h"
#include "page/SurroundSetting.h"
#include "support/AllocationSweep.h"
#include "support/RecordingPropertyStore.h"
#include "support/TestDialog.h"

namespace {
// Sends dialog messages and sheet callbacks straight to the page's handlers and follows who holds
// the page context. The fixture's page description owns the first hold, WM_INITDIALOG creates a
// controller with a second one, WM_DESTROY drops the controller's, and PSPCB_RELEASE drops the
// page's. The window's user data shows whether a controller exists. The store's extra references
// and the module lock count show whether anything is still held, and TearDown checks both after
// every test.
ModuleRecords s_records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);

// A page as the sheet holds it: its description, whose lParam is the context
// that AddPages made, and the window the sheet created for it.
class PageDialog : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_dialog.get(), nullptr) << "no window: is there a display?";
    m_lockCount = g_pModule->GetModuleLockCount();
    m_store.PutUInt32(PKEY_VirtualSurround, 1);
    m_page.page.dwSize = sizeof(m_page);
    m_page.page.lParam = reinterpret_cast<LPARAM>(CreatePageContext({0, nullptr, &m_store}));
  }
  void TearDown() override {
    g_testSeams.createPropertySheetPage = nullptr;
    if (GetWindowLongPtrW(m_dialog.get(), GWLP_USERDATA)) Send(WM_DESTROY, 0, 0);
    PageCallback(nullptr, PSPCB_RELEASE, &m_page.page);
    EXPECT_EQ(m_store.ExtraReferences(), 0);
    EXPECT_EQ(g_pModule->GetModuleLockCount(), m_lockCount);
  }

  // Returns the procedure's own answer, without the dialog manager in between.
  INT_PTR Send(UINT message, WPARAM wParam, LPARAM lParam) {
    return PageDialogProc(m_dialog.get(), message, wParam, lParam);
  }
  // For a property page, lParam of WM_INITDIALOG is the address of the page description, which is
  // how the procedure reaches the context.
  INT_PTR Initialize() { return Send(WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&m_page.page)); }
  // The PSN codes are negative, while the code field of NMHDR is unsigned, hence the cast.
  INT_PTR Notify(int code) {
    NMHDR header = {GetParent(m_dialog.get()), 0, static_cast<UINT>(code)};
    return Send(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
  }
  // Nonzero while a controller is attached to the window.
  LONG_PTR UserData() const { return GetWindowLongPtrW(m_dialog.get(), GWLP_USERDATA); }
  std::wstring State() const { return ControlText(m_dialog.get(), 202); }

  TestDialog m_dialog;
  RecordingPropertyStore m_store;
  PropSheetPageDescription m_page = {};
  LONG m_lockCount = 0;
};

TEST_F(PageDialog, InitDialogCreatesAControllerThatHoldsTheContextAndShowsTheSetting) {
  // FALSE tells the dialog manager not to set the keyboard focus itself.
  EXPECT_EQ(Initialize(), FALSE);
  EXPECT_NE(UserData(), 0);
  EXPECT_NE(m_page.page.lParam, 0) << "the page keeps its own hold";
  // Still one: the controller holds the context, and the context holds the store once however many
  // holders it has.
  EXPECT_EQ(m_store.ExtraReferences(), 1);
  // The living controller accounts for one module lock, which keeps the module loaded while its
  // window is open.
  EXPECT_EQ(g_pModule->GetModuleLockCount(), m_lockCount + 1);
  EXPECT_EQ(State(), kSurroundStateOnText);
  EXPECT_EQ(ControlText(m_dialog.get(), 201), kSurroundToggleOnText);

  EXPECT_EQ(Send(WM_DESTROY, 0, 0), TRUE);
  EXPECT_EQ(UserData(), 0);
  EXPECT_EQ(m_store.ExtraReferences(), 1) << "the page still holds the context";
  EXPECT_EQ(g_pModule->GetModuleLockCount(), m_lockCount);

  // The sheet's release of a shown page lets go of the last hold.
  EXPECT_EQ(PageCallback(nullptr, PSPCB_RELEASE, &m_page.page), 1u);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}

// A sheet that hands one copy of the page description to the dialog and
// another to the page callback (nothing promises they are the same one).
TEST_F(PageDialog, ContextGoesOnceWhicheverCopiesTheSheetHands) {
  for (bool isReleasedFirst : {false, true}) {
    if (isReleasedFirst) {
      m_page.page.lParam = reinterpret_cast<LPARAM>(CreatePageContext({0, nullptr, &m_store}));
    }
    PropSheetPageDescription dialogCopy = m_page;
    PropSheetPageDescription callbackCopy = m_page;
    m_page.page.lParam = 0;  // the sheet's own copies hold the context now
    ASSERT_EQ(Send(WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&dialogCopy.page)), FALSE);
    EXPECT_EQ(State(), kSurroundStateOnText);
    if (isReleasedFirst) {
      EXPECT_EQ(PageCallback(nullptr, PSPCB_RELEASE, &callbackCopy.page), 1u);
      EXPECT_EQ(m_store.ExtraReferences(), 1) << "the dialog still holds the context";
      EXPECT_EQ(Send(WM_COMMAND, MAKEWPARAM(201, BN_CLICKED), 0), FALSE);
      EXPECT_EQ(State(), kSurroundStateOffText);
      EXPECT_EQ(Send(WM_DESTROY, 0, 0), TRUE);
    } else {
      EXPECT_EQ(Send(WM_DESTROY, 0, 0), TRUE);
      EXPECT_EQ(m_store.ExtraReferences(), 1) << "the page still holds the context";
      EXPECT_EQ(PageCallback(nullptr, PSPCB_RELEASE, &callbackCopy.page), 1u);
    }
    EXPECT_EQ(m_store.ExtraReferences(), 0)
        << (isReleasedFirst ? "released first" : "destroyed first");
  }
}

// A control id and notification code, and how many writes they must cause.
struct CommandCase {
  const char* name;
  WORD id;
  WORD notification;
  size_t writes;
};

void PrintTo(const CommandCase& row, std::ostream* out) { *out << row.name; }

class PageDialogCommand : public PageDialog, public testing::WithParamInterface<CommandCase> {};

TEST_P(PageDialogCommand, OnlyTheButtonTogglesWhateverItsNotification) {
  const CommandCase& row = GetParam();
  ASSERT_EQ(Initialize(), FALSE);
  m_store.ClearCalls();
  const HWND control = GetDlgItem(m_dialog.get(), row.id);
  EXPECT_EQ(
      Send(WM_COMMAND, MAKEWPARAM(row.id, row.notification), reinterpret_cast<LPARAM>(control)),
      FALSE);
  EXPECT_EQ(m_store.Writes().size(), row.writes);
  EXPECT_EQ(State(), row.writes ? kSurroundStateOffText : kSurroundStateOnText);
}

const CommandCase kCommandCases[] = {
    {"ButtonClicked", 201, BN_CLICKED, 1}, {"ButtonDoubleClicked", 201, BN_DOUBLECLICKED, 1},
    {"ButtonAnyCode", 201, 0xBEEF, 1},     {"StatusText", 202, BN_CLICKED, 0},
    {"Ok", IDOK, BN_CLICKED, 0},           {"OtherId", 0xC901, BN_CLICKED, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, PageDialogCommand, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                           return std::string(info.param.name);
                         });

// Each press is stored at once, so Apply has nothing left to write and just reports success.
TEST_F(PageDialog, ApplyIsAcknowledgedWithoutStoringAndOtherNotificationsAreNot) {
  ASSERT_EQ(Initialize(), FALSE);
  m_store.ClearCalls();
  // PSNRET_NOERROR is 0, the value an untouched window could hold anyway. Planting 77 first proves
  // that the procedure wrote the result.
  SetWindowLongPtrW(m_dialog.get(), DWLP_MSGRESULT, 77);
  EXPECT_EQ(Notify(PSN_APPLY), TRUE);
  EXPECT_EQ(GetWindowLongPtrW(m_dialog.get(), DWLP_MSGRESULT), PSNRET_NOERROR);
  EXPECT_TRUE(m_store.Calls().empty());
  for (const int code : {PSN_KILLACTIVE, PSN_RESET, PSN_QUERYCANCEL}) {
    EXPECT_EQ(Notify(code), FALSE) << code;
  }
  EXPECT_TRUE(m_store.Calls().empty());
}

// The setting can change elsewhere while another page is in front, so each activation reads it
// anew.
TEST_F(PageDialog, BecomingActiveReadsTheStoreAgainAndAnswersFalse) {
  ASSERT_EQ(Initialize(), FALSE);
  EXPECT_EQ(State(), L"Brevon Virtual Surround Effect ON");
  m_store.PutUInt32(PKEY_VirtualSurround, 0);  // changed behind the page's back
  m_store.ClearCalls();
  EXPECT_EQ(Notify(PSN_SETACTIVE), FALSE);
  EXPECT_EQ(State(), L"Brevon Virtual Surround Effect OFF");
  ASSERT_EQ(m_store.Calls().size(), 1u);
  EXPECT_EQ(m_store.Calls()[0].kind, RecordingPropertyStore::CallKind::GetValue);
  // The store now holds 1 but refuses the read. Text that turned to ON would mean the value of a
  // failed read was used.
  m_store.getValueResult = E_ACCESSDENIED;
  m_store.PutUInt32(PKEY_VirtualSurround, 1);
  EXPECT_EQ(Notify(PSN_SETACTIVE), FALSE);
  EXPECT_EQ(State(), L"Brevon Virtual Surround Effect OFF") << "a failed read keeps the texts";
}

// The controller cannot be allocated, so the window opens without one. Later messages must then do
// nothing, and the context must still be freed by the page's release.
TEST_F(PageDialog, WithoutControllerNothingActsAndTheReleaseFreesTheContextOnce) {
  {
    AllocationSweep sweep(0);
    // Fails every memory allocation made inside Run, the controller's among them.
    sweep.FailWhen(FailEvery(AllocationPoint::Memory));
    EXPECT_EQ(sweep.Run([&] { return Initialize(); }), FALSE);
  }
  EXPECT_EQ(UserData(), 0);
  EXPECT_NE(m_page.page.lParam, 0) << "the context stays with the page";
  EXPECT_EQ(State(), L"");
  EXPECT_EQ(g_pModule->GetModuleLockCount(), m_lockCount);

  EXPECT_EQ(Send(WM_COMMAND, MAKEWPARAM(201, BN_CLICKED), 0), FALSE);
  EXPECT_EQ(Notify(PSN_APPLY), FALSE);
  EXPECT_EQ(State(), L"");
  EXPECT_TRUE(m_store.Calls().empty());

  EXPECT_EQ(Send(WM_DESTROY, 0, 0), TRUE);
  EXPECT_EQ(UserData(), 0);
  EXPECT_EQ(m_store.ExtraReferences(), 1) << "the window never owned the context";

  EXPECT_EQ(PageCallback(nullptr, PSPCB_RELEASE, &m_page.page), 1u);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
  EXPECT_EQ(m_page.page.lParam, 0);
  // A repeated release finds lParam at 0 and frees nothing, so the store's count does not drop
  // twice.
  EXPECT_EQ(PageCallback(nullptr, PSPCB_RELEASE, &m_page.page), 1u);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}

// A nonzero answer to PSPCB_CREATE is what lets the sheet create the page; 0 would keep it out.
TEST_F(PageDialog, CallbackLetsTheSheetCreateThePageAndKeepsTheContextUntilRelease) {
  for (const UINT message : {PSPCB_ADDREF, PSPCB_CREATE}) {
    EXPECT_EQ(PageCallback(nullptr, message, &m_page.page), 1u);
    EXPECT_EQ(m_store.ExtraReferences(), 1);
  }
  // A release without a page description must be survived as well. The context is still there for
  // the real release that follows.
  EXPECT_EQ(PageCallback(nullptr, PSPCB_RELEASE, nullptr), 1u);
  EXPECT_EQ(PageCallback(nullptr, PSPCB_RELEASE, &m_page.page), 1u);
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}

// No WM_INITDIALOG is sent here, so each message meets a window without a controller. WM_DESTROY
// is still answered with TRUE, and the others with FALSE.
TEST_F(PageDialog, DestroyWithoutControllerAndOtherMessages) {
  EXPECT_EQ(Send(WM_DESTROY, 0, 0), TRUE);
  EXPECT_EQ(UserData(), 0);
  for (const UINT message : {WM_TIMER, WM_CTLCOLORDLG, WM_HELP, WM_USER}) {
    EXPECT_EQ(Send(message, 0, 0), FALSE) << message;
  }
  EXPECT_EQ(Send(WM_COMMAND, MAKEWPARAM(201, BN_CLICKED), 0), FALSE);
  EXPECT_EQ(Notify(PSN_APPLY), FALSE);
  EXPECT_TRUE(m_store.Calls().empty());
}

TEST_F(PageDialog, LockCountReturnsAfterEachShownPage) {
  for (int round = 0; round < 3; ++round) {
    if (round > 0)
      m_page.page.lParam = reinterpret_cast<LPARAM>(CreatePageContext({0, nullptr, &m_store}));
    ASSERT_EQ(Initialize(), FALSE);
    EXPECT_EQ(g_pModule->GetModuleLockCount(), m_lockCount + 1);
    Send(WM_COMMAND, MAKEWPARAM(201, BN_CLICKED), 0);
    EXPECT_EQ(Send(WM_DESTROY, 0, 0), TRUE);
    EXPECT_EQ(PageCallback(nullptr, PSPCB_RELEASE, &m_page.page), 1u);
    EXPECT_EQ(g_pModule->GetModuleLockCount(), m_lockCount);
  }
  EXPECT_EQ(m_store.ExtraReferences(), 0);
}
}  // namespace
