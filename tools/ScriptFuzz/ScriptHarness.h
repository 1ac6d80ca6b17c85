#pragma once
// Applies one script the way the fuzzer checks it: registered, registered
// again, unregistered, in scratch keys that stand in for every root key a
// script can name, with the invariants checked after each step.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CanaryRoots.h"
#include "SharedState.h"
#include "registrar/RegObject.h"
#include "tools/scriptmodel/ModelCheck.h"
#include "tools/scriptmodel/ScriptModel.h"

struct ScriptReading;

struct InputOutcome {
  bool isSkipped = false;  // names a root that cannot be redirected
  HRESULT registerResult = S_OK;
  HRESULT unregisterResult = S_OK;
  double seconds = 0;
  std::vector<Finding> findings;
  std::string registeredTree;  // the scratch trees after a registration that succeeded
  // Hashes of what the input exercised (token sequences, results, the shape
  // of the tree it registered); an input with a new one joins the corpus.
  std::vector<uint64_t> features;
  double phaseSeconds[kFuzzPhases] = {};
  bool modelChecks[kModelCounts] = {};  // what the model checked
};

class ScriptHarness {
 public:
  // Makes one scratch key per root below
  // HKEY_CURRENT_USER\Software\BrevonTests\<scratchName> and points the
  // process's predefined roots at them. The guarded heap must be installed.
  explicit ScriptHarness(const std::wstring& scratchName);
  ScriptHarness(const ScriptHarness&) = delete;
  ScriptHarness& operator=(const ScriptHarness&) = delete;

  // Empty when every root lands in its scratch key, else what went wrong.
  const std::string& SetupError() const { return m_scratch.SetupError(); }

  // Empties the scratch keys the script may change, then registers it,
  // registers it again when that succeeded, unregisters it, and checks each
  // step: results, engine blocks, the trees, the read-through.
  InputOutcome Run(const std::wstring& script);

  // Every root still lands in its scratch key; a finding for each that does not.
  std::vector<Finding> CheckRedirection() { return m_scratch.CheckRedirection(); }

  // The scratch trees, one section per root, for the replay report.
  std::string DescribeScratch() const { return m_scratch.Describe(); }

  // Scripts name HKEY_PERFORMANCE_DATA, which cannot be redirected, as
  // HKEY_DYN_DATA instead.
  static std::wstring NeutraliseRoots(const std::wstring& script);

  static std::wstring ScratchPath(const std::wstring& scratchName);

 private:
  // A registration that failed leaves everything as it was before it ran.
  void CheckFailedRegistration(const std::wstring& script, const ScriptReading& reading,
                               InputOutcome& outcome);
  // After tree (a registration of script), a registration of script with a
  // key the registry refuses inside one of its blocks fails and leaves tree
  // as it was (but for what ForceRemove and Delete removed).
  void CheckUndoOfRegisteredTree(const std::wstring& script, const ScriptReading& reading,
                                 const std::string& tree, InputOutcome& outcome);
  // Unregistering script with a fault inside a block of a missing key removes
  // no key that the script names only at another level.
  struct Decoy {
    HKEY root;
    std::wstring path;
  };
  // Keys that the registered script names, but at another level than it
  // makes them: a key A\C for each A\B\C registered. A few.
  std::vector<Decoy> FindDecoys(const ScriptReading& reading);
  void CheckLevelsBelowAMissingKey(const std::wstring& script, const std::vector<Decoy>& decoys,
                                   InputOutcome& outcome);
  // script with fault put in behind one of its block-opening braces (picked
  // at random), where an entry begins; empty when it has none.
  std::wstring InsertFault(const std::wstring& script, const std::wstring& fault);
  uint32_t NextRandom();
  void CheckApplyResult(const char* step, HRESULT result, size_t liveBefore, InputOutcome& outcome);
  void CheckReadThrough(const std::wstring& script, InputOutcome& outcome);
  // After a registration or an unregistration: the engine took and refused
  // the scripts the grammar does, and left what the model left.
  void CheckWithModel(const ScriptModel& model, bool isRegistering, HRESULT result,
                      std::vector<ModelRoot>& roots, const std::vector<ModelScratchRoot>& scratches,
                      InputOutcome& outcome);

  CCanaryRoots m_scratch;
  CRegObject m_registrar;
  std::vector<ModelReplacement> m_replacements;  // those of m_registrar
  uint32_t m_random = 0x9E3779B9u;
  unsigned m_insertions = 0;
};

// The same HRESULT as 8 hexadecimal digits.
std::string DescribeResult(HRESULT result);
