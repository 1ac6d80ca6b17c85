#pragma once
// A registry capture as text that installs it again: INF AddReg and DelReg
// lines, or a .reg file.
#include <string>

#include "RegistryCapture.h"

// The INF sections [NAME.AddReg] and [NAME.DelReg] (NAME: the DLL's file name
// without its extension), the DLL's path written as %13%\FILE.dll and its
// folder as %13%, then the writes outside the redirection as comments.
std::wstring FormatInfText(const RegistryCapture& capture);

// A .reg file (Windows Registry Editor Version 5.00) with the real path, the
// writes outside the redirection as comments.
std::wstring FormatRegText(const RegistryCapture& capture);
