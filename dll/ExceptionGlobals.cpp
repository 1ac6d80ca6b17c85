// The C++ run time's per-thread exception records, for the DLL only, in the
// image's own thread-local storage. libstdc++ keeps them in a thread_local
// variable, which mingw-w64's GCC emulates with a heap block per thread that
// is made on the thread's first throw (the process aborts when that block
// cannot be had) and with the emulation's code. Defining the two functions
// here keeps libstdc++'s object, and the emulation, out of the link; the
// loader gives each thread its copy of the template, so a throw needs no
// memory and no lock for them. (libc++abi, the ARM64 build's, keeps its own.)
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
#endif
