/*
 * Loads the built DLL from disk and expects its DllCanUnloadNow export to resolve.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "support/TestPaths.h"

TEST(Smoke, LoadsDll) {
  HMODULE dll = LoadLibraryW(BuiltDllPath().c_str());
  ASSERT_NE(dll, nullptr) << GetLastError();
  EXPECT_NE(GetProcAddress(dll, "DllCanUnloadNow"), nullptr);
  FreeLibrary(dll);
}
