#pragma once
#include <windows.h>

#include <string>

// Writes the headers of a PE image (a DLL) for machine, all that a reader of
// a file's machine type looks at: a stand-in for a build this machine has not
// made, such as the ARM64 DLL in an x64 build.
void WriteImageStub(const std::wstring& path, WORD machine);
