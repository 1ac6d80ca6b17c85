// The registration sequence with its steps made to fail: an object map of the
// test's choosing around the built DLL's file, and copies of the DLL whose
// scripts are damaged. Everything runs against a scratch classes root.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ComRef.h"
#include "base/TestSeams.h"
#include "base/UniqueHandle.h"
#include "com/Guids.h"
#include "dll/Registration.h"
#include "module/ModuleRecords.h"
#include "support/AllocationSweep.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {

// Makes one step of the registration fail and checks where the sequence stopped. Registering
// writes the AppID, then the classes of the object map, then the type library; unregistering takes
// the classes first, then the other two. RegistrationDriverTest calls RegisterModule and
// UnregisterModule in the test program, with a map set by LoadMap and a fake class steered by two
// globals. DamagedScriptTest instead changes the resources of a DLL copy, loads it and calls its
// export. Several tests also check that the thread locale is put back.
constexpr wchar_t kAppIdKey[] = L"AppID\\{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}";
constexpr wchar_t kClassKey[] = L"CLSID\\{56AF6412-BE76-4FFC-A97E-DB94A5637E87}";

bool IsTypeLibRegistered() {
  ComRef<ITypeLib> library;
  return SUCCEEDED(LoadRegTypeLib(LIBID_BrevonUILib, 1, 0, 0, library.put()));
}

// Returned for registering and unregistering alike, as the fake ignores its bool. The map entry
// holds a plain function pointer, so the tests steer the fake through globals.
HRESULT g_classResult = S_OK;
int g_classCalls = 0;
HRESULT FakeClassRegistration(bool) {
  ++g_classCalls;
  return g_classResult;
}
const CategoryMapEntry* NoCategories() { return nullptr; }

class RegistrationDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_classResult = S_OK;
    g_classCalls = 0;
    // The sequence runs as code of the test program, but the module handle given to the records is
    // the DLL's.
    dll.reset(LoadLibraryW(BuiltDllPath().c_str()));
    ASSERT_NE(dll.get(), nullptr);
  }
  void TearDown() override {
    records.reset();
    // The locale belongs to the thread, which runs later tests too; TearDown also runs after a
    // failed assertion.
    SetThreadLocale(originalLocale);
  }
  // The map outlives the records, which read it until they are gone.
  void LoadMap(std::vector<ObjectMapEntry*> slots) {
    map = std::move(slots);
    // The range is half open: {nullptr, nullptr} gives two slots, and the end is one past the
    // second.
    records.emplace(dll.get(), map.data(), map.data() + map.size());
  }
  // Sets a locale the driver must put back.
  LCID SetTestLocale() {
    // Language 7 with sublanguage 1 is 0x0407, so the locale is 1031.
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    SetThreadLocale(german);
    return german;
  }

  CUniqueModule dll;
  const LCID originalLocale = GetThreadLocale();
  ScratchRegistryRoot classesRoot;
  std::vector<ObjectMapEntry*> map;
  std::optional<ModuleRecords> records;
  ObjectMapEntry fakeClass = {&CLSID_BrevonAPOPropPage,
                              FakeClassRegistration,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              NoCategories,
                              nullptr};
};

DWORD WINAPI FailWithoutErrorCode(HMODULE, LPWSTR, DWORD) {
  // GetModuleFileNameW reports failure by returning 0 and leaves the reason in the last error.
  // Here that reason is 0, which converted directly would read as S_OK.
  SetLastError(ERROR_SUCCESS);
  return 0;
}

TEST_F(RegistrationDriverTest, ModulePathFailureWithoutErrorCodeIsAFailure) {
  LoadMap({&fakeClass});
  g_testSeams.getModuleFileName = FailWithoutErrorCode;
  const HRESULT result = RegisterModule();
  // The seam is global, so it is reset before a later test can meet the failing function.
  g_testSeams = {};
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(g_classCalls, 0);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kAppIdKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistrationDriverTest, ClassFailureKeepsTheAppIdAndSkipsTheTypeLibrary) {
  LoadMap({&fakeClass});
  g_classResult = E_ACCESSDENIED;
  const LCID locale = SetTestLocale();
  EXPECT_EQ(RegisterModule(), E_ACCESSDENIED);
  EXPECT_EQ(GetThreadLocale(), locale);
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, kAppIdKey)) << "nothing is rolled back";
  EXPECT_FALSE(IsTypeLibRegistered());
}

TEST_F(RegistrationDriverTest, MapOfNullSlotsRegistersTheAppIdAndTheTypeLibrary) {
  LoadMap({nullptr, nullptr});
  EXPECT_EQ(RegisterModule(), S_OK);
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_TRUE(IsTypeLibRegistered());
  // The class key is written by a class's own registration function, and this map has none.
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey));

  EXPECT_EQ(UnregisterModule(), S_OK);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_FALSE(IsTypeLibRegistered());
}

TEST_F(RegistrationDriverTest, UnregisterFailureStopsBeforeTheTypeLibraryAndTheAppId) {
  LoadMap({&fakeClass});
  ASSERT_EQ(RegisterModule(), S_OK);
  g_classResult = E_FAIL;
  const LCID locale = SetTestLocale();
  EXPECT_EQ(UnregisterModule(), E_FAIL);
  EXPECT_EQ(GetThreadLocale(), locale);
  EXPECT_TRUE(IsTypeLibRegistered());
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  g_classResult = S_OK;
  EXPECT_EQ(UnregisterModule(), S_OK);
  // One call from registering, one from the failed unregistering and one from the repeat, which
  // still finds the type library and the AppID to remove.
  EXPECT_EQ(g_classCalls, 3);
}

// A copy of the DLL with one registry script replaced by other bytes.
std::wstring CopyWithScript(const ScratchFolder& folder, WORD scriptId, const std::string& script) {
  const std::wstring path = folder.path() + L"\\BrevonUI.dll";
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return a
  // path.
  EXPECT_TRUE(CopyFileW(BuiltDllPath().c_str(), path.c_str(), FALSE));
  // FALSE keeps the other resources, so one script alone is damaged. The update has to come before
  // the copy is loaded, since the file of a loaded module cannot be rewritten.
  HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
  EXPECT_NE(update, nullptr);
  // An entry is replaced only if type, id and language all match; another language would add a
  // second one beside it. The size leaves out the terminating null.
  EXPECT_TRUE(UpdateResourceW(update, L"REGISTRY", MAKEINTRESOURCEW(scriptId),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                              const_cast<char*>(script.data()), static_cast<DWORD>(script.size())));
  EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
  return path;
}

HRESULT CallExport(HMODULE module, const char* name) {
  auto function = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
  // A missing export gives E_UNEXPECTED, which no test here accepts: it is not DISP_E_EXCEPTION,
  // and its facility is 0, not FACILITY_WIN32.
  return function ? function() : E_UNEXPECTED;
}

struct DamagedScriptCase {
  const char* name;
  WORD scriptId;
  const char* script;
  HRESULT expected;
  bool appIdLeft;
};

class DamagedScriptTest : public ::testing::TestWithParam<DamagedScriptCase> {
 protected:
  ScratchRegistryRoot classesRoot;
  ScratchFolder folder;
};

TEST_P(DamagedScriptTest, StopsTheSequenceThere) {
  const DamagedScriptCase& c = GetParam();
  const std::wstring path = CopyWithScript(folder, c.scriptId, c.script);
  // Local to the test, so the DLL is released before the fixture's folder goes; a loaded file
  // could not be deleted.
  const CUniqueModule copy(LoadLibraryW(path.c_str()));
  ASSERT_TRUE(copy);
  const LCID locale = GetThreadLocale();
  EXPECT_EQ(CallExport(copy.get(), "DllRegisterServer"), c.expected);
  EXPECT_EQ(GetThreadLocale(), locale);
  EXPECT_EQ(RegistryKeyExists(HKEY_CLASSES_ROOT, kAppIdKey), c.appIdLeft);
  EXPECT_FALSE(IsTypeLibRegistered());
}

// Script 101 is the AppID's and 102 the class's, so damage to 102 leaves the AppID behind. The
// first case opens two braces and closes none, the second uses a replacement that is not defined,
// and the third starts with an unknown root key.
INSTANTIATE_TEST_SUITE_P(
    Scripts, DamagedScriptTest,
    ::testing::Values(
        DamagedScriptCase{"UnclosedClassScript", 102, "HKCR\r\n{\r\n\tBrevonUI.Broken\r\n\t{\r\n",
                          DISP_E_EXCEPTION, true},
        DamagedScriptCase{"UnknownReplacement", 102, "HKCR { X = s '%NOSUCH%' }", DISP_E_EXCEPTION,
                          true},
        DamagedScriptCase{"BadAppIdScript", 101, "HKXX { }", DISP_E_EXCEPTION, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy of the DLL without any resources: no script to find.
TEST_F(DamagedScriptTest, MissingScriptsStopTheSequenceAtTheFirstStep) {
  const std::wstring path = folder.path() + L"\\BrevonUI.dll";
  ASSERT_TRUE(CopyFileW(BuiltDllPath().c_str(), path.c_str(), FALSE));
  // TRUE drops the existing resources, and as no update is added the file is written without any.
  HANDLE update = BeginUpdateResourceW(path.c_str(), TRUE);
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
  const CUniqueModule copy(LoadLibraryW(path.c_str()));
  ASSERT_TRUE(copy);
  const LCID locale = GetThreadLocale();
  const HRESULT result = CallExport(copy.get(), "DllRegisterServer");
  EXPECT_TRUE(FAILED(result));
  // The code comes from the resource lookup, for example ERROR_RESOURCE_TYPE_NOT_FOUND, 1813, as
  // 0x80070715. The test leaves the exact one open.
  EXPECT_EQ(HRESULT_FACILITY(result), FACILITY_WIN32) << std::hex << result;
  EXPECT_EQ(GetThreadLocale(), locale);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
  EXPECT_FALSE(IsTypeLibRegistered());
}

// A key of the class script that the registration may open but not write.
TEST_F(RegistrationDriverTest, UnwritableKeyFailsTheClassScriptAndStopsThere) {
  // The first entry of the linked object map, so the class's real script runs and not the fake.
  LoadMap({*g_objectMapStart});
  HKEY locked = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"BrevonUI.BrevonAPOPropPage.1", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &locked, nullptr),
            ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR readOnly = nullptr;
  PSECURITY_DESCRIPTOR allowAll = nullptr;
  // KR is read access, KA below is full access, and WD is everyone.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;KR;;;WD)", SDDL_REVISION_1, &readOnly, nullptr));
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &allowAll, nullptr));
  // Rights are checked when a key is opened, so the handle in locked keeps its full access and can
  // lift the restriction later.
  ASSERT_EQ(RegSetKeySecurity(locked, DACL_SECURITY_INFORMATION, readOnly), ERROR_SUCCESS);

  const LCID locale = SetTestLocale();
  const HRESULT result = RegisterModule();
  const LCID after = GetThreadLocale();

  RegSetKeySecurity(locked, DACL_SECURITY_INFORMATION, allowAll);  // so that the scratch goes
  RegCloseKey(locked);
  LocalFree(readOnly);
  LocalFree(allowAll);
  EXPECT_EQ(result, E_ACCESSDENIED);
  EXPECT_EQ(after, locale);
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, kAppIdKey)) << "the AppID step stays done";
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey)) << "the failed block is undone";
  EXPECT_FALSE(IsTypeLibRegistered());
}

// The engine's first heap block of a registration is the AppID list's
// replacement: a registration whose replacement cannot be stored stops there.
TEST_F(RegistrationDriverTest, ReplacementThatCannotBeStoredFailsBeforeAnythingIsWritten) {
  LoadMap({&fakeClass});
  AllocationSweep sweep(0);
  sweep.FailWhen(FailNth(AllocationPoint::EngineHeap, 1));
  const HRESULT result = sweep.Run([] { return RegisterModule(); });
  EXPECT_EQ(result, E_OUTOFMEMORY);
  EXPECT_LE(sweep.PointsOf(AllocationPoint::EngineHeap), 2)
      << "the replacement's own copies, nothing after them";
  EXPECT_EQ(g_classCalls, 0);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
}

}  // namespace
