#pragma once
// The endpoints whose chains BrevonFxHost --doctor walks: the machine's render
// endpoints and the host's own.
#include <windows.h>

#include <string>
#include <vector>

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
HRESULT FindDoctorEndpoints(const std::wstring& wanted,
                            std::vector<DoctorEndpoint>& endpoints) noexcept;
