#pragma once
// The fuzzer's work on inputs one at a time, in this process: replaying
// findings and shrinking one.
#include <string>
#include <vector>

// Applies each file once and prints what it did and found. 0 when nothing
// was found, 1 when something was, 2 when a file cannot be read or the
// scratch roots cannot be set up.
int ReplayInputs(const std::vector<std::wstring>& files);

// Removes pieces of the input in file, then single tokens and units, as long
// as its first finding's kind stays, and writes FILE.min.rgs. 0 when written,
// 1 when the input shows no finding, 2 when it cannot be read or the scratch
// roots cannot be set up.
int MinimizeInput(const std::wstring& file);
