// The host's registry-backed effect property store: VT_UI4 and VT_LPWSTR values
// persist and round-trip exactly, other types are refused without touching what
// is stored; its endpoints are listed and removed; the page class it names.
#include <gtest/gtest.h>
#include <propidl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ComRef.h"
#include "PageHost.h"
#include "com/Guids.h"
#include "RegistryPropertyStore.h"
#include "support/ScratchRegistry.h"

namespace {
const PROPERTYKEY kSurround = {
    {0xF207AEE6, 0x6195, 0x4774, {0x91, 0xFF, 0xEF, 0xA8, 0xD4, 0xC4, 0x33, 0xB3}}, 0};
// The id is the largest 32-bit number, so the value name has to be written and parsed as unsigned
// for this key to come back intact from GetAt.
const PROPERTYKEY kOther = {
    {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}, 4294967295u};

class FxHostStore : public testing::Test {
 protected:
  // A fresh store object over the endpoint's key, as a new host run opens it.
  ComRef<IPropertyStore> Open(const std::wstring& endpoint = L"Speakers (Test)") {
    ComRef<IPropertyStore> store;
    EXPECT_EQ(OpenRegistryPropertyStore(m_scratch.key(), EndpointStorePath(endpoint), store.put()),
              S_OK);
    return store;
  }
  HKEY EndpointKey(const std::wstring& endpoint = L"Speakers (Test)") {
    HKEY key = nullptr;
    RegOpenKeyExW(m_scratch.key(), EndpointStorePath(endpoint).c_str(), 0, KEY_ALL_ACCESS, &key);
    return key;
  }

  ScratchRegistryRoot m_scratch;
};

// Only the type is set and the payload stays zero, so VT_LPWSTR gives a null string pointer. The
// caller fills in the member that belongs to the type.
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
  // The numbers lie at both ends of the range and on both sides of the sign bit, 0x7FFFFFFF and
  // 0x80000000, where a signed conversion on the way would show.
  for (const ULONG number : {0ul, 1ul, 2ul, 0x7FFFFFFFul, 0x80000000ul, 0xFFFFFFFFul}) {
    ASSERT_EQ(Open()->SetValue(kSurround, UInt32(number)), S_OK);
    // Starts with a type that the store does not return, so a GetValue that left its output
    // untouched would fail the next checks.
    PROPVARIANT read = Value(VT_I8);
    EXPECT_EQ(Open()->GetValue(kSurround, &read), S_OK);
    EXPECT_EQ(read.vt, VT_UI4);
    EXPECT_EQ(read.ulVal, number);
  }
}

TEST_F(FxHostStore, MissingPropertyReadsAsEmpty) {
  // The 5 has to be replaced: an absent property is a success with VT_EMPTY, not an error, so
  // callers must look at the type and not only at the result.
  PROPVARIANT read = UInt32(5);
  EXPECT_EQ(Open()->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.vt, VT_EMPTY);
  EXPECT_EQ(Open()->GetValue(kSurround, nullptr), E_POINTER);
}

// Refusals are tried against a property that holds 7 and against one that does not exist, since a
// refused write must neither change the first nor create the second.
TEST_F(FxHostStore, OtherTypesAreRefusedAndLeaveTheStoredValue) {
  auto store = Open();
  ASSERT_EQ(store->SetValue(kSurround, UInt32(7)), S_OK);
  wchar_t word[] = L"on";
  PROPVARIANT truth = Value(VT_BOOL);
  truth.boolVal = VARIANT_TRUE;
  PROPVARIANT signedValue = Value(VT_I4);
  signedValue.lVal = -1;
  PROPVARIANT wide = Value(VT_UI8);
  wide.uhVal.QuadPart = 1;
  PROPVARIANT basic = Value(VT_BSTR);
  basic.bstrVal = word;
  // VT_NULL belongs with the refused types. Only VT_EMPTY means removal, as EmptyRemovesAProperty
  // shows.
  for (const PROPVARIANT& value : {signedValue, truth, basic, wide, Value(VT_R8), Value(VT_NULL)}) {
    EXPECT_EQ(store->SetValue(kSurround, value), DISP_E_BADVARTYPE) << value.vt;
    EXPECT_EQ(store->SetValue(kOther, value), DISP_E_BADVARTYPE) << value.vt;
  }
  PROPVARIANT read = Value(VT_EMPTY);
  EXPECT_EQ(Open()->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.vt, VT_UI4);
  EXPECT_EQ(read.ulVal, 7u);
  // The same variant still holds VT_UI4 and 7 from the read before, so VT_EMPTY here must have
  // been written by this call.
  EXPECT_EQ(Open()->GetValue(kOther, &read), S_OK);
  EXPECT_EQ(read.vt, VT_EMPTY) << "a refused value creates nothing";
}

TEST_F(FxHostStore, TextValuesRoundTripAsRegistryStrings) {
  for (const wchar_t* text : {L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}", L"", L"Brevon \u00e9"}) {
    std::wstring copy = text;
    PROPVARIANT written = Value(VT_LPWSTR);
    written.pwszVal = copy.data();
    ASSERT_EQ(Open()->SetValue(kOther, written), S_OK);
    PROPVARIANT read = Value(VT_EMPTY);
    ASSERT_EQ(Open()->GetValue(kOther, &read), S_OK);
    ASSERT_EQ(read.vt, VT_LPWSTR);
    EXPECT_EQ(std::wstring(read.pwszVal), copy);
    PropVariantClear(&read);
  }
  HKEY key = EndpointKey();
  DWORD type = 0;
  EXPECT_EQ(
      RegQueryValueExW(key, PropertyValueName(kOther).c_str(), nullptr, &type, nullptr, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << "as a driver's INF writes it";
  RegCloseKey(key);
  DWORD count = 0;
  EXPECT_EQ(Open()->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  PROPVARIANT missing = Value(VT_LPWSTR);
  EXPECT_EQ(Open()->SetValue(kOther, missing), E_INVALIDARG);
}

TEST_F(FxHostStore, EmptyRemovesAProperty) {
  auto store = Open();
  ASSERT_EQ(store->SetValue(kSurround, UInt32(1)), S_OK);
  EXPECT_EQ(store->SetValue(kSurround, Value(VT_EMPTY)), S_OK);
  // Removing what is already gone succeeds as well, so callers need not check for the property
  // first.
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
  // In little-endian order the first four bytes read as 1, so a store that ignored the registry
  // type would return a believable setting instead of an error.
  const BYTE eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  for (const DWORD type : {static_cast<DWORD>(REG_BINARY), static_cast<DWORD>(REG_MULTI_SZ),
                           static_cast<DWORD>(REG_QWORD), static_cast<DWORD>(REG_EXPAND_SZ)}) {
    // Each pass overwrites the same value with another type, so the key never holds more than this
    // one entry.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, eight, sizeof(eight)), ERROR_SUCCESS);
    PROPVARIANT read = UInt32(9);
    EXPECT_EQ(Open()->GetValue(kSurround, &read), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << type;
    EXPECT_EQ(read.vt, VT_EMPTY);
    DWORD count = 99;
    EXPECT_EQ(Open()->GetCount(&count), S_OK);
    // Values of a type the store cannot return are left out of the count, so a caller that walks
    // the properties does not meet them. The 99 shows that the count was written.
    EXPECT_EQ(count, 0u);
  }
  // This value has exactly the size of a DWORD and is still refused: the registry type decides,
  // not the length.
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
  // A value whose name is not a property key must be skipped by the count and by GetAt, or the
  // count below would be 3.
  RegSetValueExW(key, L"not a property key", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stray),
                 sizeof(stray));
  RegCloseKey(key);

  auto reopened = Open();
  DWORD count = 0;
  ASSERT_EQ(reopened->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  // The registry promises no order of enumeration, so the test notes which keys turn up instead of
  // expecting them at fixed positions.
  bool sawSurround = false, sawOther = false;
  for (DWORD i = 0; i < count; ++i) {
    PROPERTYKEY listed = {};
    ASSERT_EQ(reopened->GetAt(i, &listed), S_OK);
    sawSurround |= listed == kSurround;
    sawOther |= listed == kOther;
  }
  EXPECT_TRUE(sawSurround && sawOther);
  PROPERTYKEY beyond = {};
  // With two properties the valid indexes are 0 and 1, so 2 is the first one past the end.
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
  EXPECT_EQ(EndpointStorePath(L"Speakers"),
            L"Software\\Brevon\\BrevonFxHost\\Endpoints\\Speakers\\FX\\0");
  EXPECT_EQ(PropertyValueName(kSurround), L"{F207AEE6-6195-4774-91FF-EFA8D4C433B3},0");
}

TEST_F(FxHostStore, CountsReferencesAndAnswersItsInterfaces) {
  auto store = Open();
  IUnknown* unknown = nullptr;
  ASSERT_EQ(store->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // QueryInterface raised the count from 1 to 2, so this release must return to the single
  // reference that store holds.
  EXPECT_EQ(unknown->Release(), 1u);
  // Any non-null start value will do: a failed QueryInterface has to set the pointer to null, so
  // that a caller does not go on to use it.
  void* other = &other;
  EXPECT_EQ(store->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(OpenRegistryPropertyStore(m_scratch.key(), L"x", nullptr), E_POINTER);
}

TEST_F(FxHostStore, EndpointsAreListedAndRemovedWithTheirStores) {
  // The output list is replaced, not appended to, and that holds even when no endpoint exists,
  // which counts as success with an empty list.
  std::vector<std::wstring> names = {L"stale"};
  ASSERT_EQ(ListEndpoints(m_scratch.key(), names), S_OK);
  EXPECT_TRUE(names.empty()) << "no endpoint yet";
  ASSERT_EQ(Open(L"Speakers")->SetValue(kSurround, UInt32(1)), S_OK);
  ASSERT_EQ(Open(L"Headphones (USB)")->SetValue(kSurround, UInt32(0)), S_OK);
  ASSERT_EQ(ListEndpoints(m_scratch.key(), names), S_OK);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Headphones (USB)", L"Speakers"}));

  EXPECT_EQ(RemoveEndpoint(m_scratch.key(), L"Speakers"), S_OK);
  // A second removal reports that nothing was found, which differs from clearing a property, where
  // repetition succeeds.
  EXPECT_EQ(RemoveEndpoint(m_scratch.key(), L"Speakers"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(ListEndpoints(m_scratch.key(), names), S_OK);
  EXPECT_EQ(names, std::vector<std::wstring>{L"Headphones (USB)"});
  HKEY key = nullptr;
  // Checks the endpoint's own key, the parent of FX\0: removal must take the whole tree, not only
  // the store within it.
  EXPECT_EQ(RegOpenKeyExW(m_scratch.key(), EndpointKeyPath(L"Speakers").c_str(), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(FxHostStore, AReadCreatesNothing) {
  ComRef<IPropertyStore> store;
  IPropertyStore* stale = reinterpret_cast<IPropertyStore*>(&store);
  EXPECT_FALSE(HasEndpoint(m_scratch.key(), L"Typo"));
  EXPECT_EQ(OpenRegistryPropertyStoreToRead(m_scratch.key(), EndpointStorePath(L"Typo"), &stale),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(stale, nullptr);
  std::vector<std::wstring> names;
  ASSERT_EQ(ListEndpoints(m_scratch.key(), names), S_OK);
  EXPECT_TRUE(names.empty()) << "the read made an endpoint";

  ASSERT_EQ(Open(L"Speakers")->SetValue(kSurround, UInt32(1)), S_OK);
  EXPECT_TRUE(HasEndpoint(m_scratch.key(), L"Speakers"));
  ASSERT_EQ(
      OpenRegistryPropertyStoreToRead(m_scratch.key(), EndpointStorePath(L"Speakers"), store.put()),
      S_OK);
  PROPVARIANT read = Value(VT_EMPTY);
  EXPECT_EQ(store->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.vt, VT_UI4);
  EXPECT_EQ(read.ulVal, 1u);
  EXPECT_EQ(store->SetValue(kSurround, UInt32(0)), E_ACCESSDENIED) << "opened to read only";
  EXPECT_EQ(Open(L"Speakers")->GetValue(kSurround, &read), S_OK);
  EXPECT_EQ(read.ulVal, 1u);
  EXPECT_EQ(OpenRegistryPropertyStoreToRead(m_scratch.key(), L"x", nullptr), E_POINTER);
}

struct PageClassCase {
  const char* name;
  VARTYPE type;
  const wchar_t* text;
  HRESULT expected;
};
const PageClassCase kPageClassCases[] = {
    {"absent", VT_EMPTY, nullptr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
    {"a number", VT_UI4, nullptr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
    {"a ProgID", VT_LPWSTR, L"BrevonUI.BrevonAPOPropPage", HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
    {"no braces", VT_LPWSTR, L"56AF6412-BE76-4FFC-A97E-DB94A5637E87",
     HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
    {"the class id", VT_LPWSTR, L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}", S_OK},
    {"lower case", VT_LPWSTR, L"{56af6412-be76-4ffc-a97e-db94a5637e87}", S_OK},
};

TEST_F(FxHostStore, ThePageClassIsReadFromTheUserInterfaceEntry) {
  for (const PageClassCase& row : kPageClassCases) {
    auto store = Open();
    PROPVARIANT value = Value(row.type);
    std::wstring text = row.text ? row.text : L"";
    if (row.type == VT_LPWSTR) value.pwszVal = text.data();
    if (row.type == VT_UI4) value.ulVal = 1;
    ASSERT_EQ(store->SetValue(kUserInterfaceClassKey, value), S_OK) << row.name;
    CLSID classId = IID_IUnknown;
    std::wstring read = L"stale";
    EXPECT_EQ(ReadPageClassId(store.get(), classId, read), row.expected) << row.name;
    EXPECT_EQ(read, text) << row.name;
    EXPECT_TRUE(
        IsEqualCLSID(classId, SUCCEEDED(row.expected) ? CLSID_BrevonAPOPropPage : IID_IUnknown))
        << row.name;
  }
  EXPECT_EQ(PropertyValueName(kUserInterfaceClassKey), L"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},3");
}

// The name becomes a single registry key, so a backslash, which would lead into another key, is
// refused, as are an empty name and one of 201 characters. Spaces, parentheses, braces and dots
// are allowed.
TEST(FxHostEndpointName, OnlyOneKeyNameIsAccepted) {
  EXPECT_TRUE(IsValidEndpointName(L"Speakers (Brevon Audio)"));
  EXPECT_TRUE(IsValidEndpointName(L"{0.0.0.00000000}.{6b3b1f3c-0000-4000-8000-000000000001}"));
  EXPECT_FALSE(IsValidEndpointName(L""));
  EXPECT_FALSE(IsValidEndpointName(L"Speakers\\..\\Other"));
  EXPECT_FALSE(IsValidEndpointName(std::wstring(201, L'a')));
}
}  // namespace
