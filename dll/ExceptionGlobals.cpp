// The C++ run time's per-thread exception records, for the DLL only.
// Defining the two functions that find them keeps the run time's own object,
// and what it brings, out of the link.
// - libstdc++ (x86-64) keeps them in a thread_local variable, which
//   mingw-w64's GCC emulates with a heap block made on the thread's first
//   throw (the process aborts when it cannot be had) and with the
//   emulation's code. Here they are in the image's own thread-local storage:
//   the loader gives each thread its copy, so a throw needs no memory and no
//   lock for them.
// - libc++abi (ARM64) keeps a block per thread behind a fiber-local slot
//   whose clean-up stays registered when the DLL is unloaded: a thread that
//   had thrown then calls into the gone DLL as it ends.
#include <cstddef>  // names the C++ library

#if defined(__GLIBCXX__) && defined(__x86_64__)
#include <windows.h>

#include <cxxabi.h>

// As libstdc++'s unwind-cxx.h lays them out on x86-64.
struct __cxxabiv1::__cxa_eh_globals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

// The image's TLS template, from the run time's TLS directory: _tls_start
// begins it, and sections named .tls$ sort into it before its end.
extern "C" ULONG _tls_index;
extern "C" char _tls_start;

namespace {
__attribute__((section(".tls$BrevonUI"))) __cxxabiv1::__cxa_eh_globals s_template = {};

// The offset in the thread environment block of its array of the images'
// thread-local blocks (ThreadLocalStoragePointer).
constexpr unsigned kThreadLocalStorageOffset = 0x58;

__cxxabiv1::__cxa_eh_globals* ThreadGlobals() noexcept {
  auto* const* blocks = reinterpret_cast<char* const*>(__readgsqword(kThreadLocalStorageOffset));
  char* const block = blocks[_tls_index];
  return reinterpret_cast<__cxxabiv1::__cxa_eh_globals*>(
      block + (reinterpret_cast<char*>(&s_template) - &_tls_start));
}
}  // namespace

namespace __cxxabiv1 {
extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept { return ThreadGlobals(); }
extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept { return ThreadGlobals(); }
}  // namespace __cxxabiv1
#elif defined(_LIBCPP_VERSION)
#include <windows.h>

#include <cstdlib>

// As libc++abi's cxa_exception.h lays them out (Windows uses no ARM EHABI).
namespace __cxxabiv1 {
struct __cxa_eh_globals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};
}  // namespace __cxxabiv1

namespace {
void WINAPI FreeThreadGlobals(void* globals) { std::free(globals); }

// A fiber-local slot for each thread's records, as libc++abi keeps them, but
// given back when the DLL goes: that frees every thread's records then, so
// that no thread's end calls into the unloaded DLL. (Not the image's TLS:
// under the emulated Wine a read through the thread's register faults after
// calls into Wine.) The records of a thread are made on its first throw; the
// process aborts when they cannot be, as libc++abi does.
struct CGlobalsSlot {
  DWORD index = FlsAlloc(FreeThreadGlobals);
  ~CGlobalsSlot() {
    if (index != FLS_OUT_OF_INDEXES) FlsFree(index);
  }
} s_slot;
}  // namespace

namespace __cxxabiv1 {
extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept {
  return static_cast<__cxa_eh_globals*>(FlsGetValue(s_slot.index));
}

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept {
  __cxa_eh_globals* globals = __cxa_get_globals_fast();
  if (globals) return globals;
  globals = static_cast<__cxa_eh_globals*>(std::calloc(1, sizeof(__cxa_eh_globals)));
  if (!globals || !FlsSetValue(s_slot.index, globals)) std::abort();
  return globals;
}
}  // namespace __cxxabiv1
#endif
