#pragma once
// A second reading of registry scripts, written from the language's rules and
// sharing no code with the engine: it expands, tokenizes and parses a script
// itself (ScriptModel.cpp), and plays registering and unregistering on trees
// of keys held in memory (ModelTree.cpp). The fuzzer and the random test
// compare the registry with it (ModelCheck.h).
#include <windows.h>

#include <string>
#include <vector>

#include "tools/scriptmodel/ModelTree.h"

struct ModelReplacement {
  std::wstring name;
  std::wstring value;
};

class ScriptModel {
 public:
  enum class Verdict {
    Applies,  // within the grammar: Register predicts the trees
    Refused,  // refused before anything is written; Refusal() says how
  };

  // Expands and parses script with the given replacements. Unregistering
  // takes what registering takes: a script the grammar refuses, value texts
  // included, is refused both ways.
  ScriptModel(const std::wstring& script, const std::vector<ModelReplacement>& replacements);

  Verdict GetVerdict() const { return m_verdict; }
  // The result the grammar gives a refused script, in the order it is read.
  HRESULT Refusal() const { return m_refusal; }
  // The roots the script names, each once.
  std::vector<HKEY> NamedRoots() const;

  // Registers the script into roots (which must hold every root it names)
  // block by block: a block that fails leaves roots as they were before it,
  // what its ForceRemove and Delete removed included; the blocks before it
  // stay. False when a block fails: the grammar refuses it, or the registry
  // would refuse a key of it (a name longer than it takes).
  bool Register(std::vector<ModelRoot>& roots) const;
  // Unregisters the script from roots. False when unregistering refuses the
  // script (roots unchanged) or the registry would refuse a key name (roots
  // partly changed).
  bool Unregister(std::vector<ModelRoot>& roots) const;

  struct Entry;
  struct Block {
    HKEY root;
    std::vector<Entry> entries;
  };

 private:
  std::vector<Block> m_blocks;  // as registering reads them
  Verdict m_verdict = Verdict::Applies;
  HRESULT m_refusal = S_OK;
};

// One entry of a block: a key (maybe behind ForceRemove), a Delete, or a value.
struct ScriptModel::Entry {
  enum class Kind { Key, Delete, Value };
  Kind kind = Kind::Key;
  bool isForceRemove = false;
  bool isNoRemove = false;
  std::wstring name;
  bool hasValue = false;  // a key's default value, or the value of a value entry
  ModelValue value;
  bool hasBlock = false;
  std::vector<Entry> block;
};
