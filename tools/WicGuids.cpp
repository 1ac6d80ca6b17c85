// The imaging component's class and format identifiers, which Zig's
// windowscodecs import library (made from a list of functions) does not carry.
#include <initguid.h>
#include <wincodec.h>
