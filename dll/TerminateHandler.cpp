// The run time's default terminate handler, for the DLL only. No exception
// ever leaves the DLL's code, so reaching terminate is a fault: end the
// process at once, quietly. Defining the handler here keeps the run time's
// verbose one out of the DLL, and with it the name demangler and the printf
// engine that it prints with.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
