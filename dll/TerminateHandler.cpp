// The run time's default terminate handler, for the DLL only. No exception
// ever leaves the DLL's code, so reaching terminate is a fault: end the
// process at once, quietly. Defining the handler here keeps the run time's
// verbose one out of the DLL, and with it the name demangler and the printf
// engine that it prints with.
#if defined(__aarch64__)
// The ARM64 run time's printing below is the C run time's own vfprintf, as
// the x86-64 DLL's is, not the mingw-w64 printf engine.
#define __USE_MINGW_ANSI_STDIO 0
#endif
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#if defined(_LIBCPP_VERSION)
// libc++abi (the ARM64 build's) keeps its handlers in variables that start at
// its default ones, defined beside the demangling default handler; defining
// them here leaves that object, and the demangler, out of the link. Its fatal
// messages go through abort_message, which prints with the printf engine:
// here it only aborts.
namespace {
[[noreturn]] void AbortQuietly() noexcept { std::abort(); }
}  // namespace

extern "C" {
std::terminate_handler __cxa_terminate_handler = AbortQuietly;
std::terminate_handler __cxa_unexpected_handler = AbortQuietly;
std::new_handler __cxa_new_handler = nullptr;
[[noreturn]] void abort_message(const char*, ...) { std::abort(); }

// Zig's libunwind prints its rare messages through the printf engine (some
// 15 KiB with its number conversions): the C run time's vfprintf prints them.
int __mingw_vfprintf(FILE* stream, const char* format, va_list arguments) {
  return vfprintf(stream, format, arguments);
}
}
#else
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
#endif
