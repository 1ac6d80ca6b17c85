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

constexpr WORD kEnglishUs = 1033;

// A resource type or name as the enumeration reports it: a number or a text.
std::wstring ResourceKey(LPCWSTR value) {
  return IS_INTRESOURCE(value) ? L"#" + std::to_wstring(reinterpret_cast<UINT_PTR>(value))
                               : std::wstring(value);
}

using ResourceLanguages = std::map<std::wstring, std::map<std::wstring, std::set<WORD>>>;

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR found) {
  (*reinterpret_cast<ResourceLanguages*>(found))[ResourceKey(type)][ResourceKey(name)].insert(
      language);
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found) {
  EnumResourceLanguagesW(module, type, name, CollectLanguage, found);
  return TRUE;
}

BOOL CALLBACK CollectType(HMODULE module, LPWSTR type, LONG_PTR found) {
  EnumResourceNamesW(module, type, CollectName, found);
  return TRUE;
}

class DllResources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_dll.get(), nullptr) << "cannot load " << ::testing::PrintToString(BuiltDllPath())
                                    << ": " << GetLastError();
  }

  // The bytes of resource (type, id) in language 1033; empty when missing.
  std::string ReadResource(LPCWSTR type, LPCWSTR id) const {
    HRSRC info = FindResourceExW(m_dll.get(), type, id, kEnglishUs);
    if (!info) return {};
    HGLOBAL handle = LoadResource(m_dll.get(), info);
    const void* bytes = handle ? LockResource(handle) : nullptr;
    if (!bytes) return {};
    return std::string(static_cast<const char*>(bytes), SizeofResource(m_dll.get(), info));
  }

  ResourceLanguages EnumerateResources() const {
    ResourceLanguages found;
    EnumResourceTypesW(m_dll.get(), CollectType, reinterpret_cast<LONG_PTR>(&found));
    return found;
  }

  CUniqueModule m_dll{LoadLibraryExW(BuiltDllPath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
};

// The bytes of a file of the source tree (as copied to the tests' data);
// empty when it cannot be read.
std::string ReadSourceFile(const std::string& relative) {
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
      EXPECT_EQ(languages, std::set<WORD>{kEnglishUs}) << "resource " << ::testing::PrintToString(type)
                                                      << " " << ::testing::PrintToString(name);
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

    EXPECT_NE(FindResourceExW(m_dll.get(), expected.type, MAKEINTRESOURCEW(expected.id), kEnglishUs),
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
    EXPECT_NE(source.rfind("HKCR\r\n", 0), std::string::npos) << "no byte-order mark before the root key";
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
  EXPECT_EQ(bytes.substr(0, 4), "MSFT");
}

TEST_F(DllResources, StringBlockHoldsOnlyTheProjectName) {
  const std::string block = ReadResource(RT_STRING, MAKEINTRESOURCEW(IDS_PROJNAME / 16 + 1));
  ASSERT_FALSE(block.empty());
  // A string block is 16 counted UTF-16 strings, for ids 96 to 111 here.
  std::vector<std::wstring> strings;
  size_t offset = 0;
  while (strings.size() < 16 && offset + 2 <= block.size()) {
    WORD length = 0;
    std::memcpy(&length, block.data() + offset, 2);
    offset += 2;
    ASSERT_LE(offset + length * 2u, block.size());
    std::wstring text(length, L'\0');
    std::memcpy(text.data(), block.data() + offset, length * 2u);
    offset += length * 2u;
    strings.push_back(text);
  }
  ASSERT_EQ(strings.size(), 16u);
  EXPECT_EQ(offset, block.size());
  for (size_t index = 0; index < strings.size(); ++index) {
    const UINT id = 96 + static_cast<UINT>(index);
    EXPECT_EQ(strings[index], id == IDS_PROJNAME ? L"BrevonUI" : L"") << "string " << id;
  }

  wchar_t text[64] = {};
  EXPECT_EQ(LoadStringW(m_dll.get(), IDS_PROJNAME, text, 64), 8);
  EXPECT_STREQ(text, L"BrevonUI");
}

// One node of a version block: key, value bytes and children.
struct VersionNode {
  std::wstring key;
  WORD type = 0;  // 1: text value
  std::string value;
  std::vector<VersionNode> children;
};

size_t AlignToFour(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Parses the node at offset of a version block; false when it is damaged.
bool ParseVersionNode(const std::string& block, size_t offset, VersionNode& node) {
  WORD header[3];
  if (offset + sizeof(header) > block.size()) return false;
  std::memcpy(header, block.data() + offset, sizeof(header));
  const size_t end = offset + header[0];
  if (header[0] < sizeof(header) || end > block.size()) return false;
  node.type = header[2];
  size_t position = offset + sizeof(header);
  for (;;) {
    if (position + 2 > end) return false;
    wchar_t character;
    std::memcpy(&character, block.data() + position, 2);
    position += 2;
    if (!character) break;
    node.key.push_back(character);
  }
  position = AlignToFour(position);
  const size_t valueSize = node.type == 1 ? header[1] * 2u : header[1];
  if (position + valueSize > end) return false;
  node.value.assign(block.data() + position, valueSize);
  position = AlignToFour(position + valueSize);
  while (position < end) {
    VersionNode child;
    if (!ParseVersionNode(block, position, child)) return false;
    WORD childLength;
    std::memcpy(&childLength, block.data() + position, 2);
    position = AlignToFour(position + childLength);
    node.children.push_back(std::move(child));
  }
  return true;
}

const VersionNode* FindChild(const VersionNode& node, const std::wstring& key) {
  for (const VersionNode& child : node.children) {
    if (child.key == key) return &child;
  }
  return nullptr;
}

// A text value without its terminating NUL.
std::wstring TextValue(const VersionNode& node) {
  std::wstring text(node.value.size() / 2, L'\0');
  std::memcpy(text.data(), node.value.data(), text.size() * 2);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

TEST_F(DllResources, VersionBlockCarriesTheReleaseValues) {
  const std::string block = ReadResource(RT_VERSION, MAKEINTRESOURCEW(1));
  VersionNode root;
  ASSERT_TRUE(ParseVersionNode(block, 0, root));
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");

  VS_FIXEDFILEINFO fixed{};
  ASSERT_EQ(root.value.size(), sizeof(fixed));
  std::memcpy(&fixed, root.value.data(), sizeof(fixed));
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

  const VersionNode* strings = FindChild(root, L"StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children[0];
  EXPECT_EQ(table.key, L"040904e4");
  const std::pair<const wchar_t*, const wchar_t*> expectedStrings[] = {
      {L"FileDescription", L"Brevon APO Property Page dll"},
      {L"FileVersion", L"1.1.0.2"},
      {L"ProductVersion", L"1.1.0.2"},
  };
  for (const auto& [key, text] : expectedStrings) {
    const VersionNode* value = FindChild(table, key);
    ASSERT_NE(value, nullptr) << ::testing::PrintToString(std::wstring(key));
    EXPECT_EQ(TextValue(*value), text);
  }

  const VersionNode* variables = FindChild(root, L"VarFileInfo");
  ASSERT_NE(variables, nullptr);
  const VersionNode* translation = FindChild(*variables, L"Translation");
  ASSERT_NE(translation, nullptr);
  const std::string languageAndCodePage("\x09\x04\xE4\x04", 4);  // 0x0409, 1252
  EXPECT_EQ(translation->value, languageAndCodePage);
}

TEST_F(DllResources, ManifestAsksForTheInvokersRightsOnly) {
  const std::string manifest = ReadResource(RT_MANIFEST, MAKEINTRESOURCEW(2));
  EXPECT_EQ(manifest, ReadSourceFile("resources/BrevonUI.manifest"));
  EXPECT_EQ(manifest.rfind("<?xml", 0), 0u);
  EXPECT_NE(manifest.find("manifestVersion='1.0'"), std::string::npos);
  EXPECT_NE(manifest.find("<trustInfo"), std::string::npos);
  EXPECT_NE(manifest.find("<requestedExecutionLevel level='asInvoker' uiAccess='false' />"),
            std::string::npos);
  EXPECT_EQ(manifest.find("dependency"), std::string::npos);
}

}  // namespace
