#pragma once
#include <string>

// Full path of the BrevonUI.dll that this build made (one folder above the tests).
std::wstring BuiltDllPath();
// Folder of the running test program, with a trailing backslash.
std::wstring TestProgramFolder();
