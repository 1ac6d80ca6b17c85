#pragma once
// The doctor's class object link, asked in a child process: the parent runs
// BrevonFxHost --probe-class-object and reads the link from the child's one
// line, so that a DLL that faults or never returns breaks only that link.
#include <windows.h>

#include <string>

#include "ChainLink.h"

// How the doctor asks the DLL for its class object: in a child process, the
// program run with --probe-class-object DLL CLSID [--create CLSID], ended when
// it takes longer than timeoutMs, so that a DLL that faults or never returns
// breaks only its link.
struct ClassObjectProbe {
  std::wstring program;  // BrevonFxHost.exe
  DWORD timeoutMs = 30000;
  // Whether the child also creates the class that the store names through COM,
  // as the panel does. Off only for a registry that COM does not read, such
  // as a test's scratch key: the child asks the DLL that the walk found alone.
  bool createsThroughCom = true;
};

// Marks link with what the child found of dllPath's class object for
// classText and, when the probe creates through COM, of the creation of
// namedClassText, the class that the store names; or with how the child
// failed: it did not start, faulted, never returned or printed no link.
void ProbeClassObjectInChild(const ClassObjectProbe& probe, const std::wstring& dllPath,
                             const std::wstring& classText, const std::wstring& namedClassText,
                             ChainLink& link);

// The child of the class object link (BrevonFxHost --probe-class-object DLL
// CLSID [--create CLSID]): loads the DLL, asks its class object for CLSID's
// page and, with createdClassId, creates that class as the panel does
// (CoCreateInstance, in-process) and checks that the page comes from the DLL;
// prints the link's state, finding and remedy on one line, tab-separated.
// Returns 2 for a class id that does not parse, else 0.
int RunClassObjectProbe(const std::wstring& dll, const std::wstring& classId,
                        const std::wstring& createdClassId);
