#pragma once
// regscript check-inf: the findings of the INF rules, one line each.
#include <string>
#include <vector>

#include "Regscript.h"

// Reviews each INF and prints its findings, FILE:LINE: RULE: message (a
// warning with "warning: " before its message), then "FILE: every rule
// holds" when none failed. Returns 0 when every rule holds in every file
// (warnings allowed), 1 otherwise.
int RunCheckInf(const std::vector<std::wstring>& files, CRegscriptOutput& output);

// The command's help, with each rule and the documentation it comes from.
std::wstring InfCheckUsage();
