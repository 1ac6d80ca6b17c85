#pragma once
// Registry scripts generated from the grammar, some of them edited at random
// by the script mutator; the random script test and the fuzzer both take their
// scripts from here. The same seed always gives the same script.
#include <cstdint>
#include <random>
#include <string>

class ScriptGenerator {
 public:
  explicit ScriptGenerator(uint32_t seed) : m_random(seed) {}

  // One to three root blocks below HKCR, HKLM, HKU, HKCC or HKDD (in various
  // spellings), nested at most four deep; half of the scripts then get the
  // mutator's edits. References name only MODULE and APPID.
  std::wstring Generate();

 private:
  int Pick(int count);
  bool Chance(int percent);
  template <size_t N>
  std::wstring PickOf(const wchar_t* const (&choices)[N]) {
    return choices[Pick(static_cast<int>(N))];
  }

  std::wstring Blank();
  std::wstring Keyword(const wchar_t* word);
  std::wstring KeyName();
  std::wstring ValueText(wchar_t letter);
  std::wstring ValueClause();
  void AppendBody(std::wstring& script, int depth);

  std::mt19937 m_random;
};
