// Holds a Wine prefix's desktop for a test run (tools/wine-run --start-server
// starts it, and ends it with the server). Wine starts the desktop's process
// for the first program that makes a window and ends it once no program uses
// the desktop; a process so started keeps that program's output open, and
// whoever reads the output waits. Started first, with its output going
// nowhere, and staying, this program keeps one desktop for the whole run.
#include <windows.h>

int wmain() {
  // A message-only window: the desktop is made for it, nothing is shown.
  if (!CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {
    return 1;
  }
  Sleep(INFINITE);
  return 0;
}
