#pragma once
// Texts for the host's error messages.
#include <windows.h>

#include <string>

// The system's message text for an HRESULT, without the final full stop and
// line break, or "unknown error" when the system has none.
std::wstring SystemMessageText(HRESULT hr);

// "TEXT (0x8007007E)": the system's text for hr beside the code.
std::wstring DescribeHresult(HRESULT hr);

// True when the process has no display to show windows on: under Wine, no
// X display (DISPLAY) and no Wayland one (WAYLAND_DISPLAY).
bool IsDisplayMissing();
