/*
 * Runs the doctor command: lists the endpoints, walks each one's chain, prints its links as they
 * are found and ends with a summary. The broken counter decides the exit code; a failed or empty
 * listing is enough to make it nonzero, so a run that had nothing to walk returns 1. Warnings are
 * counted apart and serve the summary line.
 */
#include "Doctor.h"

#include <cstdio>

#include "DoctorText.h"
#include "ErrorText.h"
#include "tools/common/ComApartment.h"
#include "tools/common/ImageFile.h"
#include "tools/common/Utf8.h"

namespace {
// Each mark is four characters wide, so that the link names line up; a state without a case of its
// own gets the dashes.
const char* StateMark(LinkState state) {
  switch (state) {
    case LinkState::Holds:
      return "OK  ";
    case LinkState::Broken:
      return "FAIL";
    case LinkState::Warning:
      return "WARN";
    default:
      return "--  ";
  }
}

// Prints the endpoint's links; counts its warnings into warnings.
void PrintChain(const DoctorEndpoint& endpoint, const std::vector<ChainLink>& links,
                size_t& warnings) {
  std::printf("%s\n", ToUtf8(endpoint.label).c_str());
  for (const ChainLink& link : links) {
    std::wstring text = link.finding;
    if (!link.remedy.empty()) text += L": " + link.remedy;
    std::printf("  %s  %s: %s\n", StateMark(link.state), ToUtf8(link.name).c_str(),
                ToUtf8(text).c_str());
    if (link.state == LinkState::Warning) ++warnings;
  }
}
}  // namespace

int RunDoctor(const std::wstring& wanted, const ClassObjectProbe& probe) {
  // Stays in scope until the function returns, so the apartment outlasts the walk of every
  // endpoint.
  const CComApartment apartment;
  std::vector<DoctorEndpoint> endpoints;
  HRESULT hr = FindDoctorEndpoints(wanted, endpoints);
  int broken = 0;
  if (FAILED(hr)) {
    std::printf("BrevonFxHost --doctor: cannot list the endpoints: %s\n",
                ToUtf8(DescribeHresult(hr)).c_str());
    broken = 1;
  } else if (endpoints.empty()) {
    std::printf(
        "BrevonFxHost --doctor: no render endpoint: HKEY_LOCAL_MACHINE\\%s has none, and the host "
        "has none: "
        "connect or enable an audio output, or name a host endpoint's page with BrevonFxHost "
        "ENDPOINT "
        "--set-page-class CLSID\n",
        ToUtf8(kRenderEndpointsPath).c_str());
    broken = 1;
  }
  size_t warnings = 0;
  for (const DoctorEndpoint& endpoint : endpoints) {
    const std::vector<ChainLink> links = WalkPageChain(endpoint, NativeMachine(), probe);
    PrintChain(endpoint, links, warnings);
    if (!ChainHolds(links)) ++broken;
  }
  // Without endpoints one of the messages above has already told why, and a count of zero would
  // read as success.
  if (!endpoints.empty()) {
    const std::string warned =
        warnings == 0 ? "" : ", with " + std::to_string(warnings) + " warning(s)";
    if (broken == 0) {
      std::printf("BrevonFxHost --doctor: every link holds (%zu endpoint(s))%s\n", endpoints.size(),
                  warned.c_str());
    } else {
      std::printf("BrevonFxHost --doctor: %d of %zu endpoint(s) have a broken link%s\n", broken,
                  endpoints.size(), warned.c_str());
    }
  }
  // Output to a pipe or file may still sit in the buffer; this hands it over before the exit code
  // is returned.
  std::fflush(stdout);
  return broken == 0 ? 0 : 1;
}
