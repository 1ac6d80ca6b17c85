#pragma once
#include <string>

// Test programs find everything they use relative to themselves, so that the
// same programs run from the build tree (build/tests) and from the test kit,
// which keeps the build's layout:
//   BrevonUI.dll
//   tests/NAME.exe, tests/data/...   (the files the tests read)
//   tools/BrevonFxHost.exe, tools/regscript.exe

// Full path of the BrevonUI.dll that this build made (one folder above the tests).
std::wstring BuiltDllPath();
// Folder of the running test program, with a trailing backslash.
std::wstring TestProgramFolder();
// Full path of a tool of the build (tools/NAME), e.g. L"BrevonFxHost.exe".
std::wstring BuiltToolPath(const std::wstring& name);
// Full path of a file that the tests read, by its place in the source tree
// (e.g. "docs/guide.md"): the build copies it to tests/data.
std::wstring TestDataPath(const std::string& relative);
// The bytes of a file that the tests read (TestDataPath's), as they are;
// empty when it cannot be read.
std::string ReadTestData(const std::string& relative);
