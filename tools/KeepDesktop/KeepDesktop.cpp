// Holds a Wine prefix's desktop for a test run (tools/wine-run --start-server
// starts it, and ends it with the server). Wine starts the desktop's process
// for the first program that needs it and ends it once no program uses the
// desktop; a process so started keeps that program's output open, and whoever
// reads the output waits. Started first, with its output going nowhere but a
// file, and staying, this program keeps one desktop for the whole run. It
// prints "ready" once the desktop is there, so that the run starts no program
// before.
#include <windows.h>

#include <cstdio>

int wmain() {
  // Wine starts the desktop's process for the desktop window and waits for it;
  // a hidden window of the desktop's own keeps it in use.
  if (!GetDesktopWindow() || !CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                              nullptr, nullptr, nullptr)) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
