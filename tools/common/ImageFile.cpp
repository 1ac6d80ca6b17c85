#include "tools/common/ImageFile.h"

#include <cstdio>

#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"

namespace {
// Reads count bytes at offset; false when the file is shorter.
bool ReadAt(HANDLE file, LONG offset, void* bytes, DWORD count) noexcept {
  if (SetFilePointer(file, offset, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  DWORD read = 0;
  return ReadFile(file, bytes, count, &read, nullptr) && read == count;
}
}  // namespace

HRESULT ReadImageKind(const std::wstring& path, ImageKind& kind) noexcept {
  CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.isValid()) return HresultFromLastError();
  const HRESULT notImage = HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
  IMAGE_DOS_HEADER dos;
  if (!ReadAt(file.get(), 0, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) {
    return notImage;
  }
  DWORD signature = 0;
  IMAGE_FILE_HEADER header;
  if (!ReadAt(file.get(), dos.e_lfanew, &signature, sizeof(signature)) || signature != IMAGE_NT_SIGNATURE ||
      !ReadAt(file.get(), dos.e_lfanew + static_cast<LONG>(sizeof(signature)), &header, sizeof(header))) {
    return notImage;
  }
  kind.machine = header.Machine;
  kind.isDll = (header.Characteristics & IMAGE_FILE_DLL) != 0;
  return S_OK;
}

std::wstring DescribeMachine(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64: return L"x64";
    case IMAGE_FILE_MACHINE_ARM64: return L"ARM64";
    case IMAGE_FILE_MACHINE_I386: return L"x86";
    case IMAGE_FILE_MACHINE_ARMNT: return L"ARM";
    default: {
      wchar_t text[16];
      std::swprintf(text, std::size(text), L"machine 0x%04X", machine);
      return text;
    }
  }
}

WORD OwnMachine() noexcept {
#if defined(__aarch64__) || defined(_M_ARM64)
  return IMAGE_FILE_MACHINE_ARM64;
#else
  return IMAGE_FILE_MACHINE_AMD64;
#endif
}

WORD NativeMachine() noexcept {
  // IsWow64Process2 came with Windows 10 1709; before it, a 64-bit program
  // ran only on x64.
  using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
  USHORT process = 0, native = 0;
  if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native) && native != 0) return native;
  return OwnMachine();
}
