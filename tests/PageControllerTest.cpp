// The page controller: reading the surround setting, showing it, and the
// presses that flip and store it, against a store that records every call.
#include <gtest/gtest.h>
#include <propidl.h>

#include <string>
#include <vector>

#include "module/ModuleRecords.h"
#include "module/ObjectMapEntry.h"
#include "page/BrevonDspPropPage.h"
#include "page/SurroundSetting.h"
#include "support/RecordingPropertyStore.h"
#include "support/TestDialog.h"

namespace {
// Runs the page controller against a recording store and a hidden dialog. A test fills the store,
// gives the controller a context made from it, and refreshes the page. It then presses the toggle
// and compares the control texts, the recorded calls and the values written. The records are built
// at namespace scope because the tests read the lock count through g_pModule. Reference and lock
// counts are compared before and after, so a context or controller that outlives its test shows
// up.
ModuleRecords s_records(CurrentImageHandle(), g_objectMapStart, g_objectMapEnd);

using Controller = CComObject<CBrevonDspPropPage>;

constexpr wchar_t kOnState[] = L"Brevon Virtual Surround Effect ON";
constexpr wchar_t kOffState[] = L"Brevon Virtual Surround Effect OFF";
// The button names the action it offers, not the current state, so it reads Turn OFF while the
// effect is on.
constexpr wchar_t kOnButton[] = L"Turn OFF";
// The trailing space is part of the text, and the comparisons are exact.
constexpr wchar_t kOffButton[] = L"Turn ON ";

PROPVARIANT MakeValue(VARTYPE vt, LONG number) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = vt;
  if (vt == VT_BOOL)
    value.boolVal = number ? VARIANT_TRUE : VARIANT_FALSE;
  else
    value.lVal = number;
  return value;
}

// Texts the dialog shows: status, button. Empty: nothing was ever shown.
struct Shown {
  std::wstring state;
  std::wstring button;
};

// Control 202 is the status line and 201 the button, in the order of the fields of Shown.
Shown ShownOn(HWND dialog) { return {ControlText(dialog, 202), ControlText(dialog, 201)}; }

// One stored value, the results the store gives to reads and writes, and what the page must show
// and write. The length of writesOfPresses is also the number of presses.
struct ControllerCase {
  const char* name;
  VARTYPE storedType;  // VT_EMPTY: the store does not hold the property
  LONG storedValue;
  HRESULT getValueResult;
  HRESULT setValueResult;
  HRESULT expectedLoad;
  Shown expectedAtOpen;
  std::vector<ULONG> writesOfPresses;  // the VT_UI4 written by each press, in order
  Shown expectedAfterPresses;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
// bytes.
void PrintTo(const ControllerCase& row, std::ostream* out) { *out << row.name; }

class ControllerTable : public testing::TestWithParam<ControllerCase> {};

TEST_P(ControllerTable, OpensShowsAndStoresEachPress) {
  const ControllerCase& row = GetParam();
  RecordingPropertyStore store;
  if (row.storedType != VT_EMPTY)
    store.Put(PKEY_VirtualSurround, MakeValue(row.storedType, row.storedValue));
  store.getValueResult = row.getValueResult;
  store.setValueResult = row.setValueResult;
  const LONG lockCount = g_pModule->GetModuleLockCount();
  TestDialog dialog;
  ASSERT_NE(dialog.get(), nullptr) << "no window: is there a display?";
  {
    auto controller = new Controller();
    controller->AdoptPageContext(CreatePageContext({7, nullptr, &store}));
    EXPECT_EQ(store.ExtraReferences(), 1);

    EXPECT_EQ(controller->RefreshPage(dialog.get()), S_OK);
    const Shown atOpen = ShownOn(dialog.get());
    EXPECT_EQ(atOpen.state, row.expectedAtOpen.state);
    EXPECT_EQ(atOpen.button, row.expectedAtOpen.button);
    ASSERT_EQ(store.Calls().size(), 1u);
    EXPECT_EQ(store.Calls()[0].kind, RecordingPropertyStore::CallKind::GetValue);
    EXPECT_TRUE(store.Calls()[0].key == PKEY_VirtualSurround);
    store.ClearCalls();

    for (size_t press = 0; press < row.writesOfPresses.size(); ++press) {
      EXPECT_EQ(controller->ToggleSurround(dialog.get()), S_OK);
    }
    const auto writes = store.Writes();
    ASSERT_EQ(writes.size(), row.writesOfPresses.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_TRUE(writes[i].key == PKEY_VirtualSurround);
      EXPECT_EQ(writes[i].vt, VT_UI4);
      EXPECT_EQ(writes[i].ulVal, row.writesOfPresses[i]) << "press " << i + 1;
    }
    // A press only writes; one that the store refuses reads the store back.
    const size_t rereads = FAILED(row.setValueResult) ? writes.size() : 0;
    EXPECT_EQ(store.Calls().size(), writes.size() + rereads) << "no other reads, no Commit";
    for (const auto& call : store.Calls())
      EXPECT_NE(call.kind, RecordingPropertyStore::CallKind::Commit);
    const Shown after = ShownOn(dialog.get());
    EXPECT_EQ(after.state, row.expectedAfterPresses.state);
    EXPECT_EQ(after.button, row.expectedAfterPresses.button);
    delete controller;
  }
  EXPECT_EQ(store.ExtraReferences(), 0);
  EXPECT_EQ(g_pModule->GetModuleLockCount(), lockCount);
}

const ControllerCase kControllerCases[] = {
    {"Uint2ShowsOnOnePressStoresZero",
     VT_UI4,
     2,
     S_OK,
     S_OK,
     S_OK,
     {kOnState, kOnButton},
     {0},
     {kOffState, kOffButton}},
    {"Uint1ShowsOn", VT_UI4, 1, S_OK, S_OK, S_OK, {kOnState, kOnButton}, {}, {kOnState, kOnButton}},
    {"Uint0ShowsOffTwoPressesStoreOneThenZero",
     VT_UI4,
     0,
     S_OK,
     S_OK,
     S_OK,
     {kOffState, kOffButton},
     {1, 0},
     {kOffState, kOffButton}},
    {"BoolTrueShowsOff",
     VT_BOOL,
     1,
     S_OK,
     S_OK,
     S_OK,
     {kOffState, kOffButton},
     {1},
     {kOnState, kOnButton}},
    {"Int1ShowsOff",
     VT_I4,
     1,
     S_OK,
     S_OK,
     S_OK,
     {kOffState, kOffButton},
     {1},
     {kOnState, kOnButton}},
    {"MissingShowsOffTwoPressesStoreOneThenZero",
     VT_EMPTY,
     0,
     S_OK,
     S_OK,
     S_OK,
     {kOffState, kOffButton},
     {1, 0},
     {kOffState, kOffButton}},
    // The held 1 is not taken from a failed read, and the press writes 1 again.
    {"GetValueFailsShowsNothingPressWritesHeldValue",
     VT_UI4,
     1,
     E_ACCESSDENIED,
     S_OK,
     E_ACCESSDENIED,
     {L"", L""},
     {1},
     {kOnState, kOnButton}},
    // A refused write leaves the page showing what the store holds.
    {"SetValueFailsPressesKeepTheStoredState",
     VT_UI4,
     1,
     S_OK,
     E_FAIL,
     S_OK,
     {kOnState, kOnButton},
     {0, 0, 0},
     {kOnState, kOnButton}},
    {"SetValueFailsFromOffKeepsOff",
     VT_UI4,
     0,
     S_OK,
     E_ACCESSDENIED,
     S_OK,
     {kOffState, kOffButton},
     {1},
     {kOffState, kOffButton}},
    // Neither read nor write works: the page keeps its empty texts.
    {"NothingReadsNorWritesKeepsEmptyTexts",
     VT_UI4,
     1,
     E_ACCESSDENIED,
     E_ACCESSDENIED,
     E_ACCESSDENIED,
     {L"", L""},
     {1, 1},
     {L"", L""}},
    {"ThreePressesEachWrite",
     VT_UI4,
     1,
     S_OK,
     S_OK,
     S_OK,
     {kOnState, kOnButton},
     {0, 1, 0},
     {kOffState, kOffButton}},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ControllerTable, testing::ValuesIn(kControllerCases),
                         [](const testing::TestParamInfo<ControllerCase>& info) {
                           return std::string(info.param.name);
                         });

// An interface pointer serves as the value because its reference count shows a missing clear: the
// copy handed out adds one reference, and PropVariantClear takes it away.
TEST(PageController, LoadReturnsGetValueResultAndClearsTheValueEitherWay) {
  for (const HRESULT result : {S_OK, E_FAIL}) {
    RecordingPropertyStore store;
    CountingUnknown held;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UNKNOWN;
    value.punkVal = &held;
    store.Put(PKEY_VirtualSurround, value);  // the store's copy holds one reference
    ASSERT_EQ(held.ExtraReferences(), 1);
    store.getValueResult = result;
    Controller controller;
    controller.AdoptPageContext(CreatePageContext({0, nullptr, &store}));
    EXPECT_EQ(controller.LoadSurroundSetting(), result);
    // A value of type VT_UNKNOWN does not switch the setting on, even when the read succeeds.
    EXPECT_FALSE(controller.IsSurroundOn());
    EXPECT_EQ(held.ExtraReferences(), 1) << "the value handed out was not cleared";
  }
}

// A context without a store makes reading fail with E_POINTER, while storing answers S_OK with
// nothing to write. A press therefore still flips the flag and shows it.
TEST(PageController, WithoutStoreLoadFailsShowsNothingAndPressesWriteNothing) {
  TestDialog dialog;
  Controller controller;
  controller.AdoptPageContext(CreatePageContext({0, nullptr, nullptr}));
  EXPECT_EQ(controller.LoadSurroundSetting(), E_POINTER);
  EXPECT_EQ(controller.RefreshPage(dialog.get()), S_OK);
  EXPECT_EQ(ControlText(dialog.get(), 202), L"");
  EXPECT_EQ(ControlText(dialog.get(), 201), L"");
  EXPECT_EQ(controller.StoreSurroundSetting(), S_OK);
  EXPECT_EQ(controller.ToggleSurround(dialog.get()), S_OK);
  // The flag started off and one press turned it on. The texts appear for the first time here,
  // since the failed read showed none.
  EXPECT_TRUE(controller.IsSurroundOn());
  EXPECT_EQ(ControlText(dialog.get(), 202), kOnState);
  EXPECT_EQ(ControlText(dialog.get(), 201), kOnButton);
}

// Without any context, storing fails as well, unlike the case with a context that has no store.
// The press still answers S_OK and keeps the flipped flag.
TEST(PageController, WithoutContextLoadAndStoreFailAndTheFlagStays) {
  TestDialog dialog;
  Controller controller;
  EXPECT_EQ(controller.LoadSurroundSetting(), E_POINTER);
  EXPECT_EQ(controller.StoreSurroundSetting(), E_POINTER);
  EXPECT_EQ(controller.ToggleSurround(dialog.get()), S_OK);
  EXPECT_TRUE(controller.IsSurroundOn());
  EXPECT_EQ(controller.LoadSurroundSetting(), E_POINTER);
  // The failed load must not reset the flag that the press turned on.
  EXPECT_TRUE(controller.IsSurroundOn());
}

// Follows one context through two holds. The store is released when the second hold goes, not the
// first.
TEST(PageController, ContextCopiesTheHostRecordAndFreeingReleasesTheStoreOnce) {
  RecordingPropertyStore store;
  wchar_t endpoint[] = L"endpoint";
  PageContext* context = CreatePageContext({0x1234, endpoint, &store});
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->AddPageParam, 0x1234);
  // The pointer itself is copied, not the string, so the buffer has to outlive the uses of this
  // field.
  EXPECT_EQ(context->pwstrEndpointID, endpoint);
  EXPECT_EQ(context->pFxProperties, &store);
  EXPECT_EQ(store.ExtraReferences(), 1);
  // Returns the context it was given, so a new holder can take its hold and its pointer in one
  // expression.
  EXPECT_EQ(HoldPageContext(context), context);
  ReleasePageContext(context);
  EXPECT_EQ(store.ExtraReferences(), 1) << "one holder is left";
  ReleasePageContext(context);
  EXPECT_EQ(store.ExtraReferences(), 0);
  // Null is accepted by both functions, so a holder without a context needs no check of its own.
  ReleasePageContext(nullptr);
  EXPECT_EQ(HoldPageContext(nullptr), nullptr);
}
}  // namespace
