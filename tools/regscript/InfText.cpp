#include "InfText.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

#include "registrar/ScriptParser.h"
#include "tools/common/RootKeys.h"

namespace {

// FLG_ADDREG_* of the INF syntax.
constexpr DWORD kAddRegBinary = 0x00000001;
constexpr DWORD kAddRegKeyOnly = 0x00000010;
constexpr DWORD kAddRegMultiString = 0x00010000;
constexpr DWORD kAddRegExpandString = 0x00020000;
constexpr DWORD kAddRegDword = 0x00010001;
constexpr DWORD kAddRegNone = 0x00020001;

std::wstring BaseName(const std::wstring& file) {
  const size_t dot = file.find_last_of(L'.');
  return dot == std::wstring::npos ? file : file.substr(0, dot);
}

// The folder of a path, without its last backslash: C:\pkg for C:\pkg\a.dll,
// C: for C:\a.dll (the drive's root).
std::wstring Folder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool IsDriveRoot(const std::wstring& folder) { return folder.size() == 2 && folder[1] == L':'; }

std::vector<std::wstring> StringsOf(const std::vector<BYTE>& data) {
  std::wstring all(data.size() / sizeof(wchar_t), L'\0');
  if (!all.empty()) memcpy(&all[0], data.data(), all.size() * sizeof(wchar_t));
  std::vector<std::wstring> strings;
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find(L'\0', start);
    const std::wstring one =
        all.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (one.empty()) break;
    strings.push_back(one);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return strings;
}

std::wstring Join(const std::wstring& path, const std::wstring& name) {
  return path.empty() ? name : path + L"\\" + name;
}

// A quoted INF string: quotes doubled, percent signs doubled, and the DLL's
// path and folder as the package holds them (packagePath and its folder,
// INF text that goes in as it stands).
class CInfQuoter {
 public:
  CInfQuoter(const RegistryCapture& capture, const std::wstring& packagePath)
      : m_packagePath(packagePath), m_packageFolder(Folder(packagePath)) {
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
        quoted += m_packagePath;
      } else if (isPathReplaced && (length = MatchAt(text, at, m_folders, true)) != 0) {
        quoted += m_packageFolder;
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
  // The length of the candidate found at text[at], 0 when none. A candidate
  // counts only where a path can start (not inside a word: the root folder C:
  // is in ABC:), and a folder only where a path or the text ends; a drive's
  // root is its folder also written C:\ at the text's end.
  static size_t MatchAt(const std::wstring& text, size_t at,
                        const std::vector<std::wstring>& candidates, bool isFolder) {
    if (at > 0 && iswalnum(text[at - 1])) return 0;
    for (const std::wstring& candidate : candidates) {
      if (candidate.empty() || at + candidate.size() > text.size()) continue;
      if (!IsSameName(text.substr(at, candidate.size()), candidate)) continue;
      const size_t end = at + candidate.size();
      if (!isFolder || end == text.size()) return candidate.size();
      if (text[end] != L'\\') continue;
      return IsDriveRoot(candidate) && end + 1 == text.size() ? candidate.size() + 1
                                                              : candidate.size();
    }
    return 0;
  }

  std::wstring m_packagePath;
  std::wstring m_packageFolder;
  std::vector<std::wstring> m_paths;
  std::vector<std::wstring> m_folders;
};

// What setupapi keeps of one INF field (Wine's keeps 511 units and drops the
// rest), and the longest INF line the INF syntax allows.
constexpr size_t kInfFieldUnits = 511;
constexpr size_t kInfLineUnits = 4096;
// The type goes in the flags' high word; setupapi writes nothing for a type
// with its top bit set (the flags' sign bit).
constexpr DWORD kInfLongestType = 0x7FFF;
// Ctrl-Z: setupapi stops reading an INF at it, even inside a quoted string.
constexpr wchar_t kInfEndOfFile = L'\x1a';

// Whether list data is strings that are not empty, each ended by a NUL, and
// one more NUL (or the empty list, one NUL): what an INF's quoted list gives.
bool IsPlainStringList(const std::vector<BYTE>& data) {
  if (data.size() < sizeof(wchar_t) || data.size() % sizeof(wchar_t)) return false;
  std::wstring all(data.size() / sizeof(wchar_t), L'\0');
  memcpy(&all[0], data.data(), data.size());
  if (all.size() == 1) return all[0] == L'\0';
  if (all.size() < 3 || all[all.size() - 1] != L'\0' || all[all.size() - 2] != L'\0') return false;
  return all.find(std::wstring(2, L'\0')) == all.size() - 2 && all[0] != L'\0';
}

std::wstring ByteCount(size_t bytes) {
  return std::to_wstring(bytes) + (bytes == 1 ? L" byte" : L" bytes");
}

// Writes INF lines and records what an INF line cannot give back.
class CInfWriter {
 public:
  CInfWriter(const RegistryCapture& capture, const std::wstring& packagePath,
             std::vector<std::wstring>& refusals)
      : m_quoter(capture, packagePath), m_refusals(refusals) {}

  void AppendAddReg(const std::wstring& root, const std::wstring& path, const RegistryNode& node,
                    const std::wstring& prefix, std::wstring& out) {
    const std::wstring key =
        path.empty() ? std::wstring() : Field(path, false, root, path, nullptr, L"the key's path");
    for (const RegistryValue& value : node.values) {
      const std::wstring name =
          value.name.empty() ? L""
                             : Field(value.name, false, root, path, &value, L"the value's name");
      AppendLine(root, path, &value,
                 prefix + root + L"," + key + L"," + name + L"," + ValueFields(root, path, value),
                 out);
    }
    if (node.values.empty() && node.children.empty() && !path.empty()) {
      wchar_t flags[16];
      swprintf(flags, 16, L"0x%08X", kAddRegKeyOnly);
      AppendLine(root, path, nullptr, prefix + root + L"," + key + L",," + flags, out);
    }
    for (const RegistryNode& child : node.children) {
      AppendAddReg(root, Join(path, child.name), child, prefix, out);
    }
  }

  // Refuses every value and every key without values of the tree: no INF
  // root names the root they are in.
  void RefuseUnnamedRoot(const std::wstring& root, const std::wstring& path,
                         const RegistryNode& node) {
    const std::wstring why =
        L"no INF root names " + root + L", so no INF line can write or delete it";
    for (const RegistryValue& value : node.values) Refuse(root, path, &value, why);
    if (node.values.empty() && node.children.empty() && !path.empty())
      Refuse(root, path, nullptr, why);
    for (const RegistryNode& child : node.children)
      RefuseUnnamedRoot(root, Join(path, child.name), child);
  }

  // A key that goes whole is one line; from a key that stays, each value that
  // goes is a line of its own (a DelReg line with an empty value name deletes
  // the whole key: a default value alone cannot be deleted).
  void AppendDelReg(const std::wstring& root, const std::wstring& path, const RegistryNode& removed,
                    std::wstring& out) {
    const std::wstring key =
        path.empty() ? std::wstring() : Field(path, false, root, path, nullptr, L"the key's path");
    if (!removed.stays && !path.empty()) {
      AppendLine(root, path, nullptr, root + L"," + key, out);
      return;
    }
    for (const RegistryValue& value : removed.values) {
      if (value.name.empty()) {
        Refuse(root, path, &value,
               L"the DLL's unregistration removes the default value of a key that stays, and no "
               L"DelReg line "
               L"deletes a default value alone (setupapi deletes the whole key for an empty value "
               L"name)");
        continue;
      }
      AppendLine(root, path, &value,
                 root + L"," + key + L"," +
                     Field(value.name, false, root, path, &value, L"the value's name"),
                 out);
    }
    for (const RegistryNode& child : removed.children)
      AppendDelReg(root, Join(path, child.name), child, out);
  }

 private:
  // The text quoted, refused when setupapi would not read it back as it is.
  std::wstring Field(const std::wstring& text, bool isPathReplaced, const std::wstring& root,
                     const std::wstring& path, const RegistryValue* value, const wchar_t* what) {
    const std::wstring quoted = m_quoter.Quote(text, isPathReplaced);
    if (HasLineBreak(text)) {
      Refuse(root, path, value,
             std::wstring(what) + L" holds a line break, which ends an INF line");
    } else if (text.find(kInfEndOfFile) != std::wstring::npos) {
      Refuse(root, path, value,
             std::wstring(what) +
                 L" holds a Ctrl-Z (U+001A), where setupapi stops reading the INF: no line "
                 L"from there on would be installed");
    } else if (quoted.size() - 2 > kInfFieldUnits) {
      Refuse(root, path, value,
             std::wstring(what) + L" is " + std::to_wstring(quoted.size() - 2) +
                 L" characters in the INF; setupapi keeps " + std::to_wstring(kInfFieldUnits) +
                 L" of a field");
    }
    return quoted;
  }

  // "flags,value" of one AddReg line.
  std::wstring ValueFields(const std::wstring& root, const std::wstring& path,
                           const RegistryValue& value) {
    wchar_t flags[16];
    auto withFlags = [&](DWORD flag, const std::wstring& rest) {
      swprintf(flags, 16, L"0x%08X", flag);
      return std::wstring(flags) + (rest.empty() ? L"" : L"," + rest);
    };
    switch (value.type) {
      case REG_SZ:
      case REG_EXPAND_SZ: {
        const std::wstring fault = StringDataFault(value.data);
        if (!fault.empty()) {
          // Its bytes cannot go as binary data either: type 1 and 2 in the
          // flags' high word are the DWORD and REG_NONE flags.
          Refuse(root, path, &value,
                 (value.type == REG_SZ ? L"a REG_SZ: " : L"a REG_EXPAND_SZ: ") + fault);
          return withFlags(0, L"");
        }
        return withFlags(value.type == REG_SZ ? 0 : kAddRegExpandString,
                         Field(StringOf(value.data), true, root, path, &value, L"the string"));
      }
      case REG_MULTI_SZ: {
        const std::wstring fault = ListDataFault(value.data);
        if (!fault.empty()) {
          Refuse(root, path, &value, L"a REG_MULTI_SZ: " + fault);
          return withFlags(0, L"");
        }
        if (!IsPlainStringList(value.data)) break;  // its bytes, as type 7
        std::wstring strings;
        for (const std::wstring& one : StringsOf(value.data)) {
          strings += (strings.empty() ? L"" : L",") +
                     Field(one, true, root, path, &value, L"a string of the list");
        }
        return withFlags(kAddRegMultiString, strings);
      }
      case REG_DWORD:
        if (value.data.size() == sizeof(DWORD)) {
          DWORD number = 0;
          memcpy(&number, value.data.data(), sizeof(number));
          return withFlags(kAddRegDword, std::to_wstring(number));
        }
        if (!value.data.empty() && value.data.size() < sizeof(DWORD)) {
          Refuse(root, path, &value,
                 L"a REG_DWORD of " + ByteCount(value.data.size()) +
                     L", fewer than 4, which setupapi need not give back as it is (Wine's reads "
                     L"one byte as a "
                     L"number and writes 4)");
          return withFlags(0, L"");
        }
        break;
      case REG_QWORD:
        if (value.data.size() != sizeof(ULONGLONG)) {
          Refuse(root, path, &value,
                 L"a REG_QWORD of " + ByteCount(value.data.size()) +
                     L", not 8, which setupapi need not give back as it is");
          return withFlags(0, L"");
        }
        break;
      case REG_BINARY:
        return withFlags(kAddRegBinary, HexBytes(value.data, L","));
      case REG_NONE:
        return withFlags(kAddRegNone, HexBytes(value.data, L","));
      default:
        break;
    }
    // Any other type, or data its type's syntax cannot write: its bytes, with
    // the type in the flags' high word.
    if (value.type > kInfLongestType) {
      wchar_t type[16];
      swprintf(type, 16, L"0x%X", value.type);
      Refuse(root, path, &value,
             std::wstring(L"its type ") + type +
                 L" does not fit the flags of an INF line, which carry types up to 0x7FFF");
      return withFlags(0, L"");
    }
    return withFlags((value.type << 16) | kAddRegBinary, HexBytes(value.data, L","));
  }

  void AppendLine(const std::wstring& root, const std::wstring& path, const RegistryValue* value,
                  const std::wstring& line, std::wstring& out) {
    if (line.size() > kInfLineUnits) {
      Refuse(root, path, value,
             L"its INF line is " + std::to_wstring(line.size()) +
                 L" characters; INF lines hold at most " + std::to_wstring(kInfLineUnits));
    }
    out += line + L"\n";
  }

  void Refuse(const std::wstring& root, const std::wstring& path, const RegistryValue* value,
              const std::wstring& why) {
    m_refusals.push_back(WhereText(root, path, value) + L": " + why);
  }

  CInfQuoter m_quoter;
  std::vector<std::wstring>& m_refusals;
};

// The text as comment lines, for a comment that starts before it.
std::wstring Comment(const std::wstring& text) {
  std::wstring out;
  for (wchar_t unit : text) {
    out += unit;
    if (unit == L'\n') out += L"; ";
  }
  return out;
}

// The name an INF line gives the root key of a short name (the engine's
// short name), or null: setupapi's roots are HKCR, HKCU, HKLM and HKU.
const wchar_t* InfRootName(const std::wstring& shortName) {
  const HKEY root = RootKeyFromName(shortName.c_str());
  const bool isInfRoot = root == HKEY_CLASSES_ROOT || root == HKEY_CURRENT_USER ||
                         root == HKEY_LOCAL_MACHINE || root == HKEY_USERS;
  return isInfRoot ? ShortNameOf(root) : nullptr;
}

}  // namespace

CaptureText FormatInfText(const RegistryCapture& capture, bool isDelReg,
                          const std::wstring& packagePath) {
  CaptureText result;
  const std::wstring path = packagePath.empty() ? L"%13%\\" + capture.dllName : packagePath;
  CInfWriter writer(capture, path, result.refusals);
  const std::wstring name = BaseName(capture.dllName);
  std::wstring& out = result.text;
  out = L"; " + capture.dllName +
        L"'s registration, captured from its DllRegisterServer by regscript\n";
  const std::wstring where = L"; " + path + L" is where the driver package holds " +
                             capture.dllName +
                             L"\n; (%13%: the package's folder in the driver store).\n";
  if (isDelReg) {
    out +=
        L"; capture: the AddReg lines register it, the DelReg lines remove what its\n"
        L"; DllUnregisterServer removes.\n" +
        where + L"\n";
  } else {
    out +=
        L"; capture: the AddReg lines register it. No DelReg lines: a universal INF\n"
        L"; may not use DelReg; regscript capture --delreg prints them too.\n" +
        where + L"\n";
  }
  out += L"[" + name + L".AddReg]\n";
  for (const CapturedRoot& root : capture.roots) {
    const wchar_t* infRoot = InfRootName(root.name);
    if (!infRoot) {
      writer.RefuseUnnamedRoot(LongNameOf(RootKeyFromName(root.name.c_str())), L"", root.written);
      if (isDelReg)
        writer.RefuseUnnamedRoot(LongNameOf(RootKeyFromName(root.name.c_str())), L"", root.removed);
      continue;
    }
    RegistryNode top;
    top.values = root.written.values;
    writer.AppendAddReg(infRoot, L"", top, L"", out);
    for (const RegistryNode& child : OrderedTopKeys(root.name, root.written)) {
      writer.AppendAddReg(infRoot, child.name, child, L"", out);
    }
  }
  if (isDelReg) {
    out += L"\n[" + name + L".DelReg]\n";
    if (!capture.unregisterFailure.empty())
      out += L"; none: " + Comment(capture.unregisterFailure) + L"\n";
    for (const CapturedRoot& root : capture.roots) {
      const wchar_t* infRoot = InfRootName(root.name);
      if (!infRoot) continue;
      RegistryNode top;
      top.stays = true;
      top.values = root.removed.values;
      writer.AppendDelReg(infRoot, L"", top, out);
      for (const RegistryNode& child : OrderedTopKeys(root.name, root.removed)) {
        writer.AppendDelReg(infRoot, child.name, child, out);
      }
    }
  }
  if (!capture.outside.empty()) {
    out += L"\n" + OutsideHeading();
    const std::wstring classes = ShortNameOf(HKEY_CLASSES_ROOT);
    for (const OutsideWrite& write : capture.outside) {
      out += L";   " + classes + L"\\" + write.path + L": " + write.fate + L"\n";
      writer.AppendAddReg(classes, write.path, write.tree, L";     ", out);
    }
  }
  return result;
}

std::string EncodeInfText(const std::wstring& text) {
  std::string ascii;
  for (wchar_t unit : text) {
    if (unit >= 0x80) return EncodeUtf16Text(text);
    ascii += static_cast<char>(unit);
  }
  return ascii;
}
