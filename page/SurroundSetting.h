#pragma once
// The surround setting as the effect engine reads it from the endpoint's
// effect property store, and the texts that show it on the page.
#include <windows.h>
#include <wtypes.h>

// {F207AEE6-6195-4774-91FF-EFA8D4C433B3},0: a VT_UI4, 1 on and 0 off; any
// non-zero value reads as on.
extern const PROPERTYKEY PKEY_VirtualSurround;

extern const wchar_t kSurroundStateOnText[];    // status text when on
extern const wchar_t kSurroundStateOffText[];   // status text when off
extern const wchar_t kSurroundToggleOnText[];   // button text when on: turns it off
extern const wchar_t kSurroundToggleOffText[];  // button text when off, as long as the other
