// The module type-library helpers: where the library is loaded from, the help
// directory rule, the path limits, and registration against a scratch classes
// root (the platform's type-library registration follows the redirection).
#include <gtest/gtest.h>
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <string>

#include "base/ComRef.h"
#include "base/UniqueHandle.h"
#include "com/Guids.h"
#include "dll/TypeLibRegistration.h"
#include "support/BstrText.h"
#include "support/ScratchFolder.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {

constexpr wchar_t kLibraryKey[] = L"TypeLib\\{FF5597D0-2685-487B-9783-E5E69F87F0C0}";
constexpr wchar_t kLibraryPathKey[] =
    L"TypeLib\\{FF5597D0-2685-487B-9783-E5E69F87F0C0}\\1.0\\0\\win64";
constexpr wchar_t kInterfaceKey[] = L"Interface\\{BD156199-F3B2-46E3-B3EE-00E7A1220C2A}";

// A library made by the test, with a help file, so that the help directory
// reaches RegisterTypeLib. {6F1C2B7E-35D4-4B8A-9E61-0C7A52D3F4A9}
constexpr GUID kHelpLibraryId = {
    0x6F1C2B7E, 0x35D4, 0x4B8A, {0x9E, 0x61, 0x0C, 0x7A, 0x52, 0xD3, 0xF4, 0xA9}};
constexpr wchar_t kHelpLibraryPathKey[] =
    L"TypeLib\\{6F1C2B7E-35D4-4B8A-9E61-0C7A52D3F4A9}\\1.0\\0\\win64";
constexpr wchar_t kHelpLibraryHelpDirKey[] =
    L"TypeLib\\{6F1C2B7E-35D4-4B8A-9E61-0C7A52D3F4A9}\\1.0\\HELPDIR";
constexpr wchar_t kHelpLibraryKey[] = L"TypeLib\\{6F1C2B7E-35D4-4B8A-9E61-0C7A52D3F4A9}";

std::wstring ModuleFileName(HMODULE module) {
  wchar_t path[MAX_PATH * 2];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 2);
  return std::wstring(path, length);
}

// Maps a DLL into the process without running its code. A file name without
// extension gets a trailing dot, so that the loader does not append ".dll".
HMODULE MapModule(const std::wstring& path) {
  const size_t name = path.find_last_of(L'\\') + 1;
  const bool hasExtension = path.find(L'.', name) != std::wstring::npos;
  return LoadLibraryExW((hasExtension ? path : path + L".").c_str(), nullptr,
                        DONT_RESOLVE_DLL_REFERENCES);
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// The built DLL's type library image.
std::string ReadBuiltTypeLibrary() {
  CUniqueModule dll(LoadLibraryExW(BuiltDllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  HRSRC info = dll.get() ? FindResourceW(dll.get(), MAKEINTRESOURCEW(1), L"TYPELIB") : nullptr;
  HGLOBAL handle = info ? LoadResource(dll.get(), info) : nullptr;
  const void* bytes = handle ? LockResource(handle) : nullptr;
  if (!bytes) return {};
  return std::string(static_cast<const char*>(bytes), SizeofResource(dll.get(), info));
}

// Copies the built DLL to path without its resources, so without a type
// library. (Wine's UpdateResourceW reports success for the removal of a single
// resource but keeps it, so all of them go.)
bool CopyDllWithoutTypeLibrary(const std::wstring& path) {
  if (!CopyFileW(BuiltDllPath().c_str(), path.c_str(), FALSE)) return false;
  HANDLE update = BeginUpdateResourceW(path.c_str(), TRUE);
  return update && EndUpdateResourceW(update, FALSE) != FALSE;
}

// Writes a type library of its own id that names helpFile.
bool WriteLibraryWithHelpFile(const std::wstring& path, const wchar_t* helpFile) {
  ComRef<ICreateTypeLib2> library;
  return SUCCEEDED(CreateTypeLib2(SYS_WIN64, path.c_str(), library.put())) &&
         SUCCEEDED(library->SetGuid(kHelpLibraryId)) &&
         SUCCEEDED(library->SetName(const_cast<LPOLESTR>(L"HelpLib"))) &&
         SUCCEEDED(library->SetVersion(1, 0)) &&
         SUCCEEDED(library->SetHelpFileName(const_cast<LPOLESTR>(helpFile))) &&
         SUCCEEDED(library->SaveAllChanges());
}

GUID LibraryId(ITypeLib* library) {
  TLIBATTR* attributes = nullptr;
  if (FAILED(library->GetLibAttr(&attributes))) return GUID_NULL;
  const GUID id = attributes->guid;
  library->ReleaseTLibAttr(attributes);
  return id;
}

// Builds, under a scratch folder, the files of a module whose own type library
// is missing, so that the ".tlb" rule is taken.
class TypeLibFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_typeLibrary = ReadBuiltTypeLibrary();
    ASSERT_FALSE(m_typeLibrary.empty());
    m_strippedDll = m_folder.path() + L"\\stripped.dll";
    ASSERT_TRUE(CopyDllWithoutTypeLibrary(m_strippedDll));
    ComRef<ITypeLib> library;
    ASSERT_TRUE(FAILED(LoadTypeLib(m_strippedDll.c_str(), library.put())));
  }

  // Places the stripped DLL at folder\file (relative) and returns its full path.
  std::wstring PlaceStrippedDll(const std::wstring& folder, const std::wstring& file) {
    const std::wstring path = m_folder.MakeFolder(folder) + L"\\" + file;
    EXPECT_TRUE(CopyFileW(m_strippedDll.c_str(), path.c_str(), FALSE)) << GetLastError();
    return path;
  }

  ScratchFolder m_folder;
  std::string m_typeLibrary;
  std::wstring m_strippedDll;
};

TEST(TypeLibHelpDirectory, CutsAfterTheLastSeparator) {
  struct Case {
    std::wstring helpFile;
    std::wstring directory;
  };
  const std::wstring longFolder = L"C:\\" + std::wstring(150, L'a') + L"\\";
  const std::wstring deepFolder = L"C:\\" + std::wstring(260, L'b') + L"\\";
  const Case cases[] = {
      {L"C:\\docs\\lib.chm", L"C:\\docs\\"},
      {L"X:lib.chm", L"X:"},
      {L"lib.chm", L""},
      {L"", L""},
      {L"C:/docs/lib.chm", L"C:/docs/"},
      {L"\\\\server\\share\\lib.chm", L"\\\\server\\share\\"},
      {L"C:\\docs.1\\sub/lib", L"C:\\docs.1\\sub/"},
      {L"C:\\docs\\", L"C:\\docs\\"},
      // Only MAX_PATH - 1 characters are looked at: a long file name in a
      // short folder still gives its folder, a folder past the limit a parent.
      {longFolder + std::wstring(200, L'c') + L".chm", longFolder},
      {deepFolder + std::wstring(20, L'd') + L"\\lib.chm", L"C:\\"},
  };
  for (const Case& test : cases) {
    wchar_t directory[MAX_PATH];
    wmemset(directory, L'#', MAX_PATH);
    CopyHelpDirectory(test.helpFile.c_str(), static_cast<UINT>(test.helpFile.size()), directory);
    EXPECT_EQ(std::wstring(directory), test.directory) << ::testing::PrintToString(test.helpFile);
  }

  // The length counts, not a terminating NUL: a counted string may go on.
  wchar_t directory[MAX_PATH];
  CopyHelpDirectory(L"C:\\docs\\lib.chm", 3, directory);
  EXPECT_STREQ(directory, L"C:\\");
}

TEST_F(TypeLibFiles, LoadsFromTheModuleItselfFirst) {
  // A ".tlb" beside the module holding another library is not looked at.
  const std::wstring dll = m_folder.MakeFolder(L"intact") + L"\\mod.dll";
  ASSERT_TRUE(CopyFileW(BuiltDllPath().c_str(), dll.c_str(), FALSE));
  ASSERT_TRUE(WriteLibraryWithHelpFile(m_folder.path() + L"\\intact\\mod.tlb", L"lib.chm"));
  CUniqueModule module(MapModule(dll));
  ASSERT_NE(module.get(), nullptr) << GetLastError();

  CBstr path;
  ComRef<ITypeLib> library;
  ASSERT_EQ(LoadModuleTypeLib(module.get(), path.put(), library.put()), S_OK);
  EXPECT_EQ(std::wstring(BstrText(path)), ModuleFileName(module.get()));
  EXPECT_EQ(LibraryId(library.get()), LIBID_BrevonUILib);
}

TEST_F(TypeLibFiles, FallsBackToTheTlbBesideTheModule) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* file;
    const wchar_t* typeLibrary;  // relative to the scratch folder
  };
  const Case cases[] = {
      {L"build.1", L"mod.dll", L"build.1\\mod.tlb"},  // the folder's dot does not count
      {L"lib", L"mod", L"lib\\mod.tlb"},              // no extension: ".tlb" appended
      {L"build.1", L"mod", L"build.1\\mod.tlb"},
      {L"lib", L"mod.x.dll", L"lib\\mod.x.tlb"},  // the last dot wins
      {L"a.b\\c.d", L"mod.dll", L"a.b\\c.d\\mod.tlb"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(test.folder) + L"\\" + test.file));
    const std::wstring dll = PlaceStrippedDll(test.folder, test.file);
    const std::wstring typeLibrary = m_folder.path() + L"\\" + test.typeLibrary;
    ASSERT_TRUE(WriteFileBytes(typeLibrary, m_typeLibrary));
    CUniqueModule module(MapModule(dll));
    ASSERT_NE(module.get(), nullptr) << GetLastError();
    ASSERT_EQ(ModuleFileName(module.get()), dll);

    CBstr path;
    ComRef<ITypeLib> library;
    ASSERT_EQ(LoadModuleTypeLib(module.get(), path.put(), library.put()), S_OK);
    EXPECT_EQ(std::wstring(BstrText(path)), typeLibrary);
    EXPECT_EQ(LibraryId(library.get()), LIBID_BrevonUILib);
    DeleteFileW(typeLibrary.c_str());
  }
}

TEST_F(TypeLibFiles, ReportsTheTlbFailureWhenNeitherFileLoads) {
  const std::wstring dll = PlaceStrippedDll(L"none", L"mod.dll");
  CUniqueModule module(MapModule(dll));
  ASSERT_NE(module.get(), nullptr) << GetLastError();

  ComRef<ITypeLib> direct;
  const HRESULT tlbFailure =
      LoadTypeLib((m_folder.path() + L"\\none\\mod.tlb").c_str(), direct.put());
  ASSERT_TRUE(FAILED(tlbFailure));

  BSTR path = reinterpret_cast<BSTR>(1);
  ITypeLib* library = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(LoadModuleTypeLib(module.get(), &path, &library), tlbFailure);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(library, nullptr);
}

TEST(LoadModuleTypeLib, RejectsBadArguments) {
  CUniqueModule module(LoadLibraryW(BuiltDllPath().c_str()));
  ASSERT_NE(module.get(), nullptr);
  BSTR path = reinterpret_cast<BSTR>(1);
  ITypeLib* library = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(LoadModuleTypeLib(module.get(), nullptr, &library), E_POINTER);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(LoadModuleTypeLib(module.get(), &path, nullptr), E_POINTER);
  EXPECT_EQ(path, nullptr);

  // A handle that names no module: the file name's own error.
  path = reinterpret_cast<BSTR>(1);
  library = reinterpret_cast<ITypeLib*>(1);
  const HINSTANCE notAModule = reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0x10000));
  EXPECT_EQ(LoadModuleTypeLib(notAModule, &path, &library),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(library, nullptr);
}

TEST_F(TypeLibFiles, KeepsWithinTheModulePathBuffer) {
  // Folders nested under the scratch folder up to a given total path length.
  const std::wstring base = m_folder.path();
  std::wstring relative;
  while (base.size() + relative.size() < 200) relative += std::wstring(40, L'f') + L"\\";
  relative.pop_back();
  const std::wstring folder = m_folder.MakeFolder(relative);

  struct Case {
    size_t pathLength;  // of the module file, no extension unless given
    const wchar_t* extension;
    HRESULT expected;
  };
  const Case cases[] = {
      {270, L"", HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
      {260, L"", HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},  // fills the buffer
      {259, L"", E_FAIL},                                         // ".tlb" would start at index 259
      {256, L"", E_FAIL},    // ... at index 256: one character short
      {255, L"", S_OK},      // ... at index 255: the NUL lands on the last one
      {259, L".dll", S_OK},  // replacing ".dll" needs no more room
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.pathLength) + " " +
                 ::testing::PrintToString(std::wstring(test.extension)));
    const std::wstring extension = test.extension;
    const size_t nameLength = test.pathLength - folder.size() - 1 - extension.size();
    const std::wstring dll = folder + L"\\" + std::wstring(nameLength, L'm') + extension;
    ASSERT_EQ(dll.size(), test.pathLength);
    ASSERT_TRUE(CopyFileW(m_strippedDll.c_str(), dll.c_str(), FALSE)) << GetLastError();
    const std::wstring typeLibrary = dll.substr(0, dll.size() - extension.size()) + L".tlb";
    ASSERT_TRUE(WriteFileBytes(typeLibrary, m_typeLibrary));
    CUniqueModule module(MapModule(dll));
    ASSERT_NE(module.get(), nullptr) << GetLastError();

    BSTR path = reinterpret_cast<BSTR>(1);
    ITypeLib* library = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(LoadModuleTypeLib(module.get(), &path, &library), test.expected);
    if (SUCCEEDED(test.expected)) {
      EXPECT_EQ(std::wstring(path ? path : L""), typeLibrary);
      EXPECT_NE(library, nullptr);
      SysFreeString(path);
      if (library) library->Release();
    } else {
      EXPECT_EQ(path, nullptr);
      EXPECT_EQ(library, nullptr);
    }
    DeleteFileW(typeLibrary.c_str());
  }
}

// Registration goes to a scratch classes root: the platform's type-library
// registration follows RegOverridePredefKey (checked by these tests).
class ModuleTypeLibRegistration : public TypeLibFiles {
 protected:
  void ExpectRegisteredPath(const wchar_t* key, const std::wstring& expected) {
    std::wstring value;
    ASSERT_TRUE(ReadRegistryString(m_root.key(), key, nullptr, value)) << "no " << key;
    EXPECT_EQ(value, expected);
  }

  ScratchRegistryRoot m_root;
};

TEST_F(ModuleTypeLibRegistration, RegistersAndRemovesTheLibrary) {
  CUniqueModule module(LoadLibraryW(BuiltDllPath().c_str()));
  ASSERT_NE(module.get(), nullptr);

  ASSERT_EQ(RegisterModuleTypeLib(module.get()), S_OK);
  const std::wstring dllPath = ModuleFileName(module.get());
  ExpectRegisteredPath(kLibraryPathKey, dllPath);
  // The library names no help file, so no help directory is passed, and the
  // platform records the library's own folder instead.
  ExpectRegisteredPath(L"TypeLib\\{FF5597D0-2685-487B-9783-E5E69F87F0C0}\\1.0\\HELPDIR",
                       dllPath.substr(0, dllPath.find_last_of(L'\\')));
  std::wstring libraryOfInterface;
  EXPECT_TRUE(ReadRegistryString(m_root.key(), std::wstring(kInterfaceKey) + L"\\TypeLib", nullptr,
                                 libraryOfInterface));
  EXPECT_EQ(libraryOfInterface, L"{FF5597D0-2685-487B-9783-E5E69F87F0C0}");
  ComRef<ITypeLib> registered;
  EXPECT_EQ(LoadRegTypeLib(LIBID_BrevonUILib, 1, 0, LOCALE_NEUTRAL, registered.put()), S_OK);
  registered.reset();

  ASSERT_EQ(UnregisterModuleTypeLib(module.get()), S_OK);
  EXPECT_FALSE(RegistryKeyExists(m_root.key(), kLibraryKey));
  EXPECT_FALSE(RegistryKeyExists(m_root.key(), kInterfaceKey));
  EXPECT_TRUE(FAILED(LoadRegTypeLib(LIBID_BrevonUILib, 1, 0, LOCALE_NEUTRAL, registered.put())));
}

TEST_F(ModuleTypeLibRegistration, RegistersTheTlbPathOnFallback) {
  const std::wstring dll = PlaceStrippedDll(L"build.1", L"mod.dll");
  const std::wstring typeLibrary = m_folder.path() + L"\\build.1\\mod.tlb";
  ASSERT_TRUE(WriteFileBytes(typeLibrary, m_typeLibrary));
  CUniqueModule module(MapModule(dll));
  ASSERT_NE(module.get(), nullptr);

  ASSERT_EQ(RegisterModuleTypeLib(module.get()), S_OK);
  ExpectRegisteredPath(kLibraryPathKey, typeLibrary);
  ASSERT_EQ(UnregisterModuleTypeLib(module.get()), S_OK);
  EXPECT_FALSE(RegistryKeyExists(m_root.key(), kLibraryKey));
}

TEST_F(ModuleTypeLibRegistration, PassesTheHelpFilesDirectory) {
  // Unregistration goes by the identity the library reports about itself.
  struct Case {
    const wchar_t* helpFile;
    const wchar_t* helpDirectory;
  };
  const Case cases[] = {{L"C:\\docs\\lib.chm", L"C:\\docs\\"}, {L"lib.chm", L""}};
  const std::wstring dll = PlaceStrippedDll(L"help", L"mod.dll");
  const std::wstring typeLibrary = m_folder.path() + L"\\help\\mod.tlb";
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(test.helpFile)));
    ASSERT_TRUE(WriteLibraryWithHelpFile(typeLibrary, test.helpFile));
    CUniqueModule module(MapModule(dll));
    ASSERT_NE(module.get(), nullptr);

    ASSERT_EQ(RegisterModuleTypeLib(module.get()), S_OK);
    ExpectRegisteredPath(kHelpLibraryPathKey, typeLibrary);
    ExpectRegisteredPath(kHelpLibraryHelpDirKey, test.helpDirectory);
    ASSERT_EQ(UnregisterModuleTypeLib(module.get()), S_OK);
    EXPECT_FALSE(RegistryKeyExists(m_root.key(), kHelpLibraryKey));
  }
}

TEST_F(ModuleTypeLibRegistration, UnregisterReportsTheLoadFailureAndRemovesNothing) {
  CUniqueModule registeredModule(LoadLibraryW(BuiltDllPath().c_str()));
  ASSERT_EQ(RegisterModuleTypeLib(registeredModule.get()), S_OK);

  const std::wstring dll = PlaceStrippedDll(L"none", L"mod.dll");
  CUniqueModule module(MapModule(dll));
  ASSERT_NE(module.get(), nullptr);
  CBstr path;
  ComRef<ITypeLib> library;
  const HRESULT loadFailure = LoadModuleTypeLib(module.get(), path.put(), library.put());
  ASSERT_TRUE(FAILED(loadFailure));

  EXPECT_EQ(UnregisterModuleTypeLib(module.get()), loadFailure);
  EXPECT_EQ(RegisterModuleTypeLib(module.get()), loadFailure);
  ExpectRegisteredPath(kLibraryPathKey, ModuleFileName(registeredModule.get()));

  EXPECT_EQ(UnregisterModuleTypeLib(registeredModule.get()), S_OK);
}

}  // namespace
