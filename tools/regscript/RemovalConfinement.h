#pragma once
// What of a DLL's unregistration, seen in the empty scratch, is the DLL's to
// remove from a machine's registry.
#include <windows.h>

#include "tools/common/RegistryTree.h"

// Keeps every key of the removal that the machine's own registry holds with
// more in it than registering wrote: such a key is not the DLL's to delete
// whole (an empty parent that the DLL tidies away in the empty scratch is
// full on a machine); what registering wrote below it goes instead.
// real: the machine's own key for the removal's top (null: nothing is kept).
void ConfineRemoval(HKEY real, const RegistryNode& written, RegistryNode& removed);
