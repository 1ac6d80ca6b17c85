#pragma once
// A second reading of registry scripts, written from the language's rules and
// sharing no code with the engine: it expands, tokenizes and parses a script
// itself, and plays registering and unregistering on trees of keys held in
// memory. The fuzzer and the random test compare the registry with it.
#include <windows.h>

#include <string>
#include <vector>

struct ModelValue {
  std::wstring name;  // empty: the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct ModelKey {
  std::wstring name;
  std::vector<ModelValue> values;
  std::vector<ModelKey> children;
};

// One predefined root as the model sees it: the handle the script names it
// by, and what is below it.
struct ModelRoot {
  HKEY root;
  ModelKey tree;
};

// What the registry under test takes, which differs between platforms: the
// longest key name (Windows takes 255 units, Wine 256) and the deepest key
// below a scratch key (Windows stops at the 512th level from \REGISTRY; Wine
// has no limit). The model plays the registry with the limits last set.
struct RegistryLimits {
  size_t longestKeyName;
  size_t deepestKey;  // levels below the scratch key
};
// Measures them with keys made below scratch (and removed again).
RegistryLimits MeasureRegistryLimits(HKEY scratch);
// The longest key name alone (255 or 256 units; 0 when neither is taken).
size_t MeasureLongestKeyName(HKEY scratch);
void SetModelRegistryLimits(const RegistryLimits& limits);

// The tree below key, read from the registry.
ModelKey LoadModelTree(HKEY key);

// The tree in the form of DescribeRegistryTree (support/RegistrySnapshot.h),
// so that the two can be compared line by line.
std::string DescribeModelTree(const ModelKey& tree);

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
  std::vector<Block> m_blocks;            // as registering reads them
  Verdict m_verdict = Verdict::Applies;
  HRESULT m_refusal = S_OK;
};

// Compares the engine's result of registering the script with the model's
// verdict, and registers the script into roots. Empty when the two agree,
// else what differs. isTreeComparable comes back true when roots hold what
// the engine should have left: after a success, after a refusal of the
// grammar (the blocks before the refused one), and after a key the registry
// refuses (the blocks before its block).
std::string CompareRegistrationResult(const ScriptModel& model, HRESULT result,
                                      std::vector<ModelRoot>& roots, bool& isTreeComparable);

// The same for unregistering: a script unregistering refuses is refused with
// the grammar's result and changes nothing; one it takes is unregistered
// unless the registry refuses a key name.
std::string CompareUnregistrationResult(const ScriptModel& model, HRESULT result,
                                        std::vector<ModelRoot>& roots, bool& isTreeComparable);

// The lines (in DescribeRegistryTree's form) that one of the trees has and
// the other lacks; empty when they are equal.
std::string DescribeTreeDifferences(const std::string& expected, const std::string& actual);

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
