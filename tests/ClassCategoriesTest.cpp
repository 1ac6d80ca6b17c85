// The component-category step of (un)registration.
#include <gtest/gtest.h>
#include <windows.h>

#include "com/Guids.h"
#include "dll/ClassCategories.h"
#include "support/ScratchRegistry.h"

namespace {

// Counts the subkeys and values directly under key.
DWORD CountEntries(HKEY key) {
  DWORD subkeys = 0;
  DWORD values = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return 0xFFFFFFFF;
  }
  return subkeys + values;
}

TEST(UpdateClassCategories, ClassWithoutCategoriesSucceedsAndWritesNothing) {
  ScratchRegistryRoot root;
  for (const bool registering : {true, false}) {
    EXPECT_EQ(UpdateClassCategories(CLSID_BrevonAPOPropPage, nullptr, registering), S_OK);
    EXPECT_EQ(CountEntries(root.key()), 0u);
  }
}

TEST(UpdateClassCategories, CategoryMapsAreNotSupported) {
  // No class of the DLL declares categories; a map must not be reported as done.
  ScratchRegistryRoot root;
  const auto* map = reinterpret_cast<const CategoryMapEntry*>(&CLSID_BrevonAPOPropPage);
  for (const bool registering : {true, false}) {
    EXPECT_EQ(UpdateClassCategories(CLSID_BrevonAPOPropPage, map, registering), E_NOTIMPL);
    EXPECT_EQ(CountEntries(root.key()), 0u);
  }
}

}  // namespace
