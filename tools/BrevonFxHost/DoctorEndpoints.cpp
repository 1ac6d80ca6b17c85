/*
 * Turns the endpoint that the user named, or none, into the list of property stores to walk.
 * Entries come from two places: the machine's render endpoints below HKEY_LOCAL_MACHINE and the
 * host's own below HKEY_CURRENT_USER. RenderEndpoint and HostEndpoint build the entries for both
 * the full listing and a single name, so labels and store paths agree. A name gives exactly one
 * entry even when its key cannot be opened.
 */
#include "DoctorEndpoints.h"

#include <iterator>
#include <new>

#include "DoctorText.h"
#include "RegistryPropertyStore.h"
#include "base/UniqueHandle.h"

const wchar_t kRenderEndpointsPath[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

namespace {
// PKEY_Device_DeviceDesc in the endpoint's Properties: "Speakers" and the like.
constexpr wchar_t kDescriptionValue[] = L"{a45c254e-df1c-4efd-8020-67d146a850e0},2";

std::wstring RenderEndpointLabel(const std::wstring& key) {
  // The key's name is only the second half of the endpoint id; the prefix makes the label show the
  // whole id.
  std::wstring label = L"render endpoint {0.0.0.00000000}." + key;
  CUniqueKey properties;
  std::wstring description;
  // The description is an extra: when Properties does not open or holds no text there, the label
  // stays with the id alone.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    (std::wstring(kRenderEndpointsPath) + L"\\" + key + L"\\Properties").c_str(), 0,
                    kRead, properties.put()) == ERROR_SUCCESS &&
      ReadString(properties.get(), kDescriptionValue, description) && !description.empty()) {
    label += L" (" + description + L")";
  }
  return label;
}

DoctorEndpoint RenderEndpoint(const std::wstring& key, bool exists) {
  return DoctorEndpoint{RenderEndpointLabel(key), HKEY_LOCAL_MACHINE,
                        std::wstring(kRenderEndpointsPath) + L"\\" + key + L"\\FxProperties", L"",
                        exists};
}

DoctorEndpoint HostEndpoint(const std::wstring& name) {
  // The last field, exists, is true without a look in the registry, unlike for a render endpoint.
  return DoctorEndpoint{L"the host's endpoint " + Quoted(name), HKEY_CURRENT_USER,
                        EndpointStorePath(name), name, true};
}

// False also when the key is there but cannot be opened for reading.
bool RenderEndpointExists(const std::wstring& key) {
  CUniqueKey endpoint;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                       (std::wstring(kRenderEndpointsPath) + L"\\" + key).c_str(), 0, kRead,
                       endpoint.put()) == ERROR_SUCCESS;
}

bool HostEndpointExists(const std::wstring& name) {
  CUniqueKey endpoint;
  return RegOpenKeyExW(HKEY_CURRENT_USER, EndpointKeyPath(name).c_str(), 0, kRead,
                       endpoint.put()) == ERROR_SUCCESS;
}

void AddRenderEndpoints(std::vector<DoctorEndpoint>& endpoints) {
  CUniqueKey render;
  // No render key adds nothing and is no failure, so the caller goes on to the host's endpoints.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRenderEndpointsPath, 0, kRead, render.put()) !=
      ERROR_SUCCESS)
    return;
  // A registry key's name has at most 255 characters, so this holds it with its terminator.
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExW overwrites length with the size of the name it found, so the full capacity
    // must be set again each round.
    DWORD length = static_cast<DWORD>(std::size(name));
    if (RegEnumKeyExW(render.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    endpoints.push_back(RenderEndpoint(name, true));
  }
}
}  // namespace

HRESULT FindDoctorEndpoints(const std::wstring& wanted,
                            std::vector<DoctorEndpoint>& endpoints) noexcept {
  try {
    endpoints.clear();
    if (wanted.empty()) {
      AddRenderEndpoints(endpoints);
      std::vector<std::wstring> names;
      const HRESULT hr = ListEndpoints(HKEY_CURRENT_USER, names);
      if (FAILED(hr)) return hr;
      for (const std::wstring& name : names) endpoints.push_back(HostEndpoint(name));
      return S_OK;
    }
    if (wanted.front() == L'{') {
      // "{0.0.0.00000000}.{id}", the endpoint id, or "{id}", its key.
      const size_t join = wanted.find(L"}.{");
      // Skips the "}." at join: in "{0.0.0.00000000}.{ab}" join is 15, and the text from 17 on is
      // "{ab}".
      const std::wstring key = join == std::wstring::npos ? wanted : wanted.substr(join + 2);
      const bool exists = RenderEndpointExists(key);
      // A host endpoint's name may start with a brace as well. The machine's key wins when both
      // exist; when neither does, the entry is a render endpoint with exists false.
      endpoints.push_back(!exists && HostEndpointExists(wanted) ? HostEndpoint(wanted)
                                                                : RenderEndpoint(key, exists));
      return S_OK;
    }
    endpoints.push_back(HostEndpoint(wanted));
    return S_OK;
  } catch (const std::bad_alloc&) {
    // The function is noexcept, so an allocation failure that left it would end the process.
    return E_OUTOFMEMORY;
  }
}
