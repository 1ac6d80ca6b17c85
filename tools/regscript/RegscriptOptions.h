#pragma once
// The command line of regscript.
#include <string>
#include <utility>
#include <vector>

#include "CaptureFormat.h"

enum class RegscriptCommand { Help, Check, Show, Register, Unregister, Capture, CheckInf };

struct RegscriptOptions {
  RegscriptCommand command = RegscriptCommand::Help;
  RegscriptCommand helpTopic = RegscriptCommand::Help;  // help COMMAND, COMMAND --help
  std::vector<std::wstring> files;
  // --set NAME=VALUE, in the order given; the first of a name counts.
  std::vector<std::pair<std::wstring, std::wstring>> replacements;
  bool isUnregister = false;                  // show --unregister
  CaptureFormat format = CaptureFormat::Inf;  // capture --format NAME
  bool isDelReg = false;                      // capture --delreg: the INF's DelReg lines too
  std::wstring outputFile;                    // capture --output FILE; empty: standard output
  // capture --package-path PATH: the DLL's path as the INF names it (INF
  // text, such as %13%\amd64\BrevonUI.dll); empty: %13%\FILE.dll.
  std::wstring packagePath;
  unsigned timeoutSeconds = 60;  // capture --timeout SECONDS: how long the DLL may take
  // capture's hidden child mode (--child FILE): the DLL is called in this
  // process and the text written to FILE, for a parent that outlives the DLL.
  std::wstring childResultFile;
};

// Reads the arguments after the program name. False with a message for an
// unknown command or option, a missing or bad value, or a wrong number of files.
bool ParseRegscriptOptions(const std::vector<std::wstring>& arguments, RegscriptOptions& options,
                           std::wstring& error);

// The help of a command (Help: of the program), ending in a new line.
std::wstring RegscriptUsage(RegscriptCommand command);

// The replacements check gives when --set does not: the names BrevonUI.dll
// supplies to its own scripts, with stand-in values.
const std::vector<std::pair<std::wstring, std::wstring>>& CheckDefaultReplacements();
