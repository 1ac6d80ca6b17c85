#pragma once
// Script inputs as files: reading and writing them, their names, and folders.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A path as Windows takes it: a Unix absolute path ("/work/x") becomes the
// same path on drive Z:, which is where Wine maps the Unix root.
std::wstring ToWindowsPath(const std::wstring& path);

// Reads a script file: UTF-16LE after a byte-order mark FF FE, otherwise
// UTF-8 (an optional EF BB BF mark skipped). The text ends at its first NUL.
// False when the file cannot be read.
bool ReadScriptFile(const std::wstring& path, std::wstring& text);

// Writes text as UTF-8 when it converts back unchanged (no unpaired
// surrogates), else as UTF-16LE with a byte-order mark. False on failure.
bool WriteScriptFile(const std::wstring& path, const std::wstring& text);
bool WriteTextFile(const std::wstring& path, const std::string& text);

// The files of folder whose names end in extension (".rgs"), sorted by name.
std::vector<std::wstring> ListFiles(const std::wstring& folder, const wchar_t* extension);

// Creates folder and its missing parents; true when it exists afterwards.
bool CreateFolders(const std::wstring& folder);

bool FileExists(const std::wstring& path);

// 64-bit FNV-1a of the text's units, and the same as 16 hexadecimal digits.
uint64_t HashText(const std::wstring& text);
std::wstring HashName(const std::wstring& text);
