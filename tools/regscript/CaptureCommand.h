#pragma once
// regscript capture: the DLL's registration as INF or .reg text.
#include "Regscript.h"
#include "RegscriptOptions.h"

// Runs the DLL's DllRegisterServer and DllUnregisterServer in a child process
// of this program (options.childResultFile set: is that child) and prints the
// text, or writes it whole to options.outputFile. What a child that was ended
// left is cleaned up; 0, or kExitUnclean with the reasons on standard error.
int RunCapture(const RegscriptOptions& options, CRegscriptOutput& output);
