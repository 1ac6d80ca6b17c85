#include "RegText.h"

#include <cstdio>

#include "registrar/ScriptParser.h"
#include "tools/common/RootKeys.h"

namespace {

// .reg syntax: a quoted string with backslashes and quotes escaped.
std::wstring RegQuote(const std::wstring& text) {
  std::wstring quoted = L"\"";
  for (wchar_t unit : text) {
    if (unit == L'\\' || unit == L'"') quoted += L'\\';
    quoted += unit;
  }
  return quoted + L"\"";
}

// A value's data in .reg syntax: a quoted string only for string data that
// reads back as the same bytes, else its bytes with the type in hexadecimal,
// as the registry editor reads hex(N).
std::wstring RegValueText(const RegistryValue& value) {
  switch (value.type) {
    case REG_SZ:
      if (StringDataFault(value.data).empty() && !HasLineBreak(StringOf(value.data)))
        return RegQuote(StringOf(value.data));
      break;
    case REG_DWORD:
      if (value.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, value.data.data(), sizeof(number));
        wchar_t text[16];
        swprintf(text, 16, L"dword:%08x", number);
        return text;
      }
      break;
    case REG_BINARY:
      return L"hex:" + HexBytes(value.data, L",");
    default:
      break;
  }
  wchar_t type[16];
  swprintf(type, 16, L"hex(%x):", value.type);
  return type + HexBytes(value.data, L",");
}

class CRegWriter {
 public:
  explicit CRegWriter(std::vector<std::wstring>& refusals) : m_refusals(refusals) {}

  // A name with a line break would end the .reg line inside it.
  void AppendKeys(const std::wstring& path, const RegistryNode& node, const std::wstring& prefix,
                  std::wstring& out) {
    if (HasLineBreak(path))
      m_refusals.push_back(Visible(path) +
                           L": the key's path holds a line break, which ends a .reg line");
    out += prefix + L"[" + path + L"]\n";
    for (const RegistryValue& value : node.values) {
      if (HasLineBreak(value.name)) {
        m_refusals.push_back(WhereText(path, L"", &value) +
                             L": the value's name holds a line break, which ends a .reg line");
      }
      // Their bytes go as hex(N), but the import ends strings and lists as it ends them.
      if (value.type == REG_MULTI_SZ && !ListDataFault(value.data).empty()) {
        m_refusals.push_back(WhereText(path, L"", &value) + L": a REG_MULTI_SZ: " +
                             ListDataFault(value.data));
      }
      if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) &&
          !StringEndFault(value.data).empty()) {
        m_refusals.push_back(WhereText(path, L"", &value) +
                             (value.type == REG_SZ ? L": a REG_SZ: " : L": a REG_EXPAND_SZ: ") +
                             StringEndFault(value.data));
      }
      out += prefix + (value.name.empty() ? std::wstring(L"@") : RegQuote(value.name)) + L"=" +
             RegValueText(value) + L"\n";
    }
    out += prefix.empty() ? L"\n" : prefix + L"\n";
    for (const RegistryNode& child : node.children)
      AppendKeys(path + L"\\" + child.name, child, prefix, out);
  }

 private:
  std::vector<std::wstring>& m_refusals;
};

}  // namespace

CaptureText FormatRegText(const RegistryCapture& capture) {
  CaptureText result;
  CRegWriter writer(result.refusals);
  std::wstring& out = result.text;
  out = L"Windows Registry Editor Version 5.00\n\n; " + capture.dllName +
        L"'s registration, captured from its DllRegisterServer by regscript capture.\n\n";
  for (const CapturedRoot& root : capture.roots) {
    const std::wstring rootPath = LongNameOf(RootKeyFromName(root.name.c_str()));
    if (!root.written.values.empty()) {
      RegistryNode top;
      top.values = root.written.values;
      writer.AppendKeys(rootPath, top, L"", out);
    }
    for (const RegistryNode& child : OrderedTopKeys(root.name, root.written)) {
      writer.AppendKeys(rootPath + L"\\" + child.name, child, L"", out);
    }
  }
  if (!capture.outside.empty()) {
    out += OutsideHeading();
    const std::wstring classes = LongNameOf(HKEY_CLASSES_ROOT);
    for (const OutsideWrite& write : capture.outside) {
      out += L";   " + classes + L"\\" + write.path + L": " + write.fate + L"\n";
      writer.AppendKeys(classes + L"\\" + write.path, write.tree, L";     ", out);
    }
  }
  return result;
}

std::string EncodeRegText(const std::wstring& text) { return EncodeUtf16Text(text); }
