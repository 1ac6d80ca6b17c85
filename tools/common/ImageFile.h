#pragma once
// What a file's PE header says about it, read without loading it.
#include <windows.h>

#include <string>

struct ImageKind {
  WORD machine = 0;    // IMAGE_FILE_MACHINE_*
  bool isDll = false;  // IMAGE_FILE_DLL
};

// Reads the headers of the file at path. HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)
// when it is not a PE image; the file system's error when it cannot be read.
HRESULT ReadImageKind(const std::wstring& path, ImageKind& kind) noexcept;

// "x64", "ARM64", "x86", "ARM", else the number.
std::wstring DescribeMachine(WORD machine);

// The machine type of the processes that load an effects page: the Sound
// control panel runs as a native process, so the machine's native type (x64
// also for this program under emulation on ARM64).
WORD NativeMachine() noexcept;
// The machine type this program was built for.
WORD OwnMachine() noexcept;
