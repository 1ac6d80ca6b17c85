// The platform's identifiers that the DLL defines itself (base/PlatformGuids.cpp),
// each against the platform's own value: the one its headers declare for the
// interface, and for the class the platform's answer to it.
#include <gtest/gtest.h>
#include <windows.h>
#include <oaidl.h>
#include <objidl.h>
#include <shobjidl.h>

#include "base/ComRef.h"

namespace {

struct PlatformInterface {
  const char* name;
  const IID& defined;   // the DLL's definition
  const IID& declared;  // the value the platform's headers give the interface
};

TEST(PlatformGuids, InterfaceIdsAreThePlatformHeadersOwn) {
  const PlatformInterface interfaces[] = {
      {"IUnknown", IID_IUnknown, __uuidof(IUnknown)},
      {"IClassFactory", IID_IClassFactory, __uuidof(IClassFactory)},
      {"IDispatch", IID_IDispatch, __uuidof(IDispatch)},
      {"ITypeInfo", IID_ITypeInfo, __uuidof(ITypeInfo)},
      {"ITypeInfo2", IID_ITypeInfo2, __uuidof(ITypeInfo2)},
      {"IGlobalInterfaceTable", IID_IGlobalInterfaceTable, __uuidof(IGlobalInterfaceTable)},
      {"IShellExtInit", IID_IShellExtInit, __uuidof(IShellExtInit)},
      {"IShellPropSheetExt", IID_IShellPropSheetExt, __uuidof(IShellPropSheetExt)},
  };
  for (const PlatformInterface& entry : interfaces) {
    EXPECT_TRUE(IsEqualIID(entry.defined, entry.declared)) << entry.name;
  }
}

// The global interface table's class, which has no header type: the platform
// makes the object for it and answers the interface asked for.
TEST(PlatformGuids, GlobalInterfaceTableClassIsThePlatformsOwn) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    ComRef<IGlobalInterfaceTable> table;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, table.put_void()),
              S_OK);
    EXPECT_TRUE(table);
  }
  CoUninitialize();
}

}  // namespace
