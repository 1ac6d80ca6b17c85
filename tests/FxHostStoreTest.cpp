// The host's registry-backed effect property store: VT_UI4 values persist and
// round-trip exactly, other types are refused without touching what is stored.
#include <gtest/gtest.h>
#include <propidl.h>

#include <string>

#include "base/ComRef.h"
#include "RegistryPropertyStore.h"
#include "support/ScratchRegistry.h"

namespace {
const PROPERTYKEY kSurround = {
    {0xF207AEE6, 0x6195, 0x4774, {0x91, 0xFF, 0xEF, 0xA8, 0xD4, 0xC4, 0x33, 0xB3}}, 0};
const PROPERTYKEY kOther = {
    {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}, 4294967295u};

class FxHostStore : public testing::Test {
 protected:
  // A fresh store object over the endpoint's key, as a new host run opens it.
  ComRef<IPropertyStore> Open(const std::wstring& endpoint = L"Speakers (Test)") {
    ComRef<IPropertyStore> store;
    EXPECT_EQ(OpenRegistryPropertyStore(m_scratch.key(), EndpointStorePath(endpoint), store.put()), S_OK);
    return store;
  }
  HKEY EndpointKey(const std::wstring& endpoint = L"Speakers (Test)") {
    HKEY key = nullptr;
    RegOpenKeyExW(m_scratch.key(), EndpointStorePath(endpoint).c_str(), 0, KEY_ALL_ACCESS, &key);
    return key;
  }

  ScratchRegistryRoot m_scratch;
};

PROPVARIANT Value(VARTYPE vt) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = vt;
  return value;
}

PROPVARIANT UInt32(ULONG number) {
  PROPVARIANT value = Value(VT_UI4);
  value.ulVal = number;
  return value;
}

TEST_F(FxHostStore, UInt32ValuesRoundTripExactlyAcrossStoreObjects) {
  for (const ULONG number : {0ul, 1ul, 2ul, 0x7FFFFFFFul, 0x80000000ul, 0xFFFFFFFFul}) {
    ASSERT_EQ(Open()->SetValue(kSurround, UInt32(number)), S_OK);
    PROPVARIANT read = Value(VT_I8);
    EXPECT_EQ(Open()->GetValue(kSurround, &read), S_OK);
    EXPECT_EQ(read.vt, VT_UI4);
    EXPECT_EQ(read.ulVal, number);
  }
}

TEST_F(FxHostStore, MissingPropertyReadsAsEmpty) {
  PROPVARIANT read = UInt32(5);
  EXPECT_EQ(Open()->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.vt, VT_EMPTY);
  EXPECT_EQ(Open()->GetValue(kSurround, nullptr), E_POINTER);
}

TEST_F(FxHostStore, OtherTypesAreRefusedAndLeaveTheStoredValue) {
  auto store = Open();
  ASSERT_EQ(store->SetValue(kSurround, UInt32(7)), S_OK);
  PROPVARIANT text = Value(VT_LPWSTR);
  wchar_t word[] = L"on";
  text.pwszVal = word;
  PROPVARIANT truth = Value(VT_BOOL);
  truth.boolVal = VARIANT_TRUE;
  PROPVARIANT signedValue = Value(VT_I4);
  signedValue.lVal = -1;
  PROPVARIANT wide = Value(VT_UI8);
  wide.uhVal.QuadPart = 1;
  for (const PROPVARIANT& value : {signedValue, truth, text, wide, Value(VT_R8), Value(VT_NULL)}) {
    EXPECT_EQ(store->SetValue(kSurround, value), DISP_E_BADVARTYPE) << value.vt;
    EXPECT_EQ(store->SetValue(kOther, value), DISP_E_BADVARTYPE) << value.vt;
  }
  PROPVARIANT read = Value(VT_EMPTY);
  EXPECT_EQ(Open()->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.vt, VT_UI4);
  EXPECT_EQ(read.ulVal, 7u);
  EXPECT_EQ(Open()->GetValue(kOther, &read), S_OK);
  EXPECT_EQ(read.vt, VT_EMPTY) << "a refused value creates nothing";
}

TEST_F(FxHostStore, EmptyRemovesAProperty) {
  auto store = Open();
  ASSERT_EQ(store->SetValue(kSurround, UInt32(1)), S_OK);
  EXPECT_EQ(store->SetValue(kSurround, Value(VT_EMPTY)), S_OK);
  EXPECT_EQ(store->SetValue(kSurround, Value(VT_EMPTY)), S_OK);
  PROPVARIANT read = UInt32(3);
  EXPECT_EQ(Open()->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.vt, VT_EMPTY);
}

TEST_F(FxHostStore, ValuesItDidNotWriteAreReportedNotMisread) {
  Open();  // creates the endpoint's key
  HKEY key = EndpointKey();
  ASSERT_NE(key, nullptr);
  const std::wstring name = PropertyValueName(kSurround);
  const BYTE eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  for (const DWORD type : {static_cast<DWORD>(REG_BINARY), static_cast<DWORD>(REG_SZ)}) {
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, eight, sizeof(eight)), ERROR_SUCCESS);
    PROPVARIANT read = UInt32(9);
    EXPECT_EQ(Open()->GetValue(kSurround, &read), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << type;
    EXPECT_EQ(read.vt, VT_EMPTY);
    DWORD count = 99;
    EXPECT_EQ(Open()->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
  }
  const DWORD four = 1;
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&four),
                           sizeof(four)),
            ERROR_SUCCESS);
  PROPVARIANT read = UInt32(9);
  EXPECT_EQ(Open()->GetValue(kSurround, &read), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  RegCloseKey(key);
}

TEST_F(FxHostStore, ListsThePropertiesItHolds) {
  auto store = Open();
  ASSERT_EQ(store->SetValue(kSurround, UInt32(1)), S_OK);
  ASSERT_EQ(store->SetValue(kOther, UInt32(2)), S_OK);
  HKEY key = EndpointKey();
  const DWORD stray = 1;
  RegSetValueExW(key, L"not a property key", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stray),
                 sizeof(stray));
  RegCloseKey(key);

  auto reopened = Open();
  DWORD count = 0;
  ASSERT_EQ(reopened->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  bool sawSurround = false, sawOther = false;
  for (DWORD i = 0; i < count; ++i) {
    PROPERTYKEY listed = {};
    ASSERT_EQ(reopened->GetAt(i, &listed), S_OK);
    sawSurround |= listed == kSurround;
    sawOther |= listed == kOther;
  }
  EXPECT_TRUE(sawSurround && sawOther);
  PROPERTYKEY beyond = {};
  EXPECT_EQ(reopened->GetAt(2, &beyond), E_INVALIDARG);
  EXPECT_EQ(reopened->GetAt(0, nullptr), E_POINTER);
  EXPECT_EQ(reopened->GetCount(nullptr), E_POINTER);
  EXPECT_EQ(reopened->Commit(), S_OK);
}

TEST_F(FxHostStore, EachEndpointHasItsOwnKey) {
  ASSERT_EQ(Open(L"Speakers")->SetValue(kSurround, UInt32(1)), S_OK);
  ASSERT_EQ(Open(L"Headphones")->SetValue(kSurround, UInt32(0)), S_OK);
  PROPVARIANT read = Value(VT_EMPTY);
  EXPECT_EQ(Open(L"Speakers")->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.ulVal, 1u);
  EXPECT_EQ(Open(L"Headphones")->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.ulVal, 0u);
  EXPECT_EQ(EndpointStorePath(L"Speakers"), L"Software\\Brevon\\BrevonFxHost\\Endpoints\\Speakers");
  EXPECT_EQ(PropertyValueName(kSurround), L"{F207AEE6-6195-4774-91FF-EFA8D4C433B3},0");
}

TEST_F(FxHostStore, CountsReferencesAndAnswersItsInterfaces) {
  auto store = Open();
  IUnknown* unknown = nullptr;
  ASSERT_EQ(store->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown->Release(), 1u);
  void* other = &other;
  EXPECT_EQ(store->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(OpenRegistryPropertyStore(m_scratch.key(), L"x", nullptr), E_POINTER);
}

TEST(FxHostEndpointName, OnlyOneKeyNameIsAccepted) {
  EXPECT_TRUE(IsValidEndpointName(L"Speakers (Brevon Audio)"));
  EXPECT_TRUE(IsValidEndpointName(L"{0.0.0.00000000}.{6b3b1f3c-0000-4000-8000-000000000001}"));
  EXPECT_FALSE(IsValidEndpointName(L""));
  EXPECT_FALSE(IsValidEndpointName(L"Speakers\\..\\Other"));
  EXPECT_FALSE(IsValidEndpointName(std::wstring(201, L'a')));
}
}  // namespace
