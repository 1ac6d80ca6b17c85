#pragma once
// An allocator for the registry script engine's heap and task-memory hooks
// that puts every block against an inaccessible page, alternately at the end
// of its pages (an overrun faults at once) and at their start (an underrun
// does), fills new blocks with a pattern that is neither zero nor text, and
// keeps freed blocks inaccessible for a while (a use after free faults). A
// free or reallocation of a block it does not hold raises
// kBadBlockException. Single-threaded, like the engine.
#include <windows.h>

#include <cstddef>

constexpr DWORD kBadBlockException = 0xE0B10C00;

// Points g_testSeams at the guarded allocator for the rest of the
// process. Blocks the engine allocated before stay the C run time's.
void InstallGuardedHeap();

// Blocks allocated through the guarded allocator and not freed yet.
size_t CountLiveGuardedBlocks();
