#pragma once
// Runs another program of the build or of the prefix, as people and scripts do.
#include <windows.h>

#include <string>
#include <vector>

struct ProcessRun {
  DWORD exitCode = 0xFFFFFFFF;  // also when the program could not be started
  DWORD processId = 0;
  std::string out;  // what it wrote to standard output
  std::string err;  // and to standard error
};

// Runs the command line with no window, waits for it (a test failure after a
// minute) and collects its output.
ProcessRun RunCommandLine(std::wstring commandLine);
// The same for a program and its arguments, each put in double quotes.
ProcessRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments);
