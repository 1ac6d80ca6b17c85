/*
 * Counts a display as missing when both variables are unset or empty.
 */
#include "ErrorText.h"

#include "tools/common/SystemMessage.h"

bool IsDisplayMissing() {
  wchar_t value[2];
  return GetEnvironmentVariableW(L"DISPLAY", value, 2) == 0 &&
         GetEnvironmentVariableW(L"WAYLAND_DISPLAY", value, 2) == 0;
}
