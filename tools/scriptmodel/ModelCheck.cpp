#include "tools/scriptmodel/ModelCheck.h"

#include <algorithm>
#include <cstdio>

#include "tools/common/RegistryPicture.h"

namespace {

std::string HresultDigits(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

bool IsRegistryFailure(HRESULT result) {
  return FAILED(result) && HRESULT_FACILITY(result) == FACILITY_WIN32;
}

// Compares the engine's result of registering the script with the model's
// verdict, and registers the script into roots. Empty when the two agree,
// else what differs. isTreeComparable comes back true when roots hold what
// the engine should have left: after a success, after a refusal of the
// grammar (the blocks before the refused one), and after a key the registry
// refuses (the blocks before its block).
std::string CompareRegistrationResult(const ScriptModel& model, HRESULT result,
                                      std::vector<ModelRoot>& roots, bool& isTreeComparable) {
  isTreeComparable = false;
  const bool isTaken = model.Register(roots);
  if (model.GetVerdict() == ScriptModel::Verdict::Refused) {
    if (SUCCEEDED(result)) {
      return "registered a script the grammar refuses with " + HresultDigits(model.Refusal());
    }
    // A failure of the registry in one block comes before a refusal of the
    // grammar in a later one.
    if (IsRegistryFailure(result)) return std::string();
    if (result != model.Refusal()) {
      return "registering refused with " + HresultDigits(result) + ", the grammar refuses with " +
             HresultDigits(model.Refusal());
    }
    isTreeComparable = true;
    return std::string();
  }
  if (SUCCEEDED(result) && !isTaken) return "registered a key name the registry refuses";
  if (FAILED(result) && isTaken) {
    return "registering refused with " + HresultDigits(result) +
           " a script the grammar and the registry take";
  }
  if (FAILED(result) && !IsRegistryFailure(result)) {
    return "registering refused with " + HresultDigits(result) + " a key the registry refuses";
  }
  isTreeComparable = true;
  return std::string();
}

// The same for unregistering: a script unregistering refuses is refused with
// the grammar's result and changes nothing; one it takes is unregistered
// unless the registry refuses a key name.
std::string CompareUnregistrationResult(const ScriptModel& model, HRESULT result,
                                        std::vector<ModelRoot>& roots, bool& isTreeComparable) {
  isTreeComparable = false;
  if (FAILED(model.Refusal())) {
    if (result != model.Refusal()) {
      return "unregistering gave " + HresultDigits(result) + ", the grammar refuses with " +
             HresultDigits(model.Refusal());
    }
    isTreeComparable = true;  // nothing may have changed
    return std::string();
  }
  if (!model.Unregister(roots)) {
    if (!IsRegistryFailure(result)) {
      return "unregistering gave " + HresultDigits(result) +
             " where the registry refuses a key name";
    }
    return std::string();
  }
  if (result != S_OK) {
    return "unregistering gave " + HresultDigits(result) +
           " a script the grammar and the registry take";
  }
  isTreeComparable = true;
  return std::string();
}

// The lines (in DescribeRegistryTree's form) that one of the trees has and
// the other lacks; empty when they are equal.
std::string DescribeTreeDifferences(const std::string& expected, const std::string& actual) {
  auto split = [](const std::string& tree) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < tree.size();) {
      const size_t end = tree.find('\n', start);
      lines.push_back(tree.substr(start, end - start));
      start = end == std::string::npos ? tree.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> expectedLines = split(expected);
  const std::vector<std::string> actualLines = split(actual);
  std::string differences;
  for (const std::string& line : expectedLines) {
    if (!std::binary_search(actualLines.begin(), actualLines.end(), line)) {
      differences += "  missing: " + line + "\n";
    }
  }
  for (const std::string& line : actualLines) {
    if (!std::binary_search(expectedLines.begin(), expectedLines.end(), line)) {
      differences += "  not in the model: " + line + "\n";
    }
  }
  return differences;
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
      check.findings.push_back(
          {isRegistering ? "model" : "leftover",
           step + " left " + scratch.name + " otherwise than the model:\n" + differences});
    }
  }
  return check;
}
