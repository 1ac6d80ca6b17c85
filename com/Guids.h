/*
 * Declares a class, an interface and a library id, each with external linkage.
 */
#pragma once
#include <windows.h>

extern const CLSID CLSID_BrevonAPOPropPage;  // {56AF6412-BE76-4FFC-A97E-DB94A5637E87}
extern const IID IID_IBrevonAPOPropPage;     // {BD156199-F3B2-46E3-B3EE-00E7A1220C2A}
extern const GUID LIBID_BrevonUILib;         // {FF5597D0-2685-487B-9783-E5E69F87F0C0}
