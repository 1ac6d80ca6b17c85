#pragma once
// A registry capture as text that installs it again (InfText.h, RegText.h),
// and what both texts hold to: which data of a value reads back as the same
// bytes, how a refusal names the key and the value, the order of the keys.
#include <windows.h>

#include <string>
#include <vector>

#include "RegistryCapture.h"

struct CaptureText {
  std::wstring text;
  // One line each: the key, the value and why the format cannot carry it.
  // The text is not to be used when any is here.
  std::vector<std::wstring> refusals;
};

// The text of string data, up to its first NUL.
std::wstring StringOf(const std::vector<BYTE>& data);
// Two lowercase hexadecimal digits a byte, separator between them.
std::wstring HexBytes(const std::vector<BYTE>& data, const wchar_t* separator);

bool HasLineBreak(const std::wstring& text);
// A name or text with its line breaks, NULs and Ctrl-Z made visible, for a message.
std::wstring Visible(const std::wstring& text);
// ROOT\PATH, with ", value "NAME"" (or ", the default value") for a value: a
// refusal's first words.
std::wstring WhereText(const std::wstring& root, const std::wstring& path,
                       const RegistryValue* value);

// Why string data (REG_SZ, REG_EXPAND_SZ) does not end in a NUL after whole
// UTF-16 units, which an install adds; empty when it does.
std::wstring StringEndFault(const std::vector<BYTE>& data);
// Why string data is not one NUL-terminated text without NULs inside, as an
// INF or .reg string gives back; empty when it is.
std::wstring StringDataFault(const std::vector<BYTE>& data);
// Why list data (REG_MULTI_SZ) would not come back as it is from an INF or
// .reg file even as bytes: setupapi and the registry editor's import end a
// list with two NULs where it has not; empty when it would.
std::wstring ListDataFault(const std::vector<BYTE>& data);

// The keys of the classes root (rootName HKCR) grouped: classes, ProgIDs and
// AppIDs first, then the type libraries, then the interfaces; other roots
// keep their order.
std::vector<RegistryNode> OrderedTopKeys(const std::wstring& rootName, const RegistryNode& root);

// The comment above the writes outside the redirection.
std::wstring OutsideHeading();

// UTF-16 LE with a byte-order mark and CR LF line ends.
std::string EncodeUtf16Text(const std::wstring& text);
