#include "CaptureText.h"

#include <cstdio>

namespace {

// FLG_ADDREG_* of the INF syntax.
constexpr DWORD kAddRegBinary = 0x00000001;
constexpr DWORD kAddRegKeyOnly = 0x00000010;
constexpr DWORD kAddRegMultiString = 0x00010000;
constexpr DWORD kAddRegExpandString = 0x00020000;
constexpr DWORD kAddRegDword = 0x00010001;
constexpr DWORD kAddRegNone = 0x00020001;

struct RootNames {
  const wchar_t* shortName;
  const wchar_t* infRoot;  // null: an INF line cannot name it
  const wchar_t* regRoot;
};

const RootNames kRootNames[] = {
    {L"HKCR", L"HKCR", L"HKEY_CLASSES_ROOT"},      {L"HKCU", L"HKCU", L"HKEY_CURRENT_USER"},
    {L"HKLM", L"HKLM", L"HKEY_LOCAL_MACHINE"},     {L"HKU", L"HKU", L"HKEY_USERS"},
    {L"HKCC", nullptr, L"HKEY_CURRENT_CONFIG"},    {L"HKPD", nullptr, L"HKEY_PERFORMANCE_DATA"},
    {L"HKDD", nullptr, L"HKEY_DYN_DATA"},
};

const RootNames& NamesOf(const std::wstring& shortName) {
  for (const RootNames& names : kRootNames) {
    if (shortName == names.shortName) return names;
  }
  return kRootNames[0];
}

std::wstring BaseName(const std::wstring& file) {
  const size_t dot = file.find_last_of(L'.');
  return dot == std::wstring::npos ? file : file.substr(0, dot);
}

std::wstring Folder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The text of string data, up to its first NUL.
std::wstring StringOf(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
}

std::vector<std::wstring> StringsOf(const std::vector<BYTE>& data) {
  std::wstring all(data.size() / sizeof(wchar_t), L'\0');
  if (!all.empty()) memcpy(&all[0], data.data(), all.size() * sizeof(wchar_t));
  std::vector<std::wstring> strings;
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find(L'\0', start);
    const std::wstring one = all.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (one.empty()) break;
    strings.push_back(one);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return strings;
}

std::wstring HexBytes(const std::vector<BYTE>& data, const wchar_t* separator) {
  std::wstring text;
  for (size_t index = 0; index < data.size(); ++index) {
    wchar_t pair[4];
    swprintf(pair, 4, L"%02x", data[index]);
    if (index) text += separator;
    text += pair;
  }
  return text;
}

// A quoted INF string: quotes doubled, percent signs doubled, and the DLL's
// path and folder as the driver store's DIRID 13.
class CInfQuoter {
 public:
  explicit CInfQuoter(const RegistryCapture& capture) : m_file(capture.dllName) {
    for (const std::wstring& path : capture.dllPaths) {
      m_paths.push_back(path);
      m_folders.push_back(Folder(path));
    }
  }

  std::wstring Quote(const std::wstring& text, bool isPathReplaced) const {
    std::wstring quoted = L"\"";
    for (size_t at = 0; at < text.size();) {
      size_t length = 0;
      if (isPathReplaced && (length = MatchAt(text, at, m_paths, false)) != 0) {
        quoted += L"%13%\\" + m_file;
      } else if (isPathReplaced && (length = MatchAt(text, at, m_folders, true)) != 0) {
        quoted += L"%13%";
      } else {
        length = 1;
        const wchar_t unit = text[at];
        quoted += unit;
        if (unit == L'"' || unit == L'%') quoted += unit;
      }
      at += length;
    }
    return quoted + L"\"";
  }

 private:
  // The length of the candidate found at text[at], 0 when none; a folder
  // counts only where a path or the text ends.
  static size_t MatchAt(const std::wstring& text, size_t at, const std::vector<std::wstring>& candidates,
                        bool isFolder) {
    for (const std::wstring& candidate : candidates) {
      if (candidate.empty() || at + candidate.size() > text.size()) continue;
      if (!IsSameName(text.substr(at, candidate.size()), candidate)) continue;
      const size_t end = at + candidate.size();
      if (isFolder && end < text.size() && text[end] != L'\\') continue;
      return candidate.size();
    }
    return 0;
  }

  std::wstring m_file;
  std::vector<std::wstring> m_paths;
  std::vector<std::wstring> m_folders;
};

// "flags,value" of one AddReg line.
std::wstring InfValueFields(const RegistryValue& value, const CInfQuoter& quoter) {
  wchar_t flags[16];
  auto withFlags = [&](DWORD flag, const std::wstring& rest) {
    swprintf(flags, 16, L"0x%08X", flag);
    return std::wstring(flags) + (rest.empty() ? L"" : L"," + rest);
  };
  switch (value.type) {
    case REG_SZ:
      return withFlags(0, quoter.Quote(StringOf(value.data), true));
    case REG_EXPAND_SZ:
      return withFlags(kAddRegExpandString, quoter.Quote(StringOf(value.data), true));
    case REG_MULTI_SZ: {
      std::wstring strings;
      for (const std::wstring& one : StringsOf(value.data)) {
        strings += (strings.empty() ? L"" : L",") + quoter.Quote(one, true);
      }
      return withFlags(kAddRegMultiString, strings);
    }
    case REG_DWORD:
      if (value.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, value.data.data(), sizeof(number));
        return withFlags(kAddRegDword, std::to_wstring(number));
      }
      break;
    case REG_BINARY:
      return withFlags(kAddRegBinary, HexBytes(value.data, L","));
    case REG_NONE:
      return withFlags(kAddRegNone, HexBytes(value.data, L","));
    default:
      break;
  }
  // Any other type: its bytes, with the type in the flags' high word.
  return withFlags((value.type << 16) | kAddRegBinary, HexBytes(value.data, L","));
}

std::wstring Join(const std::wstring& path, const std::wstring& name) {
  return path.empty() ? name : path + L"\\" + name;
}

void AppendAddReg(const std::wstring& root, const std::wstring& path, const RegistryNode& node,
                  const CInfQuoter& quoter, const std::wstring& prefix, std::wstring& out) {
  const std::wstring key = quoter.Quote(path, false);
  for (const RegistryValue& value : node.values) {
    const std::wstring name = value.name.empty() ? L"" : quoter.Quote(value.name, false);
    out += prefix + root + L"," + key + L"," + name + L"," + InfValueFields(value, quoter) + L"\n";
  }
  if (node.values.empty() && node.children.empty() && !path.empty()) {
    wchar_t flags[16];
    swprintf(flags, 16, L"0x%08X", kAddRegKeyOnly);
    out += prefix + root + L"," + key + L",," + flags + L"\n";
  }
  for (const RegistryNode& child : node.children) {
    AppendAddReg(root, Join(path, child.name), child, quoter, prefix, out);
  }
}

void AppendDelReg(const std::wstring& root, const std::wstring& path, const RegistryNode& removed,
                  const CInfQuoter& quoter, std::wstring& out) {
  if (!removed.stays && !path.empty()) {
    out += root + L"," + quoter.Quote(path, false) + L"\n";
    return;
  }
  for (const RegistryValue& value : removed.values) {
    out += root + L"," + quoter.Quote(path, false) + L"," + quoter.Quote(value.name, false) + L"\n";
  }
  for (const RegistryNode& child : removed.children) AppendDelReg(root, Join(path, child.name), child, quoter, out);
}

// The keys of the classes root grouped: classes, ProgIDs and AppIDs first,
// then the type libraries, then the interfaces; other roots keep their order.
std::vector<RegistryNode> OrderedTopKeys(const std::wstring& rootName, const RegistryNode& root) {
  if (rootName != L"HKCR") return root.children;
  std::vector<RegistryNode> ordered;
  for (const wchar_t* group : {L"", L"TypeLib", L"Interface"}) {
    for (const RegistryNode& child : root.children) {
      const bool isTypeLib = IsSameName(child.name, L"TypeLib");
      const bool isInterface = IsSameName(child.name, L"Interface");
      const bool isOther = !isTypeLib && !isInterface;
      if ((*group == 0 && isOther) || (*group && IsSameName(child.name, group))) ordered.push_back(child);
    }
  }
  return ordered;
}

std::wstring OutsideHeading() {
  return L"; Written outside the redirected root keys, in the registry itself, and not in\n"
         L"; the lines above (the platform's type library registration writes the 32-bit\n"
         L"; view's keys there):\n";
}

// .reg syntax: a quoted string with backslashes and quotes escaped.
std::wstring RegQuote(const std::wstring& text) {
  std::wstring quoted = L"\"";
  for (wchar_t unit : text) {
    if (unit == L'\\' || unit == L'"') quoted += L'\\';
    quoted += unit;
  }
  return quoted + L"\"";
}

std::wstring RegValueText(const RegistryValue& value) {
  switch (value.type) {
    case REG_SZ:
      return RegQuote(StringOf(value.data));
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
  return L"hex(" + std::to_wstring(value.type) + L"):" + HexBytes(value.data, L",");
}

void AppendRegKeys(const std::wstring& path, const RegistryNode& node, const std::wstring& prefix, std::wstring& out) {
  out += prefix + L"[" + path + L"]\n";
  for (const RegistryValue& value : node.values) {
    out += prefix + (value.name.empty() ? std::wstring(L"@") : RegQuote(value.name)) + L"=" + RegValueText(value) +
           L"\n";
  }
  out += prefix.empty() ? L"\n" : prefix + L"\n";
  for (const RegistryNode& child : node.children) AppendRegKeys(path + L"\\" + child.name, child, prefix, out);
}

}  // namespace

std::wstring FormatInfText(const RegistryCapture& capture) {
  const CInfQuoter quoter(capture);
  const std::wstring name = BaseName(capture.dllName);
  std::wstring out = L"; " + capture.dllName +
                     L"'s registration, captured from its DllRegisterServer by regscript\n"
                     L"; capture: the AddReg lines register it, the DelReg lines remove what its\n"
                     L"; DllUnregisterServer removes. %13% is the driver store folder that the INF\n"
                     L"; copies " +
                     capture.dllName + L" to (DestinationDirs 13).\n\n";
  out += L"[" + name + L".AddReg]\n";
  std::wstring unwritable;
  for (const CapturedRoot& root : capture.roots) {
    const RootNames& names = NamesOf(root.name);
    if (!names.infRoot) {
      unwritable += L"; " + std::wstring(names.regRoot) + L": no INF root names it\n";
      continue;
    }
    for (const RegistryValue& value : root.written.values) {
      const std::wstring valueName = value.name.empty() ? L"" : quoter.Quote(value.name, false);
      out += std::wstring(names.infRoot) + L",," + valueName + L"," + InfValueFields(value, quoter) + L"\n";
    }
    for (const RegistryNode& child : OrderedTopKeys(root.name, root.written)) {
      AppendAddReg(names.infRoot, child.name, child, quoter, L"", out);
    }
  }
  out += L"\n[" + name + L".DelReg]\n";
  if (!capture.unregisterFailure.empty()) out += L"; none: " + capture.unregisterFailure + L"\n";
  for (const CapturedRoot& root : capture.roots) {
    const RootNames& names = NamesOf(root.name);
    if (!names.infRoot) continue;
    for (const RegistryNode& child : OrderedTopKeys(root.name, root.removed)) {
      AppendDelReg(names.infRoot, child.name, child, quoter, out);
    }
  }
  if (!unwritable.empty()) out += L"\n; Written where an INF cannot write:\n" + unwritable;
  if (!capture.outside.empty()) {
    out += L"\n" + OutsideHeading();
    for (const OutsideWrite& write : capture.outside) {
      out += L";   HKCR\\" + write.path + L": " + write.fate + L"\n";
      AppendAddReg(L"HKCR", write.path, write.tree, quoter, L";     ", out);
    }
  }
  return out;
}

std::wstring FormatRegText(const RegistryCapture& capture) {
  std::wstring out = L"Windows Registry Editor Version 5.00\n\n; " + capture.dllName +
                     L"'s registration, captured from its DllRegisterServer by regscript capture.\n\n";
  for (const CapturedRoot& root : capture.roots) {
    const RootNames& names = NamesOf(root.name);
    if (!root.written.values.empty()) {
      RegistryNode top;
      top.values = root.written.values;
      AppendRegKeys(names.regRoot, top, L"", out);
    }
    for (const RegistryNode& child : OrderedTopKeys(root.name, root.written)) {
      AppendRegKeys(std::wstring(names.regRoot) + L"\\" + child.name, child, L"", out);
    }
  }
  if (!capture.outside.empty()) {
    out += OutsideHeading();
    for (const OutsideWrite& write : capture.outside) {
      out += L";   HKEY_CLASSES_ROOT\\" + write.path + L": " + write.fate + L"\n";
      AppendRegKeys(L"HKEY_CLASSES_ROOT\\" + write.path, write.tree, L";     ", out);
    }
  }
  return out;
}
