#pragma once
// Applies one script the way the fuzzer checks it: registered, registered
// again, unregistered, in scratch keys that stand in for every root key a
// script can name, with the invariants checked after each step.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SharedState.h"
#include "registrar/RegObject.h"
#include "support/ModelCheck.h"
#include "support/ScratchRegistry.h"
#include "support/ScriptModel.h"

struct ScriptReading;

// One broken invariant. kind names the rule, detail says how it broke.
struct Finding {
  std::string kind;
  std::string detail;
};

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
  // Restores the roots and deletes the scratch keys.
  ~ScriptHarness();
  ScriptHarness(const ScriptHarness&) = delete;
  ScriptHarness& operator=(const ScriptHarness&) = delete;

  // Empty when every root lands in its scratch key, else what went wrong.
  const std::string& SetupError() const { return m_setupError; }

  // Empties the scratch keys the script may change, then registers it,
  // registers it again when that succeeded, unregisters it, and checks each
  // step: results, engine blocks, the trees, the read-through.
  InputOutcome Run(const std::wstring& script);

  // Every root still lands in its scratch key; a finding for each that does not.
  std::vector<Finding> CheckRedirection();

  // The scratch trees, one section per root, for the replay report.
  std::string DescribeScratch();

  // Scripts name HKEY_PERFORMANCE_DATA, which cannot be redirected, as
  // HKEY_DYN_DATA instead.
  static std::wstring NeutraliseRoots(const std::wstring& script);

  static std::wstring ScratchPath(const std::wstring& scratchName);

 private:
  static constexpr size_t kCanaryCount = 4;

  struct ScratchRoot {
    HKEY root;
    std::string name;
    HKEY key;
    bool mayHoldKeys;  // named by an input since it was last cleared
    // The canaries stay from input to input; these handles read them without
    // a walk down the tree. A canary that changed is planted again.
    HKEY canaryKeys[kCanaryCount];
    HKEY canaryLeaves[kCanaryCount];
    bool isCanaryDamaged;
    std::string cleanTree;  // the tree of the root holding only its canaries
  };

  // Marks the roots the script names; only those can change.
  void MarkNamedRoots(const std::vector<HKEY>& namedRoots);
  // Empties the marked roots but for their canaries; now and then checks that
  // the others hold only theirs.
  void ClearScratch(InputOutcome& outcome);
  void ClearRoot(ScratchRoot& scratch);
  void RestoreScratchKey(ScratchRoot& scratch);
  // Puts keys with a subkey and a value, and a value of the root, that no
  // script names into the root.
  void PlantCanaries(ScratchRoot& scratch);
  void CloseCanaries(ScratchRoot& scratch);
  // A finding for each root whose canary changed, unless the script names it.
  void CheckCanaries(const std::wstring& script, const ScriptReading& reading,
                     InputOutcome& outcome);
  // The scratch trees, canary leaves left out, one section per marked root.
  std::string DumpScratch();
  std::string CleanScratch();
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
  void AddTokenFeatures(const std::wstring& script, InputOutcome& outcome);
  void AddTreeFeatures(const std::string& tree, InputOutcome& outcome);
  void CheckReadThrough(const std::wstring& script, InputOutcome& outcome);
  // The scratch roots of the roots the model names; false when it names a
  // root that has none.
  bool FindModelScratchRoots(const ScriptModel& model, std::vector<ModelScratchRoot>& scratches);
  // After a registration or an unregistration: the engine took and refused
  // the scripts the grammar does, and left what the model left.
  void CheckWithModel(const ScriptModel& model, bool isRegistering, HRESULT result,
                      std::vector<ModelRoot>& roots, const std::vector<ModelScratchRoot>& scratches,
                      InputOutcome& outcome);

  CScratchKey m_parent;
  HKEY m_emptyKey = nullptr;  // stays empty: the read-through check walks below it
  std::vector<ScratchRoot> m_roots;
  std::vector<HKEY> m_redirected;
  std::vector<CRootRedirection> m_redirections;  // of m_redirected
  CRegObject m_registrar;
  std::vector<ModelReplacement> m_replacements;  // those of m_registrar
  unsigned m_clearings = 0;
  uint32_t m_random = 0x9E3779B9u;
  unsigned m_insertions = 0;
  std::string m_setupError;
};

// The same HRESULT as 8 hexadecimal digits.
std::string DescribeResult(HRESULT result);
