#pragma once
// The smallest server of an effects page: one class whose AddPages adds the
// effects page's own dialog template, with a dialog procedure that only puts
// its texts on the controls. It stands beside BrevonUI.dll in the page
// benchmark as the baseline of what showing that page costs any server.
#include <windows.h>

// {9E1C4B27-3D6A-4F85-B0E2-61A7C93D4F08}
inline constexpr CLSID CLSID_TrivialPage = {
    0x9E1C4B27, 0x3D6A, 0x4F85, {0xB0, 0xE2, 0x61, 0xA7, 0xC9, 0x3D, 0x4F, 0x08}};
