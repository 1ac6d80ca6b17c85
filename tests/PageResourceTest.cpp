// Dialog template 200 in the built DLL, read field by field as the dialog
// manager reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "support/TestPaths.h"

namespace {
// Reads a DLGTEMPLATEEX block in order.
class TemplateReader {
 public:
  // Keeps the pointer without copying, so the resource block must outlive the reader.
  TemplateReader(const BYTE* data, DWORD size) : m_data(data), m_size(size) {}
  // Answers 0 past the end and leaves the offset where it was; overran() tells that apart from a
  // real zero.
  WORD Word() {
    WORD value = 0;
    Read(&value, sizeof(value));
    return value;
  }
  DWORD Dword() {
    DWORD value = 0;
    Read(&value, sizeof(value));
    return value;
  }
  // A string, or "#N" for an ordinal.
  std::wstring SizeOrOrdinal() {
    const WORD first = Word();
    // The word 0xFFFF announces an ordinal in the next word: 0xFFFF, 0x0080 reads as "#128". A
    // first word of 0 is an empty string.
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring text;
    // Also ends on a truncated block, because Word answers 0 once the data runs out.
    for (WORD c = first; c != 0; c = Word()) text.push_back(static_cast<wchar_t>(c));
    return text;
  }
  // Rounds up to a multiple of four from the start of the block: 45 becomes 48, and 48 stays.
  void AlignToDword() { m_offset = (m_offset + 3) & ~static_cast<DWORD>(3); }
  // Aligning after the last control can step past a size that is not a multiple of four, so a
  // greater offset counts as the end too.
  bool AtEnd() const { return m_offset >= m_size; }
  bool overran() const { return m_overran; }

 private:
  void Read(void* out, DWORD count) {
    if (m_offset + count > m_size) {
      m_overran = true;
      return;
    }
    memcpy(out, m_data + m_offset, count);
    m_offset += count;
  }
  const BYTE* m_data;
  DWORD m_size;
  DWORD m_offset = 0;
  bool m_overran = false;
};

struct ExpectedControl {
  const wchar_t* className;
  DWORD id;
  short x, y, cx, cy;
  DWORD style;
};

// Answers TRUE to keep the enumeration going, so a second language would show up as an extra
// entry.
BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
  reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
  return TRUE;
}

TEST(PageResource, DialogTemplate200IsLaidOutForThePage) {
  const CUniqueModule owner(LoadLibraryExW(
      BuiltDllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(owner) << GetLastError();
  const HMODULE dll = owner.get();
  std::vector<WORD> languages;
  EnumResourceLanguagesW(dll, RT_DIALOG, MAKEINTRESOURCEW(200), CountLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, std::vector<WORD>{1033});
  HRSRC resource = FindResourceExW(dll, RT_DIALOG, MAKEINTRESOURCEW(200), 1033);
  ASSERT_NE(resource, nullptr);
  const auto data = static_cast<const BYTE*>(LockResource(LoadResource(dll, resource)));
  TemplateReader reader(data, SizeofResource(dll, resource));

  EXPECT_EQ(reader.Word(), 1);       // version
  EXPECT_EQ(reader.Word(), 0xFFFF);  // signature
  EXPECT_EQ(reader.Dword(), 0u);     // help id
  EXPECT_EQ(reader.Dword(), 0u);     // extended style
  EXPECT_EQ(reader.Dword(), 0x50C800C8u);
  EXPECT_EQ(reader.Word(), 2);  // controls
  EXPECT_EQ(reader.Word(), 0);
  EXPECT_EQ(reader.Word(), 0);
  EXPECT_EQ(reader.Word(), 160);
  EXPECT_EQ(reader.Word(), 150);
  EXPECT_EQ(reader.SizeOrOrdinal(), L"");  // no menu
  EXPECT_EQ(reader.SizeOrOrdinal(), L"");  // default class
  EXPECT_EQ(reader.SizeOrOrdinal(), L"Brevon Effects");
  EXPECT_EQ(reader.Word(), 12);   // points
  EXPECT_EQ(reader.Word(), 400);  // weight
  const WORD italicAndCharset = reader.Word();
  EXPECT_EQ(LOBYTE(italicAndCharset), 0);
  EXPECT_EQ(HIBYTE(italicAndCharset), 1);
  EXPECT_EQ(reader.SizeOrOrdinal(), L"MS Shell Dlg");

  const ExpectedControl controls[] = {
      {L"#130", 202, 25, 24, 125, 8, 0x50020000},
      {L"#128", 201, 52, 48, 60, 24, 0x50030001},
  };
  for (const ExpectedControl& control : controls) {
    reader.AlignToDword();
    EXPECT_EQ(reader.Dword(), 0u);  // help id
    EXPECT_EQ(reader.Dword(), 0u);  // extended style
    EXPECT_EQ(reader.Dword(), control.style) << control.id;
    EXPECT_EQ(static_cast<short>(reader.Word()), control.x);
    EXPECT_EQ(static_cast<short>(reader.Word()), control.y);
    EXPECT_EQ(static_cast<short>(reader.Word()), control.cx);
    EXPECT_EQ(static_cast<short>(reader.Word()), control.cy);
    EXPECT_EQ(reader.Dword(), control.id);
    EXPECT_EQ(reader.SizeOrOrdinal(), control.className);
    EXPECT_EQ(reader.SizeOrOrdinal(), L"") << "controls start empty";
    EXPECT_EQ(reader.Word(), 0) << "no creation data";
  }
  reader.AlignToDword();
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.overran());
}
}  // namespace
