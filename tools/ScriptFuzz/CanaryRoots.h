#pragma once
// The scratch keys that stand in for every root key a script can name, one
// per root below HKEY_CURRENT_USER\Software\BrevonTests\<scratchName>, with
// the process's predefined roots pointed at them. Each holds canaries: keys
// and a value that no script names, so that a script which changed one
// reached where it must not.
#include <windows.h>

#include <string>
#include <vector>

#include "SharedState.h"
#include "base/UniqueHandle.h"
#include "tools/common/ScratchKey.h"
#include "tools/scriptmodel/ModelCheck.h"

struct ScriptReading;

class CCanaryRoots {
 public:
  // Makes the scratch keys, redirects the roots to them and plants the
  // canaries. SetupError tells what failed.
  explicit CCanaryRoots(const std::wstring& scratchName);
  // Restores the roots, then deletes the scratch keys.
  ~CCanaryRoots();
  CCanaryRoots(const CCanaryRoots&) = delete;
  CCanaryRoots& operator=(const CCanaryRoots&) = delete;

  // Empty when every root lands in its scratch key, else what went wrong.
  const std::string& SetupError() const { return m_setupError; }
  // The roots that are redirected.
  const std::vector<HKEY>& Redirected() const { return m_redirected; }
  // The scratch key of the first root (HKEY_CLASSES_ROOT); null before it is made.
  HKEY FirstKey() const { return m_roots.front().key.get(); }
  // A key beside the scratch keys that stays empty; null when it could not be made.
  HKEY EmptyKey() const { return m_emptyKey.get(); }

  // Every root still lands in its scratch key; a finding for each that does not.
  std::vector<Finding> CheckRedirection();

  // Marks the roots the script names; only those can change.
  void MarkNamedRoots(const std::vector<HKEY>& namedRoots);
  // Empties the marked roots but for their canaries, and unmarks them; now
  // and then checks that the others hold only theirs.
  void Clear(std::vector<Finding>& findings);
  // A finding for each marked root whose canary changed, unless the script
  // names the canaries; results (the engine's, as text) go into its detail.
  void CheckCanaries(const std::wstring& script, const ScriptReading& reading,
                     const std::string& results, std::vector<Finding>& findings);

  // The marked roots' trees, canary leaves left out, one "[NAME]" section per root.
  std::string Dump() const;
  // The same of the marked roots holding only their canaries.
  std::string Clean() const;
  // The marked roots' whole trees, for the replay report.
  std::string Describe() const;

  // The scratch keys of the marked roots.
  std::vector<HKEY> MarkedKeys() const;
  // The paths of the keys below a scratch key, canary leaves left out.
  std::vector<std::wstring> ListKeys(HKEY key) const;
  // The scratch roots of roots; false when one has none.
  bool FindModelScratchRoots(const std::vector<HKEY>& roots,
                             std::vector<ModelScratchRoot>& scratches) const;

 private:
  static constexpr size_t kCanaryCount = 4;

  struct Root {
    HKEY root = nullptr;
    std::string name;  // HKCR, ...
    CUniqueKey key;
    bool mayHoldKeys = true;  // named by an input since it was last cleared
    // The canaries stay from input to input; these handles read them without
    // a walk down the tree. A canary that changed is planted again.
    CUniqueKey canaryKeys[kCanaryCount];
    CUniqueKey canaryLeaves[kCanaryCount];
    bool isCanaryDamaged = false;
    std::string cleanTree;  // the tree of the root holding only its canaries
  };

  void ClearRoot(Root& scratch);
  void RestoreScratchKey(Root& scratch);
  // Puts keys with a subkey and a value, and a value of the root, that no
  // script names into the root.
  void PlantCanaries(Root& scratch);
  void CloseCanaries(Root& scratch);

  CScratchKey m_parent;
  CUniqueKey m_emptyKey;  // stays empty: the read-through check walks below it
  std::vector<Root> m_roots;
  std::vector<HKEY> m_redirected;
  std::vector<CRootRedirection> m_redirections;  // of m_redirected
  unsigned m_clearings = 0;
  std::string m_setupError;
};
