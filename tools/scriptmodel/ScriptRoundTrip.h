#pragma once
// What registering and then unregistering a script may leave behind, shared by
// the random script test and the script fuzzer.
#include <windows.h>

#include <string>
#include <vector>

class CRegObject;

// What the engine will read of a script: whether it names only roots that
// the caller has redirected, the roots it names at all (only those can
// change), and the names that stand right behind a NoRemove. An expansion
// that fails touches no key, so such a script counts as applicable as it is.
struct ScriptReading {
  bool isApplicable = true;
  std::vector<HKEY> namedRoots;
  std::vector<std::wstring> noRemoveNames;
  // The names behind Delete (and behind Delete NoRemove).
  std::vector<std::wstring> deleteNames;
  size_t rootNameTokens = 0;        // tokens that are root key names
  bool hasRemovingKeyword = false;  // ForceRemove or Delete somewhere
};

// Reads the expanded script token by token; every token that is a root key
// name not in redirectedRoots makes the script not applicable.
ScriptReading ReadScript(const CRegObject& registrar, const std::wstring& script,
                         const std::vector<HKEY>& redirectedRoots);

// The results ApplyScript may give for a script without allocation failures:
// success, syntax errors, odd bytes, numbers that do not convert, and the
// registry's own failures.
bool IsExpectedScriptResult(HRESULT result);
