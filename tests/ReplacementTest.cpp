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
#include "support/AllocationSweep.h"
#include "support/RegistrySnapshot.h"

namespace {

// Runs pairs of names and values through the registrar's replacement map and checks the text that
// comes out of scripts expanded with it. Pairs enter either through CRegObject, which owns a map,
// or straight into a CReplacementMap; ExpandScript then reads the map and hands back a block that
// the caller frees. The buffers below the expansion are tested on their own for their capacity
// limits. Sweeps make chosen allocations fail and check that the error comes back as an HRESULT
// and that the earlier state still holds.
constexpr wchar_t kModulePath[] = L"C:\\Program Files\\Brevon\\BrevonUI.dll";

// Expands script with map; on success returns the text, else the HRESULT as "hr:...".
std::wstring Expand(const CReplacementMap& map, const wchar_t* script, HRESULT* result = nullptr) {
  // Starts as a non-null value, so that the null check on failure proves ExpandScript cleared the
  // pointer and did not merely leave it alone.
  LPOLESTR expanded = reinterpret_cast<LPOLESTR>(1);
  const HRESULT hr = ExpandScript(map, script, &expanded);
  if (result) *result = hr;
  if (FAILED(hr)) {
    EXPECT_EQ(expanded, nullptr);
    return L"<failed>";
  }
  // The text is copied before the block is freed; the block belongs to the caller once
  // ExpandScript succeeds.
  std::wstring text(expanded);
  CoTaskMemFree(expanded);
  return text;
}

TEST(RegObject, IsNotReferenceCountedAndAnswersNoInterface) {
  CRegObject registrar;
  const IID* interfaces[] = {&IID_IUnknown, &IID_IDispatch, &IID_IClassFactory};
  for (const IID* iid : interfaces) {
    // Set anew for each interface, so that every refused query has to clear the pointer itself.
    void* object = &registrar;
    EXPECT_EQ(registrar.QueryInterface(*iid, &object), E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
  }
  // The counts are constants: a second AddRef still gives 1 and a second Release still gives 0.
  // The registrar lives on the stack here, so Release must not destroy it, and the calls below go
  // on using it.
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
  // Changes the caller's strings after the append. Had the map kept their pointers, its name would
  // now read "Xodule" and the lookup of "Module" would find nothing.
  name[0] = L'X';
  value[0] = L'X';
  EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"Module"), kModulePath);

  EXPECT_EQ(registrar.AppendReplacement(nullptr, L"v"), E_INVALIDARG);
  EXPECT_EQ(registrar.AppendReplacement(L"n", nullptr), E_INVALIDARG);
  // Still the one pair from above: a refused append adds neither a name nor a value.
  EXPECT_EQ(registrar.Replacements().Count(), 1);

  EXPECT_EQ(registrar.ResetReplacements(), S_OK);
  EXPECT_EQ(registrar.Replacements().Count(), 0);
  EXPECT_EQ(LookupReplacement(registrar.Replacements(), L"Module"), nullptr);
  // The registrar stays usable after a reset, and the lookup ignores case: "appid" finds the pair
  // stored as "APPID".
  EXPECT_EQ(registrar.AppendReplacement(L"APPID", L"{id}"), S_OK);
  EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"appid"), L"{id}");
}

TEST(RegObject, AppendReplacementOutOfMemoryLeavesTheMapUnchanged) {
  const int points = SweepAllocations("AppendReplacement", [](AllocationSweep& sweep) {
    CRegObject registrar;
    ASSERT_EQ(registrar.AppendReplacement(L"First", L"1"), S_OK);
    // Only this append runs under the sweep. The first pair is made outside it, so it must be
    // there whether or not the second one fails.
    const HRESULT hr = sweep.Run([&] { return registrar.AppendReplacement(L"Second", L"2"); });
    if (sweep.ReachedFailure()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      // A failure in the middle of an append must not leave a name without its value, so the count
      // stays at 1.
      EXPECT_EQ(registrar.Replacements().Count(), 1);
      EXPECT_EQ(LookupReplacement(registrar.Replacements(), L"Second"), nullptr);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"Second"), L"2");
    }
    EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"First"), L"1");
    // Another append must work even after the failed one, which shows that the map was left in a
    // usable state.
    EXPECT_EQ(registrar.AppendReplacement(L"Third", L"3"), S_OK);
    EXPECT_STREQ(LookupReplacement(registrar.Replacements(), L"Third"), L"3");
  });
  // Without this the test would also pass if the sweep met no allocation, and the failure branch
  // would go unchecked.
  EXPECT_GT(points, 0);
}

TEST(ExpandScript, ReplacesReferencesAndPercentPairs) {
  CReplacementMap map;
  // The two sides of the length limit for a name in a reference: 31 units expand, 32 fail with
  // E_FAIL. The map itself accepts both names, so the limit shows up only in the expansion.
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
  // A pair of percent signs gives one, read from the left: "%%%%x%%" becomes "%%x%". In "%%%" the
  // first two form a pair and the third opens a reference that has no end, so the script fails.
  // Unknown names and unfinished references give DISP_E_EXCEPTION; only the overlong name gives
  // E_FAIL.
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
  // One argument is null at a time, so that each check is reached on its own.
  EXPECT_EQ(ExpandScript(map, nullptr, &expanded), E_POINTER);
  EXPECT_EQ(ExpandScript(map, L"x", nullptr), E_POINTER);
}

// The expansion's output starts at twice the script's length (1,000 units
// below 100) and doubles when an append would leave no free unit.
TEST(ScriptBuffer, StartsAtTwiceTheScriptAndDoubles) {
  struct Case {
    size_t scriptLength;
    size_t appended;
    int32_t firstCapacity;
    int32_t finalCapacity;
  };
  const Case cases[] = {
      {49, 0, 1000, 1000},  {50, 0, 100, 100},
      {500, 0, 1000, 1000}, {50, 98, 100, 100},  // 98 units, the NUL and one free unit
      {50, 99, 100, 200},                        // one more: doubled
      {50, 199, 100, 400},  // 199 + 1 units reach 200: doubled twice in one append
  };
  for (const Case& c : cases) {
    CScriptBuffer buffer;
    ASSERT_TRUE(buffer.Initialize(c.scriptLength));
    EXPECT_EQ(buffer.Capacity(), c.firstCapacity) << c.scriptLength;
    const std::wstring units(c.appended, L'u');
    ASSERT_TRUE(buffer.Append(units.c_str(), units.size()));
    EXPECT_EQ(buffer.Capacity(), c.finalCapacity) << c.scriptLength << " + " << c.appended;
    EXPECT_EQ(std::wstring(buffer.Text()), units);
  }
}

TEST(ExpandScript, AllocationFailuresGiveOutOfMemory) {
  CReplacementMap map;
  // The script has 7 units, so the first block holds 1000. With "x" before it, the value needs
  // 3001 units and a NUL, which takes the capacity past 2000 to 4000.
  ASSERT_EQ(map.Append(L"Big", std::wstring(3000, L'v').c_str()), S_OK);
  // The first block, then its growth.
  const int points = SweepAllocations("ExpandScript", [&](AllocationSweep& sweep) {
    LPOLESTR expanded = nullptr;
    const HRESULT hr = sweep.Run([&] { return ExpandScript(map, L"x%Big%x", &expanded); });
    if (sweep.ReachedFailure()) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(expanded, nullptr);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(std::wstring(expanded), L"x" + std::wstring(3000, L'v') + L"x");
    }
    // Runs on both paths: CoTaskMemFree ignores the null that a failed expansion leaves.
    CoTaskMemFree(expanded);
  });
  // Two doublings but one growth: the new capacity is worked out first and then allocated once.
  EXPECT_EQ(points, 2);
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
  // The count alone must lead to the refusal, before any unit is read, because the text passed
  // holds a single unit. Length and text stay as they were.
  EXPECT_FALSE(buffer.Append(L"w", static_cast<size_t>(INT32_MAX)));  // the sum overflows
  EXPECT_EQ(buffer.Length(), 999);
  // Detach hands the block to the caller, who frees it; the buffer keeps no pointer to it.
  wchar_t* text = buffer.Detach();
  EXPECT_EQ(buffer.Text(), nullptr);
  CoTaskMemFree(text);
}

// Capacity 0 used to double to 0 for ever.
TEST(ScriptBuffer, AppendStartsABlockWhenItHasNone) {
  CScriptBuffer buffer;
  ASSERT_TRUE(buffer.Append(L"abc", 3));
  EXPECT_EQ(std::wstring(buffer.Text()), L"abc");
  // Three units, the NUL and one free unit make at least 5.
  EXPECT_GE(buffer.Capacity(), 5);
  CoTaskMemFree(buffer.Detach());
  // Detach must also reset the capacity. Otherwise the next append would count on room in a block
  // that has been given away.
  EXPECT_EQ(buffer.Capacity(), 0);
  ASSERT_TRUE(buffer.Append(L"d", 1));
  EXPECT_EQ(std::wstring(buffer.Text()), L"d");
}

TEST(InlineBuffer, UsesTheInlinePartUpToItsSize) {
  CInlineBuffer<wchar_t, 1024> text;
  // The template argument is a size in bytes while Allocate counts elements: 512 wchar_t of two
  // bytes fill the 1024 bytes exactly, and 513 need the heap.
  ASSERT_NE(text.Allocate(512), nullptr);
  EXPECT_TRUE(text.IsInline());
  ASSERT_NE(text.Allocate(513), nullptr);
  EXPECT_FALSE(text.IsInline());

  // With no heap at all, the inline part still serves and a larger request throws.
  AllocationSweep sweep(0);
  sweep.FailWhen(FailEvery(AllocationPoint::EngineHeap));
  CInlineBuffer<BYTE, 256> bytes;
  EXPECT_NE(sweep.Run([&] { return bytes.Allocate(256); }), nullptr);
  // The exception is turned into its HRESULT inside the lambda, so that the sweep gets an ordinary
  // return value to pass on.
  const HRESULT result = sweep.Run([&]() -> HRESULT {
    try {
      bytes.Allocate(257);
      return S_OK;
    } catch (const CHresultException& exception) {
      return exception.Result();
    }
  });
  EXPECT_EQ(result, E_OUTOFMEMORY);
  // After the failed request the buffer no longer offers the inline part that the earlier call
  // returned.
  EXPECT_EQ(bytes.Get(), nullptr);
}

}  // namespace
