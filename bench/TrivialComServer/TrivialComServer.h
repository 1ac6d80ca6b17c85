#pragma once
// The smallest COM server this toolchain builds: one class factory, one object.
// It stands beside BrevonUI.dll in the benchmarks as the baseline of what any
// in-process server costs to carry and to load.
#include <windows.h>

// {6B3A1D52-8E0C-4C71-9E5F-2D7A40C1B913}
inline constexpr CLSID CLSID_TrivialObject = {
    0x6B3A1D52, 0x8E0C, 0x4C71, {0x9E, 0x5F, 0x2D, 0x7A, 0x40, 0xC1, 0xB9, 0x13}};
