#include "tools/common/ImageFile.h"

#include <algorithm>
#include <cstdio>

#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"

namespace {

// Reads count bytes at offset; false when the file is shorter.
bool ReadAt(HANDLE file, ULONGLONG offset, void* bytes, DWORD count) noexcept {
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ReadFile(file, bytes, count, &read, nullptr) && read == count;
}

// Where the section headers and the data of each section end.
ULONGLONG FindImageEnd(HANDLE file, ULONGLONG sections, WORD count) noexcept {
  ULONGLONG end = sections + static_cast<ULONGLONG>(count) * sizeof(IMAGE_SECTION_HEADER);
  for (WORD index = 0; index < count; ++index) {
    IMAGE_SECTION_HEADER section = {};
    if (!ReadAt(file, sections + index * sizeof(section), &section, sizeof(section))) break;
    if (section.SizeOfRawData)
      end = std::max<ULONGLONG>(end, ULONGLONG(section.PointerToRawData) + section.SizeOfRawData);
  }
  return end;
}

struct MachineName {
  WORD machine;
  const wchar_t* name;
  const wchar_t* fullName;
};

const MachineName kMachineNames[] = {
    {IMAGE_FILE_MACHINE_AMD64, L"x64", L"a 64-bit (x64)"},
    {IMAGE_FILE_MACHINE_ARM64, L"ARM64", L"an ARM64"},
    {IMAGE_FILE_MACHINE_I386, L"x86", L"a 32-bit (x86)"},
    {IMAGE_FILE_MACHINE_ARMNT, L"ARM", L"a 32-bit ARM"},
};

const MachineName* FindMachineName(WORD machine) noexcept {
  for (const MachineName& row : kMachineNames) {
    if (row.machine == machine) return &row;
  }
  return nullptr;
}

std::wstring MachineNumberText(WORD machine) {
  wchar_t text[16];
  std::swprintf(text, std::size(text), L"machine 0x%04X", machine);
  return text;
}

}  // namespace

HRESULT ReadImageHeaders(const std::wstring& path, ImageHeaders& headers) noexcept {
  headers = ImageHeaders();
  CUniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.isValid()) return HresultFromLastError();
  LARGE_INTEGER size = {};
  if (GetFileSizeEx(file.get(), &size)) headers.fileBytes = static_cast<ULONGLONG>(size.QuadPart);
  WORD mark = 0;
  headers.hasDosMark = ReadAt(file.get(), 0, &mark, sizeof(mark)) && mark == IMAGE_DOS_SIGNATURE;
  headers.hasDosHeader = ReadAt(file.get(), 0, &headers.dos, sizeof(headers.dos));
  if (!headers.hasDosHeader || headers.dos.e_magic != IMAGE_DOS_SIGNATURE) return S_OK;
  const ULONGLONG at = static_cast<DWORD>(headers.dos.e_lfanew);
  headers.hasPeHeader =
      ReadAt(file.get(), at, &headers.signature, sizeof(headers.signature)) &&
      ReadAt(file.get(), at + sizeof(headers.signature), &headers.file, sizeof(headers.file));
  if (!headers.hasPeHeader || headers.signature != IMAGE_NT_SIGNATURE) return S_OK;
  const ULONGLONG sections =
      at + sizeof(headers.signature) + sizeof(headers.file) + headers.file.SizeOfOptionalHeader;
  headers.imageBytes = FindImageEnd(file.get(), sections, headers.file.NumberOfSections);
  return S_OK;
}

HRESULT ReadImageKind(const std::wstring& path, ImageKind& kind) noexcept {
  ImageHeaders headers;
  const HRESULT read = ReadImageHeaders(path, headers);
  if (FAILED(read)) return read;
  if (!headers.IsPortableExecutable()) return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
  kind.machine = headers.file.Machine;
  kind.isDll = (headers.file.Characteristics & IMAGE_FILE_DLL) != 0;
  return S_OK;
}

std::wstring DescribeMachine(WORD machine) {
  const MachineName* row = FindMachineName(machine);
  return row ? row->name : MachineNumberText(machine);
}

std::wstring DescribeMachineFully(WORD machine) {
  const MachineName* row = FindMachineName(machine);
  return row ? row->fullName : L"a " + MachineNumberText(machine);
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
  const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
  USHORT process = 0, native = 0;
  if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native) && native != 0)
    return native;
  return OwnMachine();
}
