#include "support/ModelCheck.h"

#include <cstdio>

#include "support/RegistrySnapshot.h"

namespace {

std::string HresultDigits(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::string DescribeStep(bool isRegistering, HRESULT result) {
  if (isRegistering) {
    return SUCCEEDED(result) ? "registering"
                             : "registering (failed with " + HresultDigits(result) + ")";
  }
  return SUCCEEDED(result) ? "unregistering"
                           : "unregistering (refused with " + HresultDigits(result) + ")";
}

}  // namespace

std::vector<ModelRoot> LoadModelRoots(const std::vector<ModelScratchRoot>& scratches) {
  std::vector<ModelRoot> roots;
  for (const ModelScratchRoot& scratch : scratches) {
    roots.push_back({scratch.root, LoadModelTree(scratch.scratch)});
  }
  return roots;
}

ModelStepCheck CheckStepWithModel(const ScriptModel& model, bool isRegistering, HRESULT result,
                                  std::vector<ModelRoot>& roots,
                                  const std::vector<ModelScratchRoot>& scratches) {
  ModelStepCheck check;
  const std::string disagreement =
      isRegistering ? CompareRegistrationResult(model, result, roots, check.isTreeCompared)
                    : CompareUnregistrationResult(model, result, roots, check.isTreeCompared);
  if (!disagreement.empty()) check.findings.push_back({"verdict", disagreement});
  if (!check.isTreeCompared) return check;
  const std::string step = DescribeStep(isRegistering, result);
  for (const ModelRoot& root : roots) {
    for (const ModelScratchRoot& scratch : scratches) {
      if (scratch.root != root.root) continue;
      const std::string differences = DescribeTreeDifferences(
          DescribeModelTree(root.tree), DescribeRegistryTree(scratch.scratch));
      if (differences.empty()) continue;
      check.findings.push_back({isRegistering ? "model" : "leftover",
                                step + " left " + scratch.name + " otherwise than the model:\n" +
                                    differences});
    }
  }
  return check;
}
