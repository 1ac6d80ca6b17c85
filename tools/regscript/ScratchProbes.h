#pragma once
// Probe keys that tell, after a call into a DLL, whether each root key of
// this process still leads into the scratch key that stands for it.
#include <string>
#include <vector>

#include "RedirectedRegistry.h"

// Puts a probe key into the scratch key of each root below which the
// registry keeps keys.
void PlaceProbes(const CRedirectedRegistry& scratch);

// Takes the probes away again; a line for each root that no longer leads to
// its probe after call (the entry point called since PlaceProbes).
std::vector<std::wstring> CollectProbes(const CRedirectedRegistry& scratch, const char* call);
