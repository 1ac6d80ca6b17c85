#pragma once
// Checks a step of the registry script engine against the script model: the
// engine's result against the model's verdict and, where the model knows what
// the registry must hold, each scratch root against the model's tree. The
// fuzzer and the random script test check with these.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/scriptmodel/ScriptModel.h"

// A root key redirected to a scratch key; name is how findings call it.
struct ModelScratchRoot {
  HKEY root;
  HKEY scratch;
  std::string name;
};

// One disagreement: kind is "verdict" (the result), "model" (the tree after
// registering) or "leftover" (the tree after unregistering).
struct ModelFinding {
  std::string kind;
  std::string detail;
};

struct ModelStepCheck {
  std::vector<ModelFinding> findings;  // empty when the engine did what the model says
  bool isTreeCompared = false;         // the trees were compared, not only the result
};

// The model's trees of the scratch roots, read from the registry before a step.
std::vector<ModelRoot> LoadModelRoots(const std::vector<ModelScratchRoot>& scratches);

// After registering (isRegistering) or unregistering the model's script with
// result: plays the model on roots (loaded before the step from scratches)
// and compares.
ModelStepCheck CheckStepWithModel(const ScriptModel& model, bool isRegistering, HRESULT result,
                                  std::vector<ModelRoot>& roots,
                                  const std::vector<ModelScratchRoot>& scratches);
