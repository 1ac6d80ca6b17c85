/*
 * Predicts what applying a script can touch by running the engine's own expansion and tokenizer
 * over it without applying it, and tells which result codes are acceptable afterwards. Tokens are
 * judged by their text alone, not by their place in the grammar, so a root name used as a plain
 * key name counts too.
 */
#include "tools/scriptmodel/ScriptRoundTrip.h"

#include <algorithm>

#include "base/TestSeams.h"
#include "registrar/RegObject.h"
#include "registrar/ScriptParser.h"

ScriptReading ReadScript(const CRegObject& registrar, const std::wstring& script,
                         const std::vector<HKEY>& redirectedRoots) {
  ScriptReading reading;
  LPOLESTR expanded = nullptr;
  if (FAILED(ExpandScript(registrar.Replacements(), script.c_str(), &expanded))) return reading;
  CScriptParser parser(expanded, nullptr);
  // The buffer is shared by all calls, so two threads must not read scripts at once.
  static TokenBuffer token;
  bool afterNoRemove = false;
  bool afterDelete = false;
  while (SUCCEEDED(parser.ReadToken(token))) {
    const HKEY root = RootKeyFromName(token);
    if (root &&
        std::find(redirectedRoots.begin(), redirectedRoots.end(), root) == redirectedRoots.end()) {
      reading.isApplicable = false;
    }
    if (root) ++reading.rootNameTokens;
    reading.hasRemovingKeyword = reading.hasRemovingKeyword ||
                                 lstrcmpiW(token, L"ForceRemove") == 0 ||
                                 lstrcmpiW(token, L"Delete") == 0;
    if (root && std::find(reading.namedRoots.begin(), reading.namedRoots.end(), root) ==
                    reading.namedRoots.end()) {
      reading.namedRoots.push_back(root);
    }
    if (afterNoRemove) reading.noRemoveNames.push_back(token);
    if (afterDelete) reading.deleteNames.push_back(token);
    const bool isNoRemove = lstrcmpiW(token, L"NoRemove") == 0;
    // Both flags describe the previous token and change only after use. In "Delete NoRemove X",
    // NoRemove enters deleteNames, and X enters both lists.
    afterDelete = lstrcmpiW(token, L"Delete") == 0 || (afterDelete && isNoRemove);
    afterNoRemove = isNoRemove;
  }
  // Through the engine's hook: the block may come from a test's allocator.
  FreeTaskMemory(expanded);
  return reading;
}

bool IsExpectedScriptResult(HRESULT result) {
  // Success must be exactly S_OK; S_FALSE does not pass.
  return result == S_OK || result == DISP_E_EXCEPTION || result == E_FAIL ||
         result == DISP_E_TYPEMISMATCH || result == DISP_E_OVERFLOW ||
         (FAILED(result) && HRESULT_FACILITY(result) == FACILITY_WIN32);
}
