#pragma once
#include <windows.h>
#include <oaidl.h>

// The page class's dual interface: IDispatch, with no members of its own.
struct IBrevonAPOPropPage : public IDispatch {};
