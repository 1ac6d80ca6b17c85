#include "support/ImageStub.h"

#include <cstring>
#include <fstream>

void WriteImageStub(const std::wstring& path, WORD machine) {
  std::string bytes(0x200, '\0');
  IMAGE_DOS_HEADER dos = {};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = 0x80;
  memcpy(&bytes[0], &dos, sizeof(dos));
  memcpy(&bytes[0x80], "PE\0\0", 4);
  IMAGE_FILE_HEADER header = {};
  header.Machine = machine;
  header.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
  header.Characteristics = IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE;
  memcpy(&bytes[0x84], &header, sizeof(header));
  const WORD magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  memcpy(&bytes[0x84 + sizeof(header)], &magic, sizeof(magic));
  std::ofstream(path.c_str(), std::ios::binary) << bytes;
}
