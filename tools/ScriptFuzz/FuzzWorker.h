#pragma once
// One worker process of the fuzzer: takes inputs from its corpus, mutates
// them, applies each through ScriptHarness and records what breaks.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class ScriptHarness;
struct SharedState;

struct WorkerOptions {
  int slot = 0;
  std::wstring mapping;      // name of the shared state's file mapping
  std::wstring scratchName;  // below HKEY_CURRENT_USER\Software\BrevonTests
  uint64_t seed = 1;
  std::vector<std::wstring> corpusFolders;
  std::wstring workFolder;
  bool isFresh = false;  // no grown corpus read or written
  size_t maxUnits = 65536;
};

// Runs until the shared state says stop or its input limit is reached.
// 0 after a clean stop, 2 when the scratch roots cannot be set up.
int RunWorker(const WorkerOptions& options);

// Writes input as <crash folder>\<kind>-<hash>.rgs with a .txt beside it that
// holds description; false when that input was written before. Keeps
// <kind>-smallest.rgs the shortest input of the kind seen so far.
bool WriteFinding(const std::wstring& workFolder, const char* kind, const std::wstring& input,
                  const std::string& description);

// How many handles applying input leaves open, each time it is applied
// (applied twice); 0 when none.
size_t CountLeakedHandles(ScriptHarness& harness, const std::wstring& input);

// The .rgs files of the folders, in order, each text once.
std::vector<std::wstring> LoadScripts(const std::vector<std::wstring>& folders);
