#include "page/SurroundSetting.h"

const PROPERTYKEY PKEY_VirtualSurround = {
    {0xF207AEE6, 0x6195, 0x4774, {0x91, 0xFF, 0xEF, 0xA8, 0xD4, 0xC4, 0x33, 0xB3}}, 0};

const wchar_t kSurroundStateOnText[] = L"Brevon Virtual Surround Effect ON";
const wchar_t kSurroundStateOffText[] = L"Brevon Virtual Surround Effect OFF";
const wchar_t kSurroundToggleOnText[] = L"Turn OFF";
// The trailing blank keeps the button text as long as "Turn OFF".
const wchar_t kSurroundToggleOffText[] = L"Turn ON ";
static_assert(sizeof(kSurroundToggleOffText) == sizeof(kSurroundToggleOnText));
