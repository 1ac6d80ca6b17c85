#pragma once
// The script model's registry: trees of keys held in memory, loaded from the
// registry and described as its pictures are, and the limits of the registry
// under test that the model plays by.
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

// The tree in the form of DescribeRegistryTree (tools/common/RegistryPicture.h),
// so that the two can be compared line by line.
std::string DescribeModelTree(const ModelKey& tree);
