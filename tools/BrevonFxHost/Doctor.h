#pragma once
// BrevonFxHost --doctor: walks the chain that the Sound control panel walks
// from a render endpoint to its effects page, link by link, and says which
// one is broken and what to do about it.
#include <windows.h>

#include <string>
#include <vector>

// A warning is a link that does not keep the page from showing, such as a
// type library that only Automation clients use.
enum class LinkState { Holds, Broken, NotChecked, Warning };

// One link of the chain, as the doctor found it.
struct ChainLink {
  std::wstring name;     // e.g. "ThreadingModel"
  LinkState state = LinkState::NotChecked;
  std::wstring finding;  // what holds, or what is wrong
  std::wstring remedy;   // what to do, for a link that does not hold or warns
};

// An endpoint whose chain the doctor walks: where its effect property store is.
struct DoctorEndpoint {
  std::wstring label;      // how the report names it
  HKEY root = nullptr;     // a predefined root key
  std::wstring storePath;  // the store's key below root
  std::wstring hostName;   // the host's endpoint name; empty for the machine's endpoints
  bool exists = true;      // false for a machine endpoint id with no key of its own
};

// The machine's render endpoints, below HKEY_LOCAL_MACHINE: one key {id} each,
// with the effect property store in {id}\FxProperties.
extern const wchar_t kRenderEndpointsPath[];

// The endpoints to examine: the one named (a render endpoint id, with or
// without the "{0.0.0.00000000}." before it, or the host's endpoint name), or
// when wanted is empty every render endpoint of the machine, then every
// endpoint of the host's own.
HRESULT FindDoctorEndpoints(const std::wstring& wanted, std::vector<DoctorEndpoint>& endpoints) noexcept;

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

// The links of one endpoint's chain, in the panel's order. loaderMachine is the
// machine type (IMAGE_FILE_MACHINE_*) of the process that will load the page.
// Needs a single-threaded apartment.
std::vector<ChainLink> WalkPageChain(const DoctorEndpoint& endpoint, WORD loaderMachine, const ClassObjectProbe& probe);

// True when the panel can make the page along these links: each one holds or
// only warns.
bool ChainHolds(const std::vector<ChainLink>& links) noexcept;

// The command: prints one line a link for each endpoint, and returns 0 only
// when every endpoint's chain holds; probe says how the DLL is asked for its
// class object.
int RunDoctor(const std::wstring& wanted, const ClassObjectProbe& probe);

// The child of the class object link (BrevonFxHost --probe-class-object DLL
// CLSID [--create CLSID]): loads the DLL, asks its class object for CLSID's
// page and, with createdClassId, creates that class as the panel does
// (CoCreateInstance, in-process) and checks that the page comes from the DLL;
// prints the link's state, finding and remedy on one line, tab-separated.
// Returns 2 for a class id that does not parse, else 0.
int RunClassObjectProbe(const std::wstring& dll, const std::wstring& classId, const std::wstring& createdClassId);
