#pragma once
// Random edits of registry scripts that know the language's characters,
// tokens and blocks: unit flips, inserted grammar tokens, keywords, braces,
// quotes and references, spliced tokens of other scripts, duplicated blocks,
// deep nesting, and tokens at the length limits.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

class ScriptMutator {
 public:
  ScriptMutator(uint64_t seed, size_t maxUnits) : m_random(seed), m_maxUnits(maxUnits) {}

  // Applies one or more edits to script; other (may be script itself) gives
  // material for splices and crossovers. The result holds at most maxUnits
  // units and no NUL.
  void Mutate(std::wstring& script, const std::wstring& other);

  // A number in [0, count).
  size_t Pick(size_t count) {
    return count == 0 ? 0 : std::uniform_int_distribution<size_t>(0, count - 1)(m_random);
  }
  bool Chance(int percent) { return Pick(100) < static_cast<size_t>(percent); }

 private:
  struct Range {
    size_t begin;
    size_t end;
  };

  void MutateOnce(std::wstring& script, const std::wstring& other);

  // Blank-separated runs, quotes not considered: good enough to edit by.
  static std::vector<Range> SplitTokens(const std::wstring& script);
  size_t PickPosition(const std::wstring& script);
  size_t PickTokenBoundary(const std::wstring& script);

  std::wstring Blank();
  std::wstring DictionaryToken();
  std::wstring LongToken();
  std::wstring Nesting();
  wchar_t SpecialUnit();

  void FlipUnit(std::wstring& script);
  void InsertUnits(std::wstring& script);
  void InsertToken(std::wstring& script);
  void ReplaceToken(std::wstring& script);
  void EraseRange(std::wstring& script);
  void DuplicateRange(std::wstring& script);
  void SpliceTokens(std::wstring& script, const std::wstring& other);
  void DuplicateBlock(std::wstring& script);
  void WrapInBlocks(std::wstring& script);
  void ChangeCase(std::wstring& script);
  void Crossover(std::wstring& script, const std::wstring& other);
  void RepeatChunk(std::wstring& script);
  void ChangeBlanks(std::wstring& script);
  void SwapTokens(std::wstring& script);

  std::mt19937_64 m_random;
  size_t m_maxUnits;
};
