/*
 * Moves script text between files and UTF-16 strings, and finds, creates and names the places that
 * hold it. Paths go through ToWindowsPath before they reach a Win32 call, so either slash form may
 * be passed in. Both writers end in WriteBytes, which replaces the whole file; the script writer
 * first picks an encoding that ReadScriptFile can tell by the leading bytes.
 */
#include "FuzzFiles.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "base/UniqueHandle.h"
#include "tools/common/Utf8.h"

namespace {

bool WriteBytes(const std::wstring& path, const void* bytes, size_t count) {
  const CUniqueFile file(CreateFileW(ToWindowsPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes, static_cast<DWORD>(count), &written, nullptr) &&
         written == count;
}

// A high unit directly followed by a low one is a pair and is stepped over whole: D83D DE00
// passes, while DE00 alone, or D83D at the end of the text, returns true.
bool HasUnpairedSurrogate(const std::wstring& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::wstring ToWindowsPath(const std::wstring& path) {
  std::wstring converted = path;
  std::replace(converted.begin(), converted.end(), L'/', L'\\');
  // Tests the path as given, since the copy has backslashes by now. A path that came with leading
  // backslashes, such as a network share, gets no drive.
  if (!path.empty() && path[0] == L'/') converted = L"Z:" + converted;
  return converted;
}

bool ReadScriptFile(const std::wstring& path, std::wstring& text) {
  const CUniqueFile file(CreateFileW(ToWindowsPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  // Refuses more than 67,108,864 bytes before any memory is taken for them.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) return false;
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips the read and gives an empty text with success.
  if (!bytes.empty() &&
      (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
       read != bytes.size())) {
    return false;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text.assign((bytes.size() - 2) / 2, L'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes.data() + 2, text.size() * 2);
  } else {
    size_t start = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    const int count = static_cast<int>(bytes.size() - start);
    text.clear();
    if (count > 0) {
      // The first call only measures, the second fills. With flags 0, malformed bytes become
      // replacement characters instead of failing the call.
      const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, nullptr, 0);
      text.assign(static_cast<size_t>(units), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, &text[0], units);
    }
  }
  const size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  return true;
}

bool WriteScriptFile(const std::wstring& path, const std::wstring& text) {
  // UTF-8 has no form for a lone surrogate, so such a text would read back as a different input.
  if (!HasUnpairedSurrogate(text)) return WriteTextFile(path, ToUtf8(text));
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  return WriteBytes(path, bytes.data(), bytes.size());
}

bool WriteTextFile(const std::wstring& path, const std::string& text) {
  return WriteBytes(path, text.data(), text.size());
}

std::vector<std::wstring> ListFiles(const std::wstring& folder, const wchar_t* extension) {
  std::vector<std::wstring> files;
  const std::wstring base = ToWindowsPath(folder) + L"\\";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((base + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  const size_t extensionLength = std::wcslen(extension);
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = found.cFileName;
    // The length test keeps the pointer inside the name, and leaves out a file called just ".rgs".
    // Case is ignored, so "A.RGS" matches.
    if (name.size() > extensionLength &&
        lstrcmpiW(name.c_str() + name.size() - extensionLength, extension) == 0) {
      files.push_back(base + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(files.begin(), files.end());
  return files;
}

bool CreateFolders(const std::wstring& folder) {
  const std::wstring path = ToWindowsPath(folder);
  // Starting at 3 skips the drive's own backslash: for Z:\work\x the loop creates Z:\work, and the
  // call after it creates the last folder. Failures for folders that already exist are ignored;
  // the attributes read at the end decide.
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryW(path.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(ToWindowsPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint64_t HashText(const std::wstring& text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (wchar_t unit : text) {
    // Mixes in a whole 16-bit unit per step, not a byte, and the product wraps at 64 bits.
    hash = (hash ^ static_cast<uint16_t>(unit)) * 0x100000001B3ull;
  }
  return hash;
}

std::wstring HashName(const std::wstring& text) {
  wchar_t name[17];
  std::swprintf(name, 17, L"%016llx", static_cast<unsigned long long>(HashText(text)));
  return name;
}
