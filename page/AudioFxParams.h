#pragma once
// What the Sound control panel hands to a property page extension's AddPages
// for an endpoint's effects: three pointer-sized fields, in this order. The
// platform headers do not declare it.
#include <windows.h>
#include <propsys.h>

struct AudioFXExtensionParams {
  LPARAM AddPageParam;            // handed back to the add-page function
  LPWSTR pwstrEndpointID;         // the endpoint's id
  IPropertyStore* pFxProperties;  // the endpoint's effect property store
};
