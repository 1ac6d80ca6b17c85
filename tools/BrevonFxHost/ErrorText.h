#pragma once
// Texts for the host's error messages.
#include <windows.h>

#include <string>

#include "tools/common/SystemMessage.h"

// True when the process has no display to show windows on: under Wine, no
// X display (DISPLAY) and no Wayland one (WAYLAND_DISPLAY).
bool IsDisplayMissing();
