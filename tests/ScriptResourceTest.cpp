// Registry scripts applied from "REGISTRY" resources of a module file; this
// test program carries them (resources/ScriptResourceTest.rc).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/TestSeams.h"
#include "registrar/RegObject.h"
#include "support/AllocationSweep.h"
#include "support/RegistrySnapshot.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {

// Ids 203 and 204 are one byte apart, on either side of a size limit tested below. 299 must stay
// unused by the resource script, since the missing-id case relies on the lookup failing.
constexpr WORD kEmptyScript = 201;
constexpr WORD kBlankScript = 202;
constexpr WORD kInlineScript = 203;  // 511 bytes
constexpr WORD kHeapScript = 204;    // 512 bytes
constexpr WORD kClassScript = 205;
constexpr WORD kMissingScript = 299;

// A null module handle names the running program, so the tests read the scripts from their own
// executable. The returned length, not a terminator, sets the string's size.
std::wstring ProgramPath() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return std::wstring(path, length);
}

class ScriptResource : public ::testing::Test {
 protected:
  HRESULT Apply(WORD id, BOOL registering, const wchar_t* type = L"REGISTRY") {
    return m_registrar.ApplyResourceScript(m_path.c_str(), MAKEINTRESOURCEW(id), type, registering);
  }
  std::string Tree() { return DescribeRegistryTree(m_scratch.key()); }

  // Declared before the registrar, so the scratch root is in place first and is torn down last.
  // Each test gets a new fixture and starts with an empty tree.
  ScratchRegistryRoot m_scratch;
  CRegObject m_registrar;
  std::wstring m_path = ProgramPath();
};

// Guards the premise of the size tests: an edit that changes a script's length would move it off
// the limit unnoticed. The empty script must still be found, which sets it apart from a missing
// id.
TEST_F(ScriptResource, ResourcesHaveTheirIntendedSizes) {
  const struct {
    WORD id;
    DWORD bytes;
  } sizes[] = {{kEmptyScript, 0}, {kInlineScript, 511}, {kHeapScript, 512}};
  for (const auto& size : sizes) {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(size.id), L"REGISTRY");
    ASSERT_NE(resource, nullptr) << size.id;
    EXPECT_EQ(SizeofResource(nullptr, resource), size.bytes) << size.id;
  }
}

TEST_F(ScriptResource, RegistersAndUnregistersAClassScript) {
  const std::wstring module = L"C:\\Brevon's Folder\\BrevonUI.dll";
  // Inside a quoted token the driver's value carries its apostrophes doubled.
  ASSERT_EQ(m_registrar.AppendReplacement(L"Module", L"C:\\Brevon''s Folder\\BrevonUI.dll"), S_OK);
  ASSERT_EQ(Apply(kClassScript, TRUE), S_OK);

  // The script is 8-bit text in the thread's ANSI code page.
  wchar_t cafe[8] = {};
  // The length 4 leaves out the terminator, so the zeroed array supplies it. Converting at run
  // time lets the expected key name follow the machine's code page.
  ASSERT_GT(MultiByteToWideChar(CP_THREAD_ACP, 0, "Caf\xe9", 4, cafe, 8), 0);
  const std::string clsid = "CLSID\\{B2A1C3D4-5E6F-4A7B-8C9D-0E1F2A3B4C5D}";
  // In the picture a bar separates key path and value name, and @ stands for the default value.
  // The path shows a single apostrophe because the tokenizer folds the doubled one.
  EXPECT_EQ(Tree(), "CLSID\n" + clsid + "\n" + clsid + "\\InprocServer32\n" + clsid +
                        "\\InprocServer32|@=S:" + Narrow(module) + "\n" + clsid +
                        "\\InprocServer32|ThreadingModel=S:Apartment\n" + clsid +
                        "|@=S:Brevon Test Page\n" + Narrow(cafe) + "\n");

  ASSERT_EQ(Apply(kClassScript, FALSE), S_OK);
  // The class key and the accented key go, while their parent CLSID stays.
  EXPECT_EQ(Tree(), "CLSID\n");
}

TEST_F(ScriptResource, LoadingFailuresGiveTheLastError) {
  struct Case {
    const char* name;
    std::wstring path;
    WORD id;
    const wchar_t* type;
    HRESULT result;
  };
  // The blanks-only row is the one that gets past loading: its code is the parser's, not a
  // converted last error.
  const Case cases[] = {
      {"0-byte resource: the conversion fails", m_path, kEmptyScript, L"REGISTRY",
       HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
      {"blanks only", m_path, kBlankScript, L"REGISTRY", DISP_E_EXCEPTION},
      {"missing id", m_path, kMissingScript, L"REGISTRY",
       HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {"missing type", m_path, kClassScript, L"NOSUCHTYPE",
       HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)},
      {"missing module", TestProgramFolder() + L"NoSuchModule.dll", kClassScript, L"REGISTRY",
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    for (BOOL registering : {TRUE, FALSE}) {
      EXPECT_EQ(m_registrar.ApplyResourceScript(c.path.c_str(), MAKEINTRESOURCEW(c.id), c.type,
                                                registering),
                c.result)
          << c.name;
      // An empty tree shows that the failure came before anything was written.
      EXPECT_EQ(Tree(), "") << c.name;
    }
  }
}

TEST_F(ScriptResource, ConversionFailureWithoutLastErrorIsStillAFailure) {
  g_testSeams.multiByteToWideChar = [](UINT, DWORD, LPCCH, int, LPWSTR, int) -> int {
    SetLastError(ERROR_SUCCESS);
    return 0;
  };
  const HRESULT result = Apply(kInlineScript, TRUE);
  g_testSeams.multiByteToWideChar = nullptr;
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(Tree(), "");
}

TEST_F(ScriptResource, ScriptsUpTo511BytesConvertWithoutTheHeap) {
  const struct {
    WORD id;
    const wchar_t* key;
  } scripts[] = {{kInlineScript, L"Inline511"}, {kHeapScript, L"Heap512"}};
  // With memory available both scripts register and unregister, so a failure under the sweep below
  // can only come from the refused allocations.
  for (const auto& script : scripts) {
    ASSERT_EQ(Apply(script.id, TRUE), S_OK) << script.id;
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, script.key)) << script.id;
    ASSERT_EQ(Apply(script.id, FALSE), S_OK) << script.id;
    EXPECT_EQ(Tree(), "") << script.id;
  }
  // Small heap blocks fail: the converted text's, not the walk's own state.
  AllocationSweep sweep(0);
  sweep.FailWhen(FailEvery(AllocationPoint::EngineHeap, 4096));
  EXPECT_EQ(sweep.Run([&] { return Apply(kHeapScript, TRUE); }), E_OUTOFMEMORY);
  EXPECT_EQ(Tree(), "");
  EXPECT_EQ(sweep.Run([&] { return Apply(kInlineScript, TRUE); }), S_OK);
  EXPECT_EQ(Tree(), "Inline511\nInline511|@=S:" + std::string(480, 'x') + "\n");
}

}  // namespace
