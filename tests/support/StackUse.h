#pragma once
// Measuring the machine stack that code uses, to show that its use does not
// grow with the depth of what it walks.
#include <windows.h>

// The machine stack that work(context) used, in bytes below the point where it
// was called, on a thread of its own: the thread's stack below that point is
// filled with a pattern first (committed page by page, as frames commit it),
// and the lowest byte that no longer holds it afterwards is the deepest the
// work wrote. The work has about 1.9 MiB. 0 when the work did not return: its
// thread could not be made or its stack bounds read, or it overflowed the
// stack (which ends the thread under Wine and the whole process on Windows).
SIZE_T MeasureStackUse(void (*work)(void* context), void* context);

// Stack that a walk may use beyond its use at a shallow depth, however deep:
// each level of a recursion costs at least 16 bytes (the return address or the
// saved link register, 16-byte aligned; 48 on x64 with the callee's home
// area), so one that recursed through the 455 levels between 50 and 505 would
// use over 7 KiB more.
constexpr SIZE_T kStackUseSlackBytes = 4 * 1024;
