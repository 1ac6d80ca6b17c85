#pragma once
// A registry capture as text that installs it again: INF AddReg and DelReg
// lines, or a .reg file. What the text could not give back byte for byte is
// refused rather than printed.
#include <string>
#include <vector>

#include "RegistryCapture.h"

struct CaptureText {
  std::wstring text;
  // One line each: the key, the value and why the format cannot carry it.
  // The text is not to be used when any is here.
  std::vector<std::wstring> refusals;
};

// The INF section [NAME.AddReg] (NAME: the DLL's file name without its
// extension), with isDelReg also [NAME.DelReg], the DLL's path written as
// packagePath (INF text, such as %13%\amd64\FILE.dll; empty: %13%\FILE.dll)
// and its folder as packagePath's folder, then the writes outside the
// redirection as comments.
CaptureText FormatInfText(const RegistryCapture& capture, bool isDelReg, const std::wstring& packagePath = L"");

// A .reg file (Windows Registry Editor Version 5.00) with the real path, the
// writes outside the redirection as comments.
CaptureText FormatRegText(const RegistryCapture& capture);

// The bytes of a file: INF text as plain ASCII when it is all ASCII, else
// UTF-16 LE with a byte-order mark (setupapi reads other 8-bit text in the
// ANSI code page); .reg text as the registry editor writes it, UTF-16 LE with
// a byte-order mark and CR LF line ends.
std::string EncodeInfText(const std::wstring& text);
std::string EncodeRegText(const std::wstring& text);
