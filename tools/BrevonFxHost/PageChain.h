#pragma once
// BrevonFxHost --doctor's walk of the chain that the Sound control panel walks
// from a render endpoint to its effects page, link by link.
#include <windows.h>

#include <vector>

#include "ChainLink.h"
#include "ClassObjectProbe.h"
#include "DoctorEndpoints.h"

// The links of one endpoint's chain, in the panel's order. loaderMachine is the
// machine type (IMAGE_FILE_MACHINE_*) of the process that will load the page.
// Needs a single-threaded apartment.
std::vector<ChainLink> WalkPageChain(const DoctorEndpoint& endpoint, WORD loaderMachine,
                                     const ClassObjectProbe& probe);

// True when the panel can make the page along these links: each one holds or
// only warns.
bool ChainHolds(const std::vector<ChainLink>& links) noexcept;
