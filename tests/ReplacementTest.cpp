// The registrar's replacement map, the expansion of %NAME% references, and
// the engine's buffers.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>

#include "registrar/HresultException.h"
#include "registrar/InlineBuffer.h"
#include "registrar/RegObject.h"
#include "registrar/ReplacementMap.h"
#include "registrar/ScriptBuffer.h"
#include "support/AllocationHooks.h"
#include "support/RegistrySnapshot.h"

namespace {

constexpr wchar_t kModulePath[] = L"C:\\Program Files\\Brevon\\BrevonUI.dll";

// Expands script with map; on success returns the text, else the HRESULT as "hr:...".
std::wstring Expand(const CReplacementMap& map, const wchar_t* script, HRESULT* result = nullptr) {
  LPOLESTR expanded = reinterpret_cast<LPOLESTR>(1);
  const HRESULT hr = ExpandScript(map, script, &expanded);
  if (result) *result = hr;
  if (FAILED(hr)) {
    EXPECT_EQ(expanded, nullptr);
    return L"<failed>";
  }
  std::wstring text(expanded);
  CoTaskMemFree(expanded);
  return text;
}

TEST(RegObject, IsNotReferenceCountedAndAnswersNoInterface) {
  CRegObject registrar;
  const IID* interfaces[] = {&IID_IUnknown, &IID_IDispatch, &IID_IClassFactory};
  for (const IID* iid : interfaces) {
    void* object = &registrar;
    EXPECT_EQ(registrar.QueryInterface(*iid, &object), E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(registrar.AddRef(), 1u);
  EXPECT_EQ(registrar.AddRef(), 1u);
  EXPECT_EQ(registrar.Release(), 0u);
  EXPECT_EQ(registrar.Release(), 0u);
  IRegistrarBase* base = &registrar;  // the driver's view
  EXPECT_EQ(base->AppendReplacement(L"Module", kModulePath), S_OK);
  EXPECT_EQ(registrar.Replacements().Count(), 1);
}

TEST(RegObject, AppendReplacementKeepsCopiesAndRejectsNull) {
  CRegObject registrar;
  std::wstring name = L"Module";
  std::wstring value = kModulePath;
  ASSERT_EQ(registrar.AppendReplacement(name.c_str(), value.c_str()), S_OK);
  name[0] = L'X';
  value[0] = L'X';
  EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"Module"), kModulePath);

  EXPECT_EQ(registrar.AppendReplacement(nullptr, L"v"), E_INVALIDARG);
  EXPECT_EQ(registrar.AppendReplacement(L"n", nullptr), E_INVALIDARG);
  EXPECT_EQ(registrar.Replacements().Count(), 1);

  EXPECT_EQ(registrar.ResetReplacements(), S_OK);
  EXPECT_EQ(registrar.Replacements().Count(), 0);
  EXPECT_EQ(LookupReplacement(registrar.Replacements(), L"Module"), nullptr);
  EXPECT_EQ(registrar.AppendReplacement(L"APPID", L"{id}"), S_OK);
  EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"appid"), L"{id}");
}

TEST(RegObject, AppendReplacementOutOfMemoryLeavesTheMapUnchanged) {
  // The four heap calls of an append: name copy, value copy, names array, values array.
  for (int failing = 1; failing <= 4; ++failing) {
    CRegObject registrar;
    ASSERT_EQ(registrar.AppendReplacement(L"First", L"1"), S_OK);
    {
      AllocationHooks hooks;
      hooks.failHeapCall = failing;
      EXPECT_EQ(registrar.AppendReplacement(L"Second", L"2"), E_OUTOFMEMORY) << failing;
      EXPECT_EQ(hooks.heapRequests.size(), failing <= 2 ? 2u : static_cast<size_t>(failing));
    }
    EXPECT_EQ(registrar.Replacements().Count(), 1) << failing;
    EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"First"), L"1");
    EXPECT_EQ(LookupReplacement(registrar.Replacements(), L"Second"), nullptr);
    EXPECT_EQ(registrar.AppendReplacement(L"Third", L"3"), S_OK);
    EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"Third"), L"3");
  }
}

TEST(ExpandScript, ReplacesReferencesAndPercentPairs) {
  CReplacementMap map;
  const std::wstring name31(31, L'n');
  const std::wstring name32(32, L'n');
  ASSERT_EQ(map.Append(L"Module", kModulePath), S_OK);
  ASSERT_EQ(map.Append(L"APPID", L"{B2A1C3D4-0000-4000-8000-000000000001}"), S_OK);
  ASSERT_EQ(map.Append(name31.c_str(), L"thirty-one"), S_OK);
  ASSERT_EQ(map.Append(name32.c_str(), L"thirty-two"), S_OK);
  ASSERT_EQ(map.Append(L"Percent", L"50% %APPID%"), S_OK);
  ASSERT_EQ(map.Append(L"Dup", L"first"), S_OK);
  ASSERT_EQ(map.Append(L"DUP", L"second"), S_OK);
  ASSERT_EQ(map.Append(L"Empty", L""), S_OK);

  struct Case {
    std::wstring script;
    HRESULT result;
    std::wstring expanded;
  };
  const Case cases[] = {
      {L"", S_OK, L""},
      {L"HKCR { NoRemove CLSID }", S_OK, L"HKCR { NoRemove CLSID }"},
      {L"100%%", S_OK, L"100%"},
      {L"%%%%x%%", S_OK, L"%%x%"},
      {L"%Module%", S_OK, kModulePath},
      {L"%MODULE%|%module%", S_OK, std::wstring(kModulePath) + L"|" + kModulePath},
      {L"a%APPID%b", S_OK, L"a{B2A1C3D4-0000-4000-8000-000000000001}b"},
      {L"%" + name31 + L"%", S_OK, L"thirty-one"},
      {L"%" + name32 + L"%", E_FAIL, L"<failed>"},
      {L"%Percent%", S_OK, L"50% %APPID%"},  // values are not scanned
      {L"%dup%", S_OK, L"first"},            // the first pair of a name wins
      {L"[%Empty%]", S_OK, L"[]"},
      {L"abc%", DISP_E_EXCEPTION, L"<failed>"},
      {L"%", DISP_E_EXCEPTION, L"<failed>"},
      {L"%%%", DISP_E_EXCEPTION, L"<failed>"},
      {L"%Module", DISP_E_EXCEPTION, L"<failed>"},
      {L"%Unknown%", DISP_E_EXCEPTION, L"<failed>"},
      {L"%Mod ule%", DISP_E_EXCEPTION, L"<failed>"},
  };
  for (const Case& c : cases) {
    HRESULT result = S_OK;
    EXPECT_EQ(Expand(map, c.script.c_str(), &result), c.expanded) << Narrow(c.script);
    EXPECT_EQ(result, c.result) << Narrow(c.script);
  }
}

TEST(ExpandScript, NullArgumentsFailWithPointerError) {
  CReplacementMap map;
  LPOLESTR expanded = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(ExpandScript(map, nullptr, &expanded), E_POINTER);
  EXPECT_EQ(ExpandScript(map, L"x", nullptr), E_POINTER);
}

TEST(ExpandScript, OutputStartsAtTwiceTheScriptAndDoubles) {
  CReplacementMap map;
  ASSERT_EQ(map.Append(L"Big", std::wstring(150, L'v').c_str()), S_OK);
  ASSERT_EQ(map.Append(L"Huge", std::wstring(199, L'v').c_str()), S_OK);
  struct Case {
    std::wstring script;
    size_t firstBytes;
    std::vector<size_t> growth;
  };
  const Case cases[] = {
      {std::wstring(49, L'x'), 2000, {}},
      {std::wstring(50, L'x'), 200, {}},
      {std::wstring(500, L'x'), 2000, {}},
      // 150 + 1 units need 200; 45 more still leave a free unit.
      {L"%Big%" + std::wstring(45, L'x'), 200, {400}},
      // 199 + 1 units reach 200: doubled twice in one append.
      {L"%Huge%" + std::wstring(44, L'x'), 200, {800}},
  };
  for (const Case& c : cases) {
    AllocationHooks hooks;
    const std::wstring text = Expand(map, c.script.c_str());
    ASSERT_EQ(hooks.taskAllocations.size(), 1u);
    EXPECT_EQ(hooks.taskAllocations[0], c.firstBytes) << c.script.size();
    EXPECT_EQ(hooks.taskReallocations, c.growth) << c.script.size();
  }
}

TEST(ExpandScript, AllocationFailuresGiveOutOfMemory) {
  CReplacementMap map;
  ASSERT_EQ(map.Append(L"Big", std::wstring(3000, L'v').c_str()), S_OK);
  for (int failing = 1; failing <= 2; ++failing) {  // the first block, then its growth
    AllocationHooks hooks;
    hooks.failTaskMemoryCall = failing;
    HRESULT result = S_OK;
    EXPECT_EQ(Expand(map, L"x%Big%x", &result), L"<failed>");
    EXPECT_EQ(result, E_OUTOFMEMORY) << failing;
  }
}

TEST(ScriptBuffer, KeepsOneUnitFreeBehindTheNul) {
  CScriptBuffer buffer;
  ASSERT_TRUE(buffer.Initialize(0));
  EXPECT_EQ(buffer.Capacity(), 1000);
  const std::wstring units(998, L'u');
  ASSERT_TRUE(buffer.Append(units.c_str(), units.size()));
  EXPECT_EQ(buffer.Capacity(), 1000);  // 998 units, NUL, one free
  ASSERT_TRUE(buffer.Append(L"v", 1));
  EXPECT_EQ(buffer.Capacity(), 2000);
  EXPECT_EQ(buffer.Length(), 999);
  EXPECT_EQ(std::wstring(buffer.Text()), units + L"v");
  EXPECT_FALSE(buffer.Append(L"w", static_cast<size_t>(INT32_MAX)));  // the sum overflows
  EXPECT_EQ(buffer.Length(), 999);
  wchar_t* text = buffer.Detach();
  EXPECT_EQ(buffer.Text(), nullptr);
  CoTaskMemFree(text);
}

// Capacity 0 used to double to 0 for ever.
TEST(ScriptBuffer, AppendStartsABlockWhenItHasNone) {
  CScriptBuffer buffer;
  ASSERT_TRUE(buffer.Append(L"abc", 3));
  EXPECT_EQ(std::wstring(buffer.Text()), L"abc");
  EXPECT_GE(buffer.Capacity(), 5);
  CoTaskMemFree(buffer.Detach());
  EXPECT_EQ(buffer.Capacity(), 0);
  ASSERT_TRUE(buffer.Append(L"d", 1));
  EXPECT_EQ(std::wstring(buffer.Text()), L"d");
}

TEST(InlineBuffer, UsesTheInlinePartUpToItsSize) {
  AllocationHooks hooks;
  CInlineBuffer<wchar_t, 1024> text;
  ASSERT_NE(text.Allocate(512), nullptr);
  EXPECT_TRUE(text.IsInline());
  EXPECT_TRUE(hooks.heapRequests.empty());
  ASSERT_NE(text.Allocate(513), nullptr);
  EXPECT_FALSE(text.IsInline());
  EXPECT_EQ(hooks.heapRequests, std::vector<size_t>{1026});

  hooks.failAllHeap = true;
  CInlineBuffer<BYTE, 256> bytes;
  EXPECT_NE(bytes.Allocate(256), nullptr);
  try {
    bytes.Allocate(257);
    ADD_FAILURE() << "no exception";
  } catch (const CHresultException& exception) {
    EXPECT_EQ(exception.Result(), E_OUTOFMEMORY);
  }
  EXPECT_EQ(bytes.Get(), nullptr);
}

}  // namespace
