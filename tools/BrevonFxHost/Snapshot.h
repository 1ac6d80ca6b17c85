#pragma once
#include <windows.h>

#include <string>

// Renders window (frame included) into a bitmap and writes it as PNG with the
// platform's imaging codecs. On failure the file may be missing or partial.
HRESULT WriteWindowSnapshot(HWND window, const std::wstring& path) noexcept;
