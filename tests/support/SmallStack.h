#pragma once
// Running code on a small machine stack, to show that its use of the stack
// does not grow with the depth of what it walks.
#include <windows.h>

// The stack left to the work: a walk that recursed once a level, each frame
// holding at least the enumeration's 256-unit name buffer (512 bytes),
// overflows it well before the deepest chain Windows allows (about 500 levels).
constexpr SIZE_T kSmallStackBytes = 64 * 1024;

// Runs work(context) on a thread of its own with only kSmallStackBytes of its
// stack left: a platform may give a thread more than it asks for (Wine gives
// each at least 1 MiB), so the rest is used up before the work starts. False
// when the work did not return: its thread could not be made or its stack
// bounds read, or it overflowed the stack (which ends the thread under Wine
// and the whole process on Windows).
bool RunOnSmallStack(void (*work)(void* context), void* context);
