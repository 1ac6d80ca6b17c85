// The entry point of a program whose main is wmain, for a run time that has no
// wide one of its own (Zig's mingw-w64 run time has no -municode): it hands
// wmain the arguments the C run time splits from the command line, as the wide
// entry point would, so the program imports nothing more than before.

// The C run time's start-up record, as __wgetmainargs takes it.
struct StartupInfo {
  int newMode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                                      int expandWildcards, StartupInfo* startup);

int wmain(int argc, wchar_t** argv);

int main() {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo startup{0};
  if (__wgetmainargs(&argc, &argv, &environment, 0, &startup) < 0) {
    return 1;
  }
  return wmain(argc, argv);
}
