#include "InputFeatures.h"

#include <cwchar>

#include "registrar/RegObject.h"
#include "registrar/ReplacementMap.h"
#include "registrar/ScriptBuffer.h"
#include "registrar/ScriptParser.h"

namespace {

constexpr size_t kMaxFeatureTokens = 2000;

// 0, 1, 2-3, 4-7, ...
uint64_t Bucket(size_t count) {
  uint64_t bucket = 0;
  while (count > 0) {
    ++bucket;
    count >>= 1;
  }
  return bucket;
}

// The part a token plays, for the token-sequence features.
uint64_t ClassifyToken(const wchar_t* token) {
  const size_t length = std::wcslen(token);
  if (length == 0) return 1;
  if (token[0] == L'{') return token[1] == L'\0' ? 2 : 3;
  if (token[0] == L'}') return 4;
  if (token[0] == L'=') return 5;
  if (lstrcmpiW(token, L"ForceRemove") == 0) return 6;
  if (lstrcmpiW(token, L"NoRemove") == 0) return 7;
  if (lstrcmpiW(token, L"Delete") == 0) return 8;
  if (lstrcmpiW(token, L"Val") == 0) return 9;
  switch (ValueKindFromLetter(token)) {
    case ValueKind::String:
      return 10;
    case ValueKind::StringList:
      return 11;
    case ValueKind::Number:
      return 12;
    case ValueKind::Bytes:
      return 13;
    case ValueKind::None:
      break;
  }
  if (RootKeyFromName(token)) return 14;
  if (length >= 4000) return 15;
  if (length > 255) return 16;
  if (std::wcschr(token, L'\\')) return 17;
  return 18;
}

}  // namespace

uint64_t HashFeature(const char* tag, uint64_t a, uint64_t b, uint64_t c) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char* p = tag; *p; ++p)
    hash = (hash ^ static_cast<unsigned char>(*p)) * 0x100000001B3ull;
  for (uint64_t part : {a, b, c}) hash = (hash ^ part) * 0x100000001B3ull;
  return hash;
}

void AddTokenFeatures(const CRegObject& registrar, const std::wstring& script,
                      std::vector<uint64_t>& features) {
  CScriptBuffer expanded;
  const HRESULT expansion = ExpandScriptInto(registrar.Replacements(), script.c_str(), expanded);
  if (FAILED(expansion)) {
    features.push_back(HashFeature("expansion", static_cast<uint32_t>(expansion)));
    return;
  }
  CScriptParser parser(expanded.Text(), nullptr);
  static TokenBuffer token;
  uint64_t previous[2] = {0, 0};
  for (size_t count = 0; count < kMaxFeatureTokens; ++count) {
    const uint64_t kind = SUCCEEDED(parser.ReadToken(token)) ? ClassifyToken(token) : 0;
    features.push_back(HashFeature("tokens", previous[0], previous[1], kind));
    if (kind == 0) break;
    previous[0] = previous[1];
    previous[1] = kind;
  }
}

void AddTreeFeatures(const std::string& tree, std::vector<uint64_t>& features) {
  size_t keys = 0;
  size_t depth = 0;
  uint64_t valueKinds = 0;
  size_t lineStart = 0;
  while (lineStart < tree.size()) {
    size_t lineEnd = tree.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = tree.size();
    const std::string line = tree.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty() || line[0] == '[') continue;
    const size_t bar = line.find('|');
    if (bar == std::string::npos) {
      ++keys;
      size_t levels = 1;
      for (char c : line) levels += c == '\\' ? 1 : 0;
      if (levels > depth) depth = levels;
      continue;
    }
    static const char* const kinds[] = {"=S:", "=D:", "=B:", "=M:", "=T"};
    for (size_t i = 0; i < 5; ++i) {
      if (line.find(kinds[i], bar) != std::string::npos) valueKinds |= 1u << i;
    }
  }
  features.push_back(HashFeature("keys", Bucket(keys)));
  features.push_back(HashFeature("depth", Bucket(depth)));
  features.push_back(HashFeature("values", valueKinds));
}
