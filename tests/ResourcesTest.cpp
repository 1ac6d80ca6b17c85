// Reads the built DLL's resources back, as the loader and the registrar see them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "resources/resource.h"
#include "support/TestPaths.h"

namespace {

// Loads the built DLL as data and compares its resources with the expected ids, the release values
// and the script and manifest files of the source tree. The fixture holds the module for one test
// and offers two views of it: the bytes of a single resource, and a map from type to name to
// languages, filled by three nested enumeration callbacks. String and version blocks come back as
// raw bytes, so small parsers here take them apart and check each length against the data before
// copying.
constexpr WORD kEnglishUs = 1033;

// A resource type or name as the enumeration reports it: a number or a text.
std::wstring ResourceKey(LPCWSTR value) {
  // A numbered type or name arrives as a small integer in the pointer itself, so it must be
  // recognised before anything reads it as text. Type 16 becomes "#16", while a named type such as
  // REGISTRY keeps its text.
  return IS_INTRESOURCE(value) ? L"#" + std::to_wstring(reinterpret_cast<UINT_PTR>(value))
                               : std::wstring(value);
}

using ResourceLanguages = std::map<std::wstring, std::map<std::wstring, std::set<WORD>>>;

// The innermost callback and the only one that writes. The last parameter carries the address of
// the map, handed down unchanged from the enumeration of types; the index operators create the
// entry for a type or name when it is first seen.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR found) {
  (*reinterpret_cast<ResourceLanguages*>(found))[ResourceKey(type)][ResourceKey(name)].insert(
      language);
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found) {
  EnumResourceLanguagesW(module, type, name, CollectLanguage, found);
  // TRUE asks Windows to go on with the next name; FALSE would end the enumeration and leave the
  // map incomplete.
  return TRUE;
}

BOOL CALLBACK CollectType(HMODULE module, LPWSTR type, LONG_PTR found) {
  EnumResourceNamesW(module, type, CollectName, found);
  return TRUE;
}

class DllResources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_dll.get(), nullptr)
        << "cannot load " << ::testing::PrintToString(BuiltDllPath()) << ": " << GetLastError();
  }

  // The bytes of resource (type, id) in language 1033; empty when missing.
  std::string ReadResource(LPCWSTR type, LPCWSTR id) const {
    HRSRC info = FindResourceExW(m_dll.get(), type, id, kEnglishUs);
    if (!info) return {};
    HGLOBAL handle = LoadResource(m_dll.get(), info);
    const void* bytes = handle ? LockResource(handle) : nullptr;
    if (!bytes) return {};
    // The bytes lie in the mapped module and have no terminator, so they are copied with their
    // explicit size. Zero bytes inside a resource are kept.
    return std::string(static_cast<const char*>(bytes), SizeofResource(m_dll.get(), info));
  }

  ResourceLanguages EnumerateResources() const {
    ResourceLanguages found;
    // The enumeration finishes before the call returns, so passing the address of a local map is
    // enough.
    EnumResourceTypesW(m_dll.get(), CollectType, reinterpret_cast<LONG_PTR>(&found));
    return found;
  }

  CUniqueModule m_dll{LoadLibraryExW(BuiltDllPath().c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
};

// The bytes of a file of the source tree (as copied to the tests' data);
// empty when it cannot be read.
std::string ReadSourceFile(const std::string& relative) {
  // Binary mode matters: text mode on Windows would turn CR LF into LF and hide the very line ends
  // that the script test checks.
  std::ifstream file(TestDataPath(relative).c_str(), std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST_F(DllResources, EveryResourceIsEnglishUsOnly) {
  const ResourceLanguages found = EnumerateResources();
  ASSERT_FALSE(found.empty());
  for (const auto& [type, names] : found) {
    for (const auto& [name, languages] : names) {
      EXPECT_EQ(languages, std::set<WORD>{kEnglishUs})
          << "resource " << ::testing::PrintToString(type) << " " << ::testing::PrintToString(name);
    }
  }
}

TEST_F(DllResources, HasEachResourceWithItsTypeAndId) {
  struct Expected {
    const wchar_t* typeKey;  // as enumerated: "#n" for a numbered type
    LPCWSTR type;
    WORD id;
  };
  const Expected table[] = {
      {L"REGISTRY", L"REGISTRY", IDR_BREVONUI},
      {L"REGISTRY", L"REGISTRY", IDR_BREVONAPOPROPPAGE},
      {L"TYPELIB", L"TYPELIB", 1},
      {L"#6", RT_STRING, IDS_PROJNAME / 16 + 1},
      {L"#16", RT_VERSION, 1},
      {L"#24", RT_MANIFEST, 2},
  };
  const ResourceLanguages found = EnumerateResources();
  for (const Expected& expected : table) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(expected.typeKey)) + " " +
                 std::to_string(expected.id));
    // Named types are stored as text, not as a number.
    ASSERT_EQ(found.count(expected.typeKey), 1u);
    EXPECT_EQ(found.at(expected.typeKey).count(L"#" + std::to_wstring(expected.id)), 1u);

    EXPECT_NE(
        FindResourceExW(m_dll.get(), expected.type, MAKEINTRESOURCEW(expected.id), kEnglishUs),
        nullptr);
  }
  // The two registry scripts are the only scripts, the type library the only library.
  EXPECT_EQ(found.at(L"REGISTRY").size(), 2u);
  EXPECT_EQ(found.at(L"TYPELIB").size(), 1u);
}

// The DLL carries the source tree's scripts byte for byte, and they are 8-bit
// text as the engine reads it: no byte-order mark, no NUL, CR LF after every
// line including the last.
TEST_F(DllResources, RegistryScriptsAreTheSourceTreesScripts) {
  struct Script {
    WORD id;
    const char* file;
  };
  const Script scripts[] = {{IDR_BREVONUI, "resources/BrevonUI.rgs"},
                            {IDR_BREVONAPOPROPPAGE, "resources/BrevonAPOPropPage.rgs"}};
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.file);
    const std::string source = ReadSourceFile(script.file);
    ASSERT_FALSE(source.empty()) << "cannot read the source tree's script";
    EXPECT_EQ(ReadResource(L"REGISTRY", MAKEINTRESOURCEW(script.id)), source);
    EXPECT_NE(source.rfind("HKCR\r\n", 0), std::string::npos)
        << "no byte-order mark before the root key";
    EXPECT_EQ(source.find('\0'), std::string::npos);
    for (size_t at = source.find('\n'); at != std::string::npos; at = source.find('\n', at + 1)) {
      EXPECT_TRUE(at > 0 && source[at - 1] == '\r') << "a bare line feed at byte " << at;
    }
    EXPECT_EQ(source.substr(source.size() - 2), "\r\n");
  }
}

TEST_F(DllResources, TypeLibraryIsAnMsftImage) {
  const std::string bytes = ReadResource(L"TYPELIB", MAKEINTRESOURCEW(1));
  ASSERT_GE(bytes.size(), 4u);
  // Only the four-byte signature is compared; the rest of the library is not parsed here.
  EXPECT_EQ(bytes.substr(0, 4), "MSFT");
}

TEST_F(DllResources, StringBlockHoldsOnlyTheProjectName) {
  const std::string block = ReadResource(RT_STRING, MAKEINTRESOURCEW(IDS_PROJNAME / 16 + 1));
  ASSERT_FALSE(block.empty());
  // A string block is 16 counted UTF-16 strings, for ids 96 to 111 here.
  std::vector<std::wstring> strings;
  size_t offset = 0;
  // Each string is a 16-bit count followed by that many units, with no NUL; an unused id has the
  // count 0. The loop stops after 16 strings or when no full count is left, so a truncated block
  // shows up as too few strings.
  while (strings.size() < 16 && offset + 2 <= block.size()) {
    WORD length = 0;
    std::memcpy(&length, block.data() + offset, 2);
    offset += 2;
    // Checked before the copy, so that a damaged count cannot read past the block.
    ASSERT_LE(offset + length * 2u, block.size());
    std::wstring text(length, L'\0');
    std::memcpy(text.data(), block.data() + offset, length * 2u);
    offset += length * 2u;
    strings.push_back(text);
  }
  ASSERT_EQ(strings.size(), 16u);
  // Nothing may follow the last string. Sixteen counts take 32 bytes and the eight units of the
  // name 16, which makes 48 in all.
  EXPECT_EQ(offset, block.size());
  for (size_t index = 0; index < strings.size(); ++index) {
    const UINT id = 96 + static_cast<UINT>(index);
    EXPECT_EQ(strings[index], id == IDS_PROJNAME ? L"BrevonUI" : L"") << "string " << id;
  }

  wchar_t text[64] = {};
  // LoadStringW returns the number of characters without the NUL, 8 for this name. It also
  // confirms that Windows reads the block as the loop above did.
  EXPECT_EQ(LoadStringW(m_dll.get(), IDS_PROJNAME, text, 64), 8);
  EXPECT_STREQ(text, L"BrevonUI");
}

// The DLL's version block as GetFileVersionInfoW reads it, queried with
// VerQueryValueW.
class VersionBlock {
 public:
  explicit VersionBlock(const std::wstring& path) {
    DWORD ignored = 0;
    m_block.resize(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    if (m_block.empty() ||
        !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(m_block.size()), m_block.data())) {
      m_block.clear();
    }
  }

  bool IsRead() const { return !m_block.empty(); }

  // The bytes of the value at path ("\\" is the fixed part); false when there is none.
  bool Query(const wchar_t* path, std::string& value) {
    void* bytes = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_block.data(), path, &bytes, &length) || !bytes) return false;
    value.assign(static_cast<const char*>(bytes), length);
    return true;
  }

  // A text value (the block keeps each one NUL-terminated); empty when there is none.
  std::wstring Text(const wchar_t* path) {
    void* text = nullptr;
    UINT units = 0;
    if (!VerQueryValueW(m_block.data(), path, &text, &units) || !text) return std::wstring();
    return std::wstring(static_cast<const wchar_t*>(text));
  }

 private:
  std::vector<char> m_block;
};

TEST_F(DllResources, VersionBlockCarriesTheReleaseValues) {
  VersionBlock block(BuiltDllPath());
  ASSERT_TRUE(block.IsRead());

  std::string fixedBytes;
  ASSERT_TRUE(block.Query(L"\\", fixedBytes));
  VS_FIXEDFILEINFO fixed{};
  ASSERT_EQ(fixedBytes.size(), sizeof(fixed));
  std::memcpy(&fixed, fixedBytes.data(), sizeof(fixed));
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010001u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00000002u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010001u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00000002u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed.dwFileSubtype, 0u);

  // One translation, US English in code page 1252, and its string table.
  std::string translations;
  ASSERT_TRUE(block.Query(L"\\VarFileInfo\\Translation", translations));
  EXPECT_EQ(translations, std::string("\x09\x04\xE4\x04", 4));
  const std::pair<const wchar_t*, const wchar_t*> expectedStrings[] = {
      {L"FileDescription", L"Brevon APO Property Page dll"},
      {L"FileVersion", L"1.1.0.2"},
      {L"ProductVersion", L"1.1.0.2"},
  };
  for (const auto& [key, text] : expectedStrings) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + key;
    EXPECT_EQ(block.Text(path.c_str()), text) << ::testing::PrintToString(std::wstring(key));
  }
}

TEST_F(DllResources, ManifestAsksForTheInvokersRightsOnly) {
  const std::string manifest = ReadResource(RT_MANIFEST, MAKEINTRESOURCEW(2));
  EXPECT_EQ(manifest, ReadSourceFile("resources/BrevonUI.manifest"));
  // Also catches the case in which both the resource and the source file were missing and compared
  // equal as empty strings.
  EXPECT_EQ(manifest.rfind("<?xml", 0), 0u);
  EXPECT_NE(manifest.find("manifestVersion='1.0'"), std::string::npos);
  EXPECT_NE(manifest.find("<trustInfo"), std::string::npos);
  // An exact text match: other quotes or spacing would fail even if the XML meant the same.
  EXPECT_NE(manifest.find("<requestedExecutionLevel level='asInvoker' uiAccess='false' />"),
            std::string::npos);
  // The manifest names no side-by-side assemblies. The search covers the whole text, so even a
  // comment with this word would fail.
  EXPECT_EQ(manifest.find("dependency"), std::string::npos);
}

}  // namespace
