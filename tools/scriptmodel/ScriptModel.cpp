#include "tools/scriptmodel/ScriptModel.h"

#include <oleauto.h>

#include <algorithm>

// The model keeps its own tables and limits, written from the language's
// rules: it shares nothing with the engine, so that a wrong row in either
// shows as a disagreement.
namespace {

// Scripts nest at most this many blocks, the root's own included.
constexpr int kDeepestBlock = 512;
// The longest token, in UTF-16 units.
constexpr size_t kLongestToken = 4094;
// The longest replacement name.
constexpr size_t kLongestReplacementName = 31;

struct RootName {
  const wchar_t* name;
  HKEY root;
};
const RootName kRootNames[] = {
    {L"HKCR", HKEY_CLASSES_ROOT},
    {L"HKCU", HKEY_CURRENT_USER},
    {L"HKLM", HKEY_LOCAL_MACHINE},
    {L"HKU", HKEY_USERS},
    {L"HKPD", HKEY_PERFORMANCE_DATA},
    {L"HKDD", HKEY_DYN_DATA},
    {L"HKCC", HKEY_CURRENT_CONFIG},
    {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKEY_USERS", HKEY_USERS},
    {L"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {L"HKEY_DYN_DATA", HKEY_DYN_DATA},
    {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

bool IsWord(const std::wstring& token, const wchar_t* word) {
  return lstrcmpiW(token.c_str(), word) == 0;
}

bool IsBlank(wchar_t unit) {
  return unit == L'\t' || unit == L'\n' || unit == L'\r' || unit == L' ';
}

bool HasBackslash(const std::wstring& name) {
  for (const wchar_t* c = name.c_str(); *c; c = CharNextW(c)) {
    if (*c == L'\\') return true;
  }
  return false;
}

size_t CountCharacters(const std::wstring& text) {
  size_t count = 0;
  for (const wchar_t* c = text.c_str(); *c; c = CharNextW(c)) ++count;
  return count;
}

unsigned HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<unsigned>(c - L'0');
  if (c >= L'a' && c <= L'f') return static_cast<unsigned>(c - L'a' + 10);
  if (c >= L'A' && c <= L'F') return static_cast<unsigned>(c - L'A' + 10);
  return 0;
}

// Every %NAME% replaced by its value, every %% by one percent sign.
HRESULT Expand(const std::wstring& script, const std::vector<ModelReplacement>& replacements,
               std::wstring& expanded) {
  const wchar_t* at = script.c_str();
  while (*at) {
    if (*at != L'%') {
      expanded += *at;  // the first unit of the character
      at = CharNextW(at);
      continue;
    }
    at = CharNextW(at);
    if (*at == L'%') {
      expanded += L'%';
      at = CharNextW(at);
      continue;
    }
    const wchar_t* end = at;
    while (*end && *end != L'%') end = CharNextW(end);
    if (!*end) return DISP_E_EXCEPTION;
    const std::wstring name(at, end);
    if (name.size() > kLongestReplacementName) return E_FAIL;
    const ModelReplacement* found = nullptr;
    for (const ModelReplacement& replacement : replacements) {
      if (IsWord(name, replacement.name.c_str())) {
        found = &replacement;
        break;
      }
    }
    if (!found) return DISP_E_EXCEPTION;
    expanded += found->value;
    at = CharNextW(end);
  }
  return S_OK;
}

// Tokens of expanded text: blank-separated runs, or quoted with apostrophes
// doubled inside.
class CTokens {
 public:
  explicit CTokens(const wchar_t* text) : m_at(text) {}

  void SkipBlanks() {
    while (IsBlank(*m_at)) ++m_at;
  }
  bool IsAtEnd() const { return *m_at == L'\0'; }

  // False when no token can be read: nothing but blanks left, a token too
  // long, a quote not closed.
  bool Read(std::wstring& token) {
    token.clear();
    SkipBlanks();
    if (!*m_at) return false;
    if (*m_at == L'\'') {
      m_at = CharNextW(m_at);
      while (*m_at) {
        if (*m_at == L'\'') {
          if (*CharNextW(m_at) != L'\'') break;
          m_at = CharNextW(m_at);
        }
        if (!Take(token)) return false;
      }
      if (!*m_at) return false;
      m_at = CharNextW(m_at);
      return true;
    }
    while (*m_at && !IsBlank(*m_at)) {
      if (!Take(token)) return false;
    }
    return true;
  }

 private:
  bool Take(std::wstring& token) {
    const wchar_t* next = CharNextW(m_at);
    const size_t units = static_cast<size_t>(next - m_at);
    if (token.size() + units > kLongestToken) return false;
    token.append(m_at, units);
    m_at = next;
    return true;
  }

  const wchar_t* m_at;
};

// The parse of one script in register mode: every rule checked in the order
// the text is read, the first broken one decides.
class CParser {
 public:
  explicit CParser(const wchar_t* text) : m_tokens(text) {}

  // S_OK, or the refusal.
  HRESULT ParseScript(std::vector<ScriptModel::Block>& blocks) {
    if (m_tokens.IsAtEnd()) return S_OK;
    for (;;) {
      if (!m_tokens.Read(m_token)) return DISP_E_EXCEPTION;
      const HKEY root = FindRoot(m_token);
      if (!root) return DISP_E_EXCEPTION;
      if (!m_tokens.Read(m_token) || m_token[0] != L'{') return DISP_E_EXCEPTION;
      blocks.push_back({root, {}});
      const HRESULT parsed = ParseBody(blocks.back().entries, 1);
      if (FAILED(parsed)) {
        blocks.pop_back();
        return parsed;
      }
      m_tokens.SkipBlanks();
      if (m_tokens.IsAtEnd()) return S_OK;
    }
  }

 private:
  static HKEY FindRoot(const std::wstring& token) {
    for (const RootName& root : kRootNames) {
      if (IsWord(token, root.name)) return root.root;
    }
    return nullptr;
  }

  bool IsOpeningBrace() const { return m_token == L"{"; }
  bool Next() { return m_tokens.Read(m_token); }

  // Entries up to the closing brace; level is the nesting of this block.
  HRESULT ParseBody(std::vector<ScriptModel::Entry>& entries, int level) {
    if (!Next()) return DISP_E_EXCEPTION;
    while (m_token[0] != L'}') {
      entries.emplace_back();
      const HRESULT parsed = ParseEntry(entries.back(), level);
      if (FAILED(parsed)) return parsed;
    }
    return S_OK;
  }

  // A name behind ForceRemove, Delete or NoRemove; a closing brace there is
  // no name.
  HRESULT NextName() {
    if (!Next() || m_token[0] == L'}') return DISP_E_EXCEPTION;
    return S_OK;
  }

  // Reads from the current token to the one after the entry.
  HRESULT ParseEntry(ScriptModel::Entry& entry, int level) {
    using Kind = ScriptModel::Entry::Kind;
    const bool isDelete = IsWord(m_token, L"Delete");
    if (isDelete || IsWord(m_token, L"ForceRemove")) {
      entry.kind = isDelete ? Kind::Delete : Kind::Key;
      entry.isForceRemove = !isDelete;
      if (FAILED(NextName())) return DISP_E_EXCEPTION;
    }
    if (IsWord(m_token, L"NoRemove")) {
      entry.isNoRemove = true;
      if (FAILED(NextName())) return DISP_E_EXCEPTION;
    }
    if (IsWord(m_token, L"Val")) {
      if (isDelete) return DISP_E_EXCEPTION;
      entry.kind = Kind::Value;
      entry.isForceRemove = false;
      return ParseValueEntry(entry);
    }
    // A key entry names one key below its parent: not a path, not the parent.
    entry.name = m_token;
    if (HasBackslash(entry.name) || entry.name.empty()) return DISP_E_EXCEPTION;
    if (!Next()) return DISP_E_EXCEPTION;
    if (isDelete) {
      // The value clause of a Delete is read over, not looked at.
      if (m_token[0] == L'=' && FAILED(SkipValue())) return DISP_E_EXCEPTION;
      return IsOpeningBrace() ? DISP_E_EXCEPTION : S_OK;
    }
    if (m_token[0] == L'=') {
      entry.hasValue = true;
      const HRESULT parsed = ParseValue(entry.value);
      if (FAILED(parsed)) return parsed;
    }
    if (!IsOpeningBrace()) return S_OK;
    if (level == kDeepestBlock) return DISP_E_EXCEPTION;
    entry.hasBlock = true;
    const HRESULT parsed = ParseBody(entry.block, level + 1);
    if (FAILED(parsed)) return parsed;
    return Next() ? S_OK : DISP_E_EXCEPTION;
  }

  HRESULT ParseValueEntry(ScriptModel::Entry& entry) {
    if (!Next()) return DISP_E_EXCEPTION;
    entry.name = m_token;
    entry.value.name = m_token;
    if (!Next() || m_token[0] != L'=') return DISP_E_EXCEPTION;
    entry.hasValue = true;
    const HRESULT parsed = ParseValue(entry.value);
    if (FAILED(parsed)) return parsed;
    // A value has no block.
    return IsOpeningBrace() ? DISP_E_EXCEPTION : S_OK;
  }

  // From the equals sign to the token after the value text, nothing checked.
  HRESULT SkipValue() {
    std::wstring text;
    if (!Next()) return DISP_E_EXCEPTION;
    m_tokens.SkipBlanks();
    if (!m_tokens.Read(text) || !Next()) return DISP_E_EXCEPTION;
    return S_OK;
  }

  // From the equals sign to the token after the value text.
  HRESULT ParseValue(ModelValue& value) {
    if (!Next()) return DISP_E_EXCEPTION;
    const std::wstring letter = m_token;
    std::wstring text;
    m_tokens.SkipBlanks();
    if (IsWord(letter, L"S")) {
      if (!m_tokens.Read(text)) return DISP_E_EXCEPTION;
      MakeString(text, value);
    } else if (IsWord(letter, L"M")) {
      if (!m_tokens.Read(text)) return DISP_E_EXCEPTION;
      MakeStringList(text, value);
    } else if (IsWord(letter, L"D")) {
      if (!m_tokens.Read(text)) return DISP_E_EXCEPTION;
      ULONG number = 0;
      const HRESULT converted = VarUI4FromStr(&text[0], 0, 0, &number);
      if (FAILED(converted)) return converted;
      value.type = REG_DWORD;
      for (int shift = 0; shift < 32; shift += 8) {
        value.data.push_back(static_cast<BYTE>(number >> shift));
      }
    } else if (IsWord(letter, L"B")) {
      if (!m_tokens.Read(text)) return DISP_E_EXCEPTION;
      if (CountCharacters(text) % 2 != 0) return E_FAIL;
      MakeBytes(text, value);
    } else {
      return DISP_E_EXCEPTION;
    }
    return Next() ? S_OK : DISP_E_EXCEPTION;
  }

  static void AppendUnits(const std::wstring& units, std::vector<BYTE>& data) {
    for (wchar_t unit : units) {
      data.push_back(static_cast<BYTE>(unit & 0xFF));
      data.push_back(static_cast<BYTE>(unit >> 8));
    }
  }

  static void MakeString(const std::wstring& text, ModelValue& value) {
    value.type = REG_SZ;
    AppendUnits(text + L'\0', value.data);
  }

  // Pieces cut at each backslash-zero; the stored list ends at its first
  // empty string.
  static void MakeStringList(const std::wstring& text, ModelValue& value) {
    std::vector<std::wstring> pieces(1);
    for (const wchar_t* c = text.c_str(); *c;) {
      const wchar_t* next = CharNextW(c);
      if (*c == L'\\' && *next == L'0') {
        pieces.emplace_back();
        c = CharNextW(next);
      } else {
        pieces.back() += *c;
        ++c;
      }
    }
    value.type = REG_MULTI_SZ;
    std::wstring stored;
    for (const std::wstring& piece : pieces) {
      if (piece.empty()) break;
      stored += piece + L'\0';
    }
    AppendUnits(stored + L'\0', value.data);
  }

  static void MakeBytes(const std::wstring& text, ModelValue& value) {
    value.type = REG_BINARY;
    size_t index = 0;
    for (const wchar_t* c = text.c_str(); *c; c = CharNextW(c), ++index) {
      if (index % 2 == 0) {
        value.data.push_back(static_cast<BYTE>(HexDigit(*c) << 4));
      } else {
        value.data.back() = static_cast<BYTE>(value.data.back() | HexDigit(*c));
      }
    }
  }

  CTokens m_tokens;
  std::wstring m_token;
};

}  // namespace

ScriptModel::ScriptModel(const std::wstring& script,
                         const std::vector<ModelReplacement>& replacements) {
  std::wstring expanded;
  m_refusal = Expand(script, replacements, expanded);
  if (SUCCEEDED(m_refusal)) m_refusal = CParser(expanded.c_str()).ParseScript(m_blocks);
  if (FAILED(m_refusal)) m_verdict = Verdict::Refused;
}

std::vector<HKEY> ScriptModel::NamedRoots() const {
  std::vector<HKEY> roots;
  for (const Block& block : m_blocks) {
    if (std::find(roots.begin(), roots.end(), block.root) == roots.end()) {
      roots.push_back(block.root);
    }
  }
  return roots;
}
