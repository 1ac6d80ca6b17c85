#pragma once
// The commands of regscript, apart from the console they print to.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "ScriptLocator.h"

// Where the commands print; text ends in new lines.
class CRegscriptOutput {
 public:
  virtual void WriteOut(const std::wstring& text) = 0;
  virtual void WriteError(const std::wstring& text) = 0;
  // A file's bytes as they stand (capture's text, which may be UTF-16). By
  // default they are read back as text (UTF-16 LE after its byte-order mark,
  // else UTF-8) and written with WriteOut.
  virtual void WriteOutBytes(const std::string& bytes);

 protected:
  ~CRegscriptOutput() = default;
};

constexpr int kExitUsage = 2;    // a bad command line
constexpr int kExitUnclean = 1;  // a script failed, or a file is not clean or cannot be read

// Runs the command line (the arguments after the program name) and returns
// the exit status.
int RunRegscript(const std::vector<std::wstring>& arguments, CRegscriptOutput& output);

// Reads a whole file as bytes. The HRESULT of the failing file call, or
// E_OUTOFMEMORY for a file too big for the engine.
HRESULT ReadScriptFile(const std::wstring& path, std::string& bytes);

// Writes the bytes as the whole of the file, made afresh. The HRESULT of the
// failing file call.
HRESULT WriteWholeFile(const std::wstring& path, const std::string& bytes);

// Applies the script bytes (8-bit text in the ANSI code page) with the
// replacements, registering or unregistering, to whatever the root keys of
// this process stand for, and tells where and why the engine stopped.
ScriptVerdict ApplyScriptFile(
    const std::string& bytes,
    const std::vector<std::pair<std::wstring, std::wstring>>& replacements, bool registering);

// check of one script text: registered into a fresh scratch registry.
ScriptVerdict CheckScriptText(
    const std::string& bytes,
    const std::vector<std::pair<std::wstring, std::wstring>>& replacements);
