#include "InfSource.h"

#include <cwctype>

#include "Regscript.h"
#include "base/ResultMacros.h"

namespace {

bool IsBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

// The line without its comment (from a ';' outside quotes) and without the
// blanks around it.
std::wstring StripComment(const std::wstring& line) {
  bool isQuoted = false;
  size_t end = line.size();
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == L'"') isQuoted = !isQuoted;
    if (line[at] == L';' && !isQuoted) {
      end = at;
      break;
    }
  }
  size_t first = 0;
  while (first < end && IsBlank(line[first])) ++first;
  while (end > first && IsBlank(line[end - 1])) --end;
  return line.substr(first, end - first);
}

}  // namespace

std::wstring LowerInfName(const std::wstring& name) {
  std::wstring lower = name;
  for (wchar_t& unit : lower) unit = static_cast<wchar_t>(std::towlower(unit));
  return lower;
}

HRESULT CInfSource::Read(const std::wstring& path) {
  std::string bytes;
  RETURN_IF_FAILED(ReadScriptFile(path, bytes));
  Decode(bytes);
  IndexEntries();
  return S_OK;
}

// setupapi reads UTF-16 LE after its mark, and any other bytes in the ANSI
// code page, where the same bytes mean other characters on other machines.
void CInfSource::Decode(const std::string& bytes) {
  std::wstring text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    m_encoding = InfEncoding::Utf16WithMark;
    for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
      text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[at]) |
                                   static_cast<unsigned char>(bytes[at + 1]) << 8);
    }
  } else {
    unsigned line = 1;
    for (unsigned char unit : bytes) {
      if (unit >= 0x80 && m_encoding == InfEncoding::Ascii) {
        m_encoding = InfEncoding::Other;
        m_encodingLine = line;
      }
      if (unit == '\n') ++line;
      text += static_cast<wchar_t>(unit);
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
      m_encodingProblem = L"it is UTF-16 big-endian";
      m_encodingLine = 1;
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      m_encodingProblem = L"it is UTF-8 with a byte-order mark";
      m_encodingLine = 1;
    } else if (m_encoding == InfEncoding::Other) {
      m_encodingProblem = L"a byte above 0x7F in text without a UTF-16 byte-order mark";
    }
  }
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(L'\n', start);
    std::wstring line =
        text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (end == std::wstring::npos) {
      if (!line.empty()) m_lines.push_back(line);
      break;
    }
    m_lines.push_back(line);
    start = end + 1;
  }
}

// Entries are the lines that hold anything but a comment; a line ending in a
// backslash goes on on the next, and the entry stands where it starts.
void CInfSource::IndexEntries() {
  SectionLines* current = nullptr;
  bool isContinued = false;
  for (size_t index = 0; index < m_lines.size(); ++index) {
    const unsigned number = static_cast<unsigned>(index + 1);
    const std::wstring text = StripComment(m_lines[index]);
    const bool wasContinued = isContinued;
    isContinued = !text.empty() && text.back() == L'\\';
    if (wasContinued || text.empty()) continue;
    if (text[0] == L'[') {
      const size_t close = text.find(L']');
      const std::wstring name =
          text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
      const std::wstring key = LowerInfName(name);
      if (!m_sections.count(key)) {
        m_sectionOrder.push_back(name);
        m_sections[key].heading = number;
      }
      current = &m_sections[key];
      isContinued = false;
    } else if (current) {
      current->entries.push_back(number);
    }
  }
}

unsigned CInfSource::HeadingLine(const std::wstring& section) const {
  const auto found = m_sections.find(LowerInfName(section));
  return found == m_sections.end() ? 0 : found->second.heading;
}

unsigned CInfSource::EntryLine(const std::wstring& section, DWORD index) const {
  const auto found = m_sections.find(LowerInfName(section));
  if (found == m_sections.end()) return 0;
  const std::vector<unsigned>& entries = found->second.entries;
  return index < entries.size() ? entries[index] : found->second.heading;
}
