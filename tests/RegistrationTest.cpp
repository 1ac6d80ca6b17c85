// DllRegisterServer and DllUnregisterServer against a scratch classes root:
// the registry state they leave, registering twice, the module path rules, the
// thread locale, and failures that stop the sequence.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/ComRef.h"
#include "base/UniqueHandle.h"
#include "com/Guids.h"
#include "dll/Registration.h"
#include "module/ModuleRecords.h"
#include "support/LoadedDll.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {

// Calls the DLL's own exports and compares the registry with RegistrationTable, the one list of
// what must exist after registering and be gone after unregistering. RegistrationTest shares one
// loaded DLL between its tests, while the scratch classes root is a new member for each. DllCopy
// loads the DLL from another path when the path itself is under test. UnregisterFromAnyState first
// brings the registry into a given state and then unregisters twice.
constexpr wchar_t kClassKey[] = L"CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}";
constexpr wchar_t kAppIdKey[] = L"AppID\\{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}";
constexpr wchar_t kAppIdText[] = L"{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}";
constexpr wchar_t kClassText[] = L"{56AF6412-BE76-4FFC-A97E-DB94A5637E87}";
constexpr wchar_t kDescription[] = L"BrevonAPOPropPage Class";
constexpr wchar_t kModulePath[] = L"<module>";  // stands for the DLL's own path

// One key with at most a default value and one named value. A row with neither requires the key to
// exist without a default value.
struct ExpectedKey {
  std::wstring path;
  const wchar_t* defaultValue;  // null: not set
  const wchar_t* valueName;     // null: no named value
  const wchar_t* value;
};

std::vector<ExpectedKey> RegistrationTable() {
  const std::wstring cls = kClassKey;
  return {
      {kAppIdKey, L"BrevonUI", nullptr, nullptr},
      {L"AppID\\BrevonUI.DLL", nullptr, L"AppID", kAppIdText},
      {L"BrevonUI.BrevonAPOPropPage.1", kDescription, nullptr, nullptr},
      {L"BrevonUI.BrevonAPOPropPage.1\\CLSID", kClassText, nullptr, nullptr},
      {L"BrevonUI.BrevonAPOPropPage", kDescription, nullptr, nullptr},
      {L"BrevonUI.BrevonAPOPropPage\\CLSID", kClassText, nullptr, nullptr},
      {L"BrevonUI.BrevonAPOPropPage\\CurVer", L"BrevonUI.BrevonAPOPropPage.1", nullptr, nullptr},
      {cls, kDescription, L"AppID", kAppIdText},
      {cls + L"\\ProgID", L"BrevonUI.BrevonAPOPropPage.1", nullptr, nullptr},
      {cls + L"\\VersionIndependentProgID", L"BrevonUI.BrevonAPOPropPage", nullptr, nullptr},
      {cls + L"\\Programmable", nullptr, nullptr, nullptr},
      {cls + L"\\InprocServer32", kModulePath, L"ThreadingModel", L"Apartment"},
      {cls + L"\\TypeLib", L"{FF5597D0-2685-487B-9783-E5E69F87F0C0}", nullptr, nullptr},
  };
}

bool HasDefaultValue(const std::wstring& path) {
  // With no buffer the call just reports whether the value exists, whatever its type.
  return RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_ANY, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

// ASSERT leaves this function only: a missing key ends the walk over the table, and the calling
// test goes on.
void ExpectRegistered(const std::wstring& modulePath) {
  for (const ExpectedKey& key : RegistrationTable()) {
    SCOPED_TRACE(testing::Message() << "key " << std::string(key.path.begin(), key.path.end()));
    ASSERT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, key.path));
    std::wstring value;
    if (key.defaultValue) {
      // Compares pointers, not text: the row built from kModulePath gets the path of the module
      // under test, the others their literal text.
      const std::wstring expected = key.defaultValue == kModulePath ? modulePath : key.defaultValue;
      ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, key.path, nullptr, value));
      EXPECT_EQ(value, expected);
    } else {
      EXPECT_FALSE(HasDefaultValue(key.path));
    }
    if (key.valueName) {
      ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, key.path, key.valueName, value));
      EXPECT_EQ(value, key.value);
    }
  }
}

bool IsTypeLibRegistered() {
  ComRef<ITypeLib> library;
  return SUCCEEDED(LoadRegTypeLib(LIBID_BrevonUILib, 1, 0, 0, library.put()));
}

// Needs an earlier registration in the same root, because the parents AppID and CLSID must still
// be there while the DLL's entries below them are gone.
void ExpectUnregistered() {
  for (const ExpectedKey& key : RegistrationTable()) {
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, key.path))
        << std::string(key.path.begin(), key.path.end());
  }
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_FALSE(IsTypeLibRegistered());
}

void CreateKey(const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::wstring ModuleFileName(HMODULE module) {
  // 1040 units, well above MAX_PATH, so that the long path test can see the full length. A failed
  // call returns 0 and gives an empty string.
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 4);
  return std::wstring(path, length);
}

class RegistrationTest : public ::testing::Test {
 protected:
  // Static, so one instance serves the whole suite. A test that needs another path makes a
  // DllCopy.
  static LoadedDll dll;
  ScratchRegistryRoot classesRoot;
};
LoadedDll RegistrationTest::dll;

TEST_F(RegistrationTest, RegisterWritesTheTableAndUnregisterRemovesIt) {
  ASSERT_EQ(dll.RegisterServer(), S_OK);
  ExpectRegistered(ModuleFileName(dll.module()));
  EXPECT_TRUE(IsTypeLibRegistered());

  ASSERT_EQ(dll.UnregisterServer(), S_OK);
  ExpectUnregistered();
}

TEST_F(RegistrationTest, RegisteringAgainReplacesTheClassKeyOnly) {
  ASSERT_EQ(dll.RegisterServer(), S_OK);
  // Subkeys the DLL knows nothing of, below the keys that a second registration must leave in
  // place.
  const std::vector<std::wstring> kept = {
      L"BrevonUI.BrevonAPOPropPage\\Extra", L"BrevonUI.BrevonAPOPropPage.1\\Extra",
      std::wstring(kAppIdKey) + L"\\Extra", L"AppID\\BrevonUI.DLL\\Extra"};
  for (const auto& path : kept) CreateKey(path);
  CreateKey(std::wstring(kClassKey) + L"\\Extra");
  // One level deeper, to show that the class key is replaced as a whole tree.
  CreateKey(std::wstring(kClassKey) + L"\\Programmable\\Extra");

  ASSERT_EQ(dll.RegisterServer(), S_OK);
  ExpectRegistered(ModuleFileName(dll.module()));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\Extra"));
  EXPECT_FALSE(
      RegistryKeyExists(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\Programmable\\Extra"));
  for (const auto& path : kept) EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, path));

  // Still S_OK, although the four keys with an Extra subkey cannot be deleted.
  ASSERT_EQ(dll.UnregisterServer(), S_OK);
  for (const auto& path : kept)
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, path)) << "keys with subkeys stay";
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

TEST_F(RegistrationTest, ThreadLocaleIsRestoredOnEveryCall) {
  const LCID original = GetThreadLocale();
  const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
  ASSERT_TRUE(SetThreadLocale(german));
  EXPECT_EQ(dll.RegisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), german);
  EXPECT_EQ(dll.UnregisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), german);
  // The fixture does not restore the locale. The checks above are EXPECTs, so this line is reached
  // even when one of them fails.
  SetThreadLocale(original);
}

// A copy of the DLL at a path of the test's choosing, loaded for the test.
class DllCopy {
 public:
  // A constructor cannot use ASSERT, so a failed load leaves module() null, and the tests check
  // that before they call an export.
  explicit DllCopy(const std::wstring& path) : m_path(path) {
    EXPECT_TRUE(CopyFileW(BuiltDllPath().c_str(), path.c_str(), FALSE)) << GetLastError();
    m_module.reset(LoadLibraryW(path.c_str()));
  }
  HMODULE module() const { return m_module.get(); }
  HRESULT Call(const char* exportName) const {
    auto function = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), exportName)));
    return function ? function() : E_UNEXPECTED;
  }

 private:
  std::wstring m_path;
  CUniqueModule m_module;
};

TEST_F(RegistrationTest, PathWithASingleQuoteIsRegisteredExactly) {
  ScratchFolder folder;
  // Declared after the folder, so the DLL is released before its file is deleted. The quote, which
  // also delimits strings in the registry scripts, stands in both the folder and the file name.
  DllCopy copy(folder.MakeFolder(L"Brevon's build") + L"\\Brevon'UI.dll");
  ASSERT_NE(copy.module(), nullptr);
  ASSERT_EQ(copy.Call("DllRegisterServer"), S_OK);
  ExpectRegistered(ModuleFileName(copy.module()));
  ASSERT_EQ(copy.Call("DllUnregisterServer"), S_OK);
  ExpectUnregistered();
}

TEST_F(RegistrationTest, PathThatFillsTheBufferFailsBeforeAnythingIsWritten) {
  ScratchFolder folder;
  // The prefix lifts the MAX_PATH limit of the file functions; the loop allows for its 4 units.
  std::wstring path = L"\\\\?\\" + folder.path();
  // Each round adds 41 units, one directory at a time because CreateDirectoryW does not make
  // parents. A start of 64 units grows to 269, past the 264 that end the loop.
  while (path.size() < 4 + MAX_PATH) {
    path += L"\\" + std::wstring(40, L'd');
    CreateDirectoryW(path.c_str(), nullptr);
  }
  DllCopy copy(path + L"\\BrevonUI.dll");
  if (!copy.module()) GTEST_SKIP() << "the platform cannot load a DLL from a path this long";
  // Makes sure the case is the intended one: a name of 260 units or more does not fit a MAX_PATH
  // buffer with its terminating null.
  ASSERT_GE(ModuleFileName(copy.module()).size(), static_cast<size_t>(MAX_PATH));
  EXPECT_EQ(copy.Call("DllRegisterServer"), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
}

}  // namespace

namespace {

// Unregistration from each state a server can be found in ends with every
// entry gone and S_OK, and so does a second one right after.
struct LeftState {
  const char* name;
  bool isRegistered;      // registered first
  bool isTypeLibRemoved;  // then its type library's registration removed
  bool isUnregistered;    // or unregistered once already
};

// The parameter comes through WithParamInterface because RegistrationTest is already a Test;
// TestWithParam would bring in a second one.
class UnregisterFromAnyState : public RegistrationTest,
                               public ::testing::WithParamInterface<LeftState> {};

TEST_P(UnregisterFromAnyState, RemovesEveryEntryAndSucceedsTwice) {
  const LeftState& state = GetParam();
  if (state.isRegistered) {
    ASSERT_EQ(dll.RegisterServer(), S_OK);
  }
  if (state.isTypeLibRemoved) {
    // What a registration that stopped before its type library step leaves.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_BrevonUILib, 1, 0, 0, SYS_WIN64), S_OK);
  }
  if (state.isUnregistered) {
    ASSERT_EQ(dll.UnregisterServer(), S_OK);
  }
  // Checks the preparation itself: the type library is there in the "registered" state and in none
  // of the other three.
  ASSERT_EQ(IsTypeLibRegistered(),
            state.isRegistered && !state.isTypeLibRemoved && !state.isUnregistered);

  // The second round finds nothing left to remove and must still succeed.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(testing::Message() << "unregistration " << round);
    EXPECT_EQ(dll.UnregisterServer(), S_OK);
    // ExpectUnregistered would not do here: it wants the AppID and CLSID parents, which a root
    // without any registration need not have.
    for (const ExpectedKey& key : RegistrationTable()) {
      EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, key.path))
          << std::string(key.path.begin(), key.path.end());
    }
    EXPECT_FALSE(IsTypeLibRegistered());
  }
}

INSTANTIATE_TEST_SUITE_P(EachState, UnregisterFromAnyState,
                         ::testing::Values(LeftState{"never registered", false, false, false},
                                           LeftState{"registered", true, false, false},
                                           LeftState{"registered without its type library", true,
                                                     true, false},
                                           LeftState{"unregistered already", true, false, true}),
                         [](const testing::TestParamInfo<LeftState>& info) {
                           // GoogleTest wants names of letters, digits and underscores, so the
                           // spaces are dropped: "never registered" becomes neverregistered.
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             // isalnum is undefined for most negative values, and a plain char can
                             // be negative.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
