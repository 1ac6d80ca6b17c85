#pragma once
// An INF file's text as it lies on disk: how it is encoded, its physical
// lines, and on which line each entry of each section stands. setupapi reads
// the entries themselves; this says where they are, for the findings.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

enum class InfEncoding { Ascii, Utf16WithMark, Other };

class CInfSource {
 public:
  // Reads the file's bytes. The HRESULT of the failing file call.
  HRESULT Read(const std::wstring& path);

  InfEncoding encoding() const { return m_encoding; }
  // Where the encoding is not ASCII or UTF-16 LE with its mark: what was found
  // and on which line (1 when it is the whole file).
  const std::wstring& encodingProblem() const { return m_encodingProblem; }
  unsigned encodingLine() const { return m_encodingLine; }

  // Physical lines without their line ends, the first being line 1.
  const std::vector<std::wstring>& lines() const { return m_lines; }

  // The sections in the order they first appear, as written.
  const std::vector<std::wstring>& sections() const { return m_sectionOrder; }

  // The line of the index-th entry of a section (setupapi's INFCONTEXT.Line:
  // entries of sections of the same name counted on, in file order); the
  // section's heading when there is no such entry, 0 when there is no such
  // section.
  unsigned EntryLine(const std::wstring& section, DWORD index) const;
  unsigned HeadingLine(const std::wstring& section) const;

 private:
  void Decode(const std::string& bytes);
  void IndexEntries();

  InfEncoding m_encoding = InfEncoding::Ascii;
  std::wstring m_encodingProblem;
  unsigned m_encodingLine = 0;
  std::vector<std::wstring> m_lines;
  std::vector<std::wstring> m_sectionOrder;
  struct SectionLines {
    unsigned heading = 0;
    std::vector<unsigned> entries;
  };
  std::map<std::wstring, SectionLines> m_sections;  // by lower-case name
};

// The name in lower case, as INF names compare.
std::wstring LowerInfName(const std::wstring& name);
