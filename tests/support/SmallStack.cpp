#include "support/SmallStack.h"

#include <malloc.h>

#include <cstdint>

namespace {

struct SmallStackRun {
  void (*work)(void*);
  void* context;
  bool isRun = false;
};

using StackLimitsFunction = VOID(WINAPI*)(PULONG_PTR, PULONG_PTR);

// Room below the work's stack for the guard pages and the overflow handling.
constexpr uintptr_t kGuardRoom = 64 * 1024;

__attribute__((noinline)) void RunWork(SmallStackRun& run) {
  run.work(run.context);
  run.isRun = true;
}

DWORD WINAPI RunWithStackUsedUp(void* parameter) {
  auto& run = *static_cast<SmallStackRun*>(parameter);
  const auto stackLimits = reinterpret_cast<StackLimitsFunction>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
  if (!stackLimits) return 1;
  ULONG_PTR low = 0, high = 0;
  stackLimits(&low, &high);
  volatile char here = 0;
  const uintptr_t current = reinterpret_cast<uintptr_t>(&here);
  if (current < low + kGuardRoom + kSmallStackBytes) return 1;
  const size_t spare = current - low - kGuardRoom - kSmallStackBytes;
  // Touched page by page from the top (the compiler's stack probe), as any
  // frame would be, so that the stack below is committed as usual.
  volatile char* used = static_cast<volatile char*>(alloca(spare));
  used[0] = here;
  RunWork(run);
  return used[0];
}

}  // namespace

bool RunOnSmallStack(void (*work)(void* context), void* context) {
  SmallStackRun run{work, context};
  HANDLE thread = CreateThread(nullptr, 1024 * 1024, RunWithStackUsedUp, &run,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return run.isRun;
}
