#pragma once
// What a file's PE headers say about it, read without loading it.
#include <windows.h>

#include <string>

// The headers at the start of a file, as far as it holds them.
struct ImageHeaders {
  ULONGLONG fileBytes = 0;
  bool hasDosMark = false;    // it starts with MZ
  bool hasDosHeader = false;  // the whole DOS header is there
  IMAGE_DOS_HEADER dos = {};
  bool hasPeHeader = false;  // the signature and the file header at dos.e_lfanew are there
  DWORD signature = 0;
  IMAGE_FILE_HEADER file = {};
  ULONGLONG imageBytes = 0;  // where the headers and the sections' data end; 0 without a PE header

  // An MZ file with a PE header after it.
  bool IsPortableExecutable() const noexcept {
    return hasDosHeader && dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 && hasPeHeader &&
           signature == IMAGE_NT_SIGNATURE;
  }
};

// Reads what the file at path holds of its headers. The file system's error
// when it cannot be opened; else S_OK, however little of them it holds.
HRESULT ReadImageHeaders(const std::wstring& path, ImageHeaders& headers) noexcept;

struct ImageKind {
  WORD machine = 0;    // IMAGE_FILE_MACHINE_*
  bool isDll = false;  // IMAGE_FILE_DLL
};

// Reads the headers of the file at path. HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)
// when it is not a PE image; the file system's error when it cannot be read.
HRESULT ReadImageKind(const std::wstring& path, ImageKind& kind) noexcept;

// "x64", "ARM64", "x86", "ARM", else "machine 0x01C4".
std::wstring DescribeMachine(WORD machine);
// The same with its width and an article: "a 64-bit (x64)", "an ARM64",
// "a 32-bit (x86)", "a 32-bit ARM", else "a machine 0x01C4".
std::wstring DescribeMachineFully(WORD machine);

// The machine type of the processes that load an effects page: the Sound
// control panel runs as a native process, so the machine's native type (x64
// also for this program under emulation on ARM64).
WORD NativeMachine() noexcept;
// The machine type this program was built for.
WORD OwnMachine() noexcept;
