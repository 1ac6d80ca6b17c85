// regscript: checks, shows and applies registry scripts with BrevonUI's own
// registry script engine. `regscript --help` tells how.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Regscript.h"
#include "tools/common/Utf8.h"

namespace {

// Prints to the console as text of its own, elsewhere (files, pipes) as UTF-8.
void WriteText(DWORD stream, const std::wstring& text) {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const std::string bytes = ToUtf8(text);
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

class CConsoleOutput final : public CRegscriptOutput {
 public:
  void WriteOut(const std::wstring& text) override { WriteText(STD_OUTPUT_HANDLE, text); }
  void WriteError(const std::wstring& text) override { WriteText(STD_ERROR_HANDLE, text); }
  // To a console as its text, elsewhere byte for byte.
  void WriteOutBytes(const std::string& bytes) override {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode)) {
      CRegscriptOutput::WriteOutBytes(bytes);
      return;
    }
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  CConsoleOutput output;
  try {
    // Skips the program name: argc 2 yields one argument. With argc 0 both ends are argv, an empty
    // range.
    std::vector<std::wstring> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return RunRegscript(arguments, output);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler must come before the general one.
    output.WriteError(L"regscript: out of memory\n");
    return static_cast<int>(E_OUTOFMEMORY);
  } catch (const std::exception&) {
    output.WriteError(L"regscript: an unexpected failure\n");
    return static_cast<int>(E_UNEXPECTED);
  }
}
