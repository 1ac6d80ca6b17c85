#pragma once
// The paths of files as the system gives them.
#include <windows.h>

#include <string>

// The full path of a path named from the current folder; path itself when
// the system cannot make one.
std::wstring FullPathOf(const std::wstring& path);
