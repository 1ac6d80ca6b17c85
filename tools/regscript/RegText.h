#pragma once
// A registry capture as a .reg file. What the registry editor's import could
// not give back byte for byte is refused rather than printed.
#include <string>

#include "CaptureText.h"

// A .reg file (Windows Registry Editor Version 5.00) with the real path, the
// writes outside the redirection as comments.
CaptureText FormatRegText(const RegistryCapture& capture);

// The bytes of a .reg file as the registry editor writes it: UTF-16 LE with a
// byte-order mark and CR LF line ends.
std::string EncodeRegText(const std::wstring& text);
