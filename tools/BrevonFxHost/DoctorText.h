#pragma once
// What the doctor's parts share to read the registry and to word their
// findings: string values, quotes and class ids.
#include <windows.h>

#include <string>

// The doctor reads the 64-bit view: it is a 64-bit program, as the panel is.
constexpr REGSAM kRead = KEY_READ;

// A string value (REG_SZ, or REG_EXPAND_SZ expanded). ERROR_INVALID_DATATYPE
// for a value of another type, with its type in type. On failure text is as it was.
LONG ReadString(HKEY key, const wchar_t* name, std::wstring& text, DWORD& type);
// True when the value reads as a string.
bool ReadString(HKEY key, const wchar_t* name, std::wstring& text);

std::wstring Quoted(const std::wstring& text);

// The class id in braces, as the registry writes it.
std::wstring ClassText(REFCLSID classId);
std::wstring BrevonClassText();

// What puts another class's DLL right: whatever installed that class, which
// the doctor does not know.
std::wstring ReinstallClassRemedy(const std::wstring& classText);
