#pragma once
// BrevonFxHost --doctor: walks the chain that the Sound control panel walks
// from a render endpoint to its effects page, link by link, and says which
// one is broken and what to do about it.
#include <string>

#include "ClassObjectProbe.h"
#include "DoctorEndpoints.h"
#include "PageChain.h"

// The command: prints one line a link for each endpoint, and returns 0 only
// when every endpoint's chain holds; probe says how the DLL is asked for its
// class object.
int RunDoctor(const std::wstring& wanted, const ClassObjectProbe& probe);
