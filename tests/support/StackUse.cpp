#include "support/StackUse.h"

#include <malloc.h>

#include <cstdint>
#include <cstring>

namespace {

struct StackUseRun {
  void (*work)(void*);
  void* context;
  SIZE_T bytesUsed = 0;
};

using StackLimitsFunction = VOID(WINAPI*)(PULONG_PTR, PULONG_PTR);

constexpr SIZE_T kThreadStackBytes = 2 * 1024 * 1024;
// Room below the filled part for the guard pages and the overflow handling.
constexpr uintptr_t kGuardRoom = 64 * 1024;
constexpr unsigned char kPattern = 0xA5;

// Fills bytes of the stack right below this frame with the pattern; the work,
// called next from the same frame as this, runs in them. Where they start.
__attribute__((noinline)) uintptr_t FillStackBelow(SIZE_T bytes) {
  // Touched page by page from the top (the compiler's stack probe), as any
  // frame would be, so that the stack below is committed as usual.
  unsigned char* region = static_cast<unsigned char*>(alloca(bytes));
  std::memset(region, kPattern, bytes);
  asm volatile("" : : "r"(region) : "memory");  // the pattern is read later, from outside
  return reinterpret_cast<uintptr_t>(region);
}

__attribute__((noinline)) void RunWork(StackUseRun& run) { run.work(run.context); }

DWORD WINAPI MeasureOnThisThread(void* parameter) {
  auto& run = *static_cast<StackUseRun*>(parameter);
  const auto stackLimits = reinterpret_cast<StackLimitsFunction>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
  if (!stackLimits) return 1;
  ULONG_PTR low = 0, high = 0;
  stackLimits(&low, &high);
  volatile char here = 0;
  const uintptr_t current = reinterpret_cast<uintptr_t>(&here);
  constexpr uintptr_t kCallerRoom = 4096;  // this frame and the fill's own, above the region
  if (current < low + kGuardRoom + kCallerRoom) return 1;
  const SIZE_T filled = current - low - kGuardRoom - kCallerRoom;
  const uintptr_t bottom = FillStackBelow(filled);
  const uintptr_t top = bottom + filled;
  RunWork(run);
  const auto* byte = reinterpret_cast<const volatile unsigned char*>(bottom);
  SIZE_T untouched = 0;
  while (untouched < filled && byte[untouched] == kPattern) ++untouched;
  run.bytesUsed = top - (bottom + untouched);
  return 0;
}

}  // namespace

SIZE_T MeasureStackUse(void (*work)(void* context), void* context) {
  StackUseRun run{work, context};
  HANDLE thread = CreateThread(nullptr, kThreadStackBytes, MeasureOnThisThread, &run,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return 0;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return run.bytesUsed;
}
