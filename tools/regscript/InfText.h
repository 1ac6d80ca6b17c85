#pragma once
// A registry capture as INF AddReg and DelReg lines. What an INF could not
// give back byte for byte, as setupapi installs it, is refused rather than
// printed.
#include <string>

#include "CaptureText.h"

// The INF section [NAME.AddReg] (NAME: the DLL's file name without its
// extension), with isDelReg also [NAME.DelReg], the DLL's path written as
// packagePath (INF text, such as %13%\amd64\FILE.dll; empty: %13%\FILE.dll)
// and its folder as packagePath's folder, then the writes outside the
// redirection as comments.
CaptureText FormatInfText(const RegistryCapture& capture, bool isDelReg,
                          const std::wstring& packagePath = L"");

// The bytes of an INF file: plain ASCII when the text is all ASCII, else
// UTF-16 LE with a byte-order mark (setupapi reads other 8-bit text in the
// ANSI code page).
std::string EncodeInfText(const std::wstring& text);
