#pragma once
#include <cstddef>

// The handles of this process that are open now, of any kind, found by
// asking for each handle value in turn (Wine's GetProcessHandleCount answers
// 0). Some thousand calls: for checks around a batch of work, not a loop.
size_t CountOpenHandles();
