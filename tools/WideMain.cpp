// The entry point of a program whose main is wmain, for a run time that has no
// wide one of its own (Zig's mingw-w64 run time has no -municode): it hands
// wmain the command line split as the wide entry point would.
#include <windows.h>
#include <shellapi.h>

int wmain(int argc, wchar_t** argv);

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) {
    return 1;
  }
  const int status = wmain(argc, argv);
  LocalFree(argv);
  return status;
}
