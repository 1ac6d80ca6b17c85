/*
 * Turns registry data into the pieces of an install text and tells whether the data would survive
 * the trip. The fault functions return a reason for a refusal, or an empty string when the data
 * reads back unchanged, and StringDataFault builds on StringEndFault. The others format names and
 * bytes, order the top keys and encode the finished text. No state is kept between calls.
 */
#include "CaptureText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "registrar/ScriptParser.h"

std::wstring StringOf(const std::vector<BYTE>& data) {
  // The division drops an odd last byte: five bytes give two units, and four bytes are copied.
  // Data without a NUL comes back whole, since find then gives npos.
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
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

bool HasLineBreak(const std::wstring& text) {
  return text.find_first_of(L"\r\n") != std::wstring::npos;
}

std::wstring Visible(const std::wstring& text) {
  std::wstring shown;
  for (wchar_t unit : text) {
    if (unit == L'\r')
      shown += L"\\r";
    else if (unit == L'\n')
      shown += L"\\n";
    else if (unit == L'\0')
      shown += L"\\0";
    else if (unit == L'\x1a')
      shown += L"\\x1a";
    else
      shown += unit;
  }
  return shown;
}

std::wstring WhereText(const std::wstring& root, const std::wstring& path,
                       const RegistryValue* value) {
  std::wstring where = Visible(path.empty() ? root : root + L"\\" + path);
  if (value)
    where +=
        value->name.empty() ? L", the default value" : L", value \"" + Visible(value->name) + L"\"";
  return where;
}

std::wstring StringEndFault(const std::vector<BYTE>& data) {
  if (data.empty())
    return L"its data is zero bytes long; a string is written with its terminating NUL";
  if (data.size() % sizeof(wchar_t)) {
    return L"its data is an odd number of bytes (" + std::to_wstring(data.size()) +
           L"), not whole UTF-16 units";
  }
  // With empty and odd sizes already refused, at least two bytes are left, so both reads stay
  // inside the data.
  if (data[data.size() - 1] != 0 || data[data.size() - 2] != 0)
    return L"its data has no terminating NUL";
  return std::wstring();
}

std::wstring StringDataFault(const std::vector<BYTE>& data) {
  const std::wstring fault = StringEndFault(data);
  if (!fault.empty()) return fault;
  std::wstring all(data.size() / sizeof(wchar_t), L'\0');
  memcpy(&all[0], data.data(), data.size());
  // The first NUL must be the last unit: "a", NUL, NUL gives 1 against 2 and is refused, while a
  // lone NUL gives 0 against 0 and passes.
  if (all.find(L'\0') != all.size() - 1)
    return L"its data holds a NUL before its end, where a string stops";
  return std::wstring();
}

std::wstring ListDataFault(const std::vector<BYTE>& data) {
  if (data.size() % sizeof(wchar_t)) {
    return L"its data is an odd number of bytes (" + std::to_wstring(data.size()) +
           L"), not whole UTF-16 units";
  }
  // An empty list may be a single NUL unit. Data of zero bytes meets neither test and is refused.
  const bool isOneNul = data.size() == 2 && data[0] == 0 && data[1] == 0;
  const bool endsInTwoNuls =
      data.size() >= 4 && std::all_of(data.end() - 4, data.end(), [](BYTE b) { return b == 0; });
  if (!isOneNul && !endsInTwoNuls)
    return L"its data does not end with the two NULs that end a list, which an install adds";
  return std::wstring();
}

std::vector<RegistryNode> OrderedTopKeys(const std::wstring& rootName, const RegistryNode& root) {
  if (RootKeyFromName(rootName.c_str()) != HKEY_CLASSES_ROOT) return root.children;
  std::vector<RegistryNode> ordered;
  // One pass over the children per group keeps their given order within it. The empty name selects
  // the keys that are neither TypeLib nor Interface.
  for (const wchar_t* group : {L"", L"TypeLib", L"Interface"}) {
    for (const RegistryNode& child : root.children) {
      const bool isTypeLib = IsSameName(child.name, L"TypeLib");
      const bool isInterface = IsSameName(child.name, L"Interface");
      const bool isOther = !isTypeLib && !isInterface;
      if ((*group == 0 && isOther) || (*group && IsSameName(child.name, group)))
        ordered.push_back(child);
    }
  }
  return ordered;
}

std::wstring OutsideHeading() {
  return L"; Written outside the redirected root keys, in the registry itself, and not in\n"
         L"; the lines above (the platform's type library registration writes the 32-bit\n"
         L"; view's keys there):\n";
}

std::string EncodeUtf16Text(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  for (wchar_t unit : text) {
    // The length is explicit because the CR unit's high byte is a NUL, which would end a plain C
    // string. A CR already before the LF would be doubled.
    if (unit == L'\n') bytes += std::string("\r\0", 2);
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
  }
  return bytes;
}
