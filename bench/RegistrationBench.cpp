// DllRegisterServer as an installer pays it: what regsvr32 does (load the
// DLL, call the export, unload it) in a fresh process, with the classes root
// pointed at a scratch key, beside the same for the trivial COM server's
// registering build (one create and one set per key), in turns. The DLL's
// call loads its registry scripts, runs the engine, registers the type
// library and binds the delay-loaded libraries; then DllUnregisterServer
// removes it all. This program runs itself once per registration (--register);
// what the platform writes past the scratch root is left as it was found
// (bench/PastRedirection.h).
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ResultMacros.h"
#include "bench/BenchReport.h"
#include "bench/PastRedirection.h"
#include "tools/common/ScratchKey.h"

namespace {
constexpr int kRounds = 9;
// The benchmarks' scratch keys, below HKEY_CURRENT_USER.
constexpr ScratchParent kBenchScratchParent = {L"Software\\BrevonBench",
                                               L"BrevonBenchScratchParent"};

using RegistrationExport = HRESULT(STDAPICALLTYPE*)();

// Loads the DLL, calls one export and unloads it, as regsvr32 does; the
// export's result, and the time in microseconds.
HRESULT CallExport(const std::wstring& path, const char* name, double& microseconds) {
  const double start = SecondsNow();
  HMODULE dll = LoadLibraryW(path.c_str());
  if (!dll) return HresultFromLastError();
  auto call =
      reinterpret_cast<RegistrationExport>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  const HRESULT hr = call ? call() : E_NOINTERFACE;
  FreeLibrary(dll);
  microseconds = (SecondsNow() - start) * 1e6;
  return hr;
}

// In a fresh process, with COM initialised as regsvr32 initialises it:
// registers and unregisters the DLL and prints "REGISTER us us"; 1 on failure.
int MeasureRegistration(const std::wstring& path) {
  if (FAILED(OleInitialize(nullptr))) return 1;
  int result = 1;
  {
    CScratchRoot root(HKEY_CLASSES_ROOT, kBenchScratchParent);
    double registering = 0, unregistering = 0;
    if (root.Create() == ERROR_SUCCESS &&
        CallExport(path, "DllRegisterServer", registering) == S_OK &&
        CallExport(path, "DllUnregisterServer", unregistering) == S_OK) {
      std::printf("REGISTER %.3f %.3f\n", registering, unregistering);
      result = 0;
    }
  }
  OleUninitialize();
  return result;
}

bool MeasureInFreshProcess(const wchar_t* which, double& registering, double& unregistering) {
  const std::string output = RunThisProgramWith(std::wstring(L"--register ") + which);
  return std::sscanf(output.c_str(), "REGISTER %lf %lf", &registering, &unregistering) == 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--register") == 0) {
    return MeasureRegistration(std::strcmp(argv[2], "trivial") == 0
                                   ? ThisProgramFolder() + L"TrivialRegisteringServer.dll"
                                   : BuiltDllPath());
  }
  CPastRedirectionKeys pastRedirection(kBenchScratchParent);
  if (!pastRedirection.Save()) {
    std::fprintf(stderr, "RegistrationBench: cannot keep a copy of the type library's keys\n");
    return 1;
  }
  std::vector<double> registering, trivialRegistering, unregistering, trivialUnregistering;
  for (int round = 0; round < kRounds; ++round) {
    double value[4];
    if (!MeasureInFreshProcess(L"brevon", value[0], value[1]) ||
        !MeasureInFreshProcess(L"trivial", value[2], value[3])) {
      std::fprintf(stderr, "RegistrationBench: a registration failed in its child process\n");
      return 1;
    }
    registering.push_back(value[0]);
    unregistering.push_back(value[1]);
    trivialRegistering.push_back(value[2]);
    trivialUnregistering.push_back(value[3]);
  }
  ReportBenchmark("DllRegisterServer, as regsvr32 calls it", Median(registering) / 1e3,
                  "trivial server, as regsvr32 calls it", Median(trivialRegistering) / 1e3, "ms",
                  0);
  ReportBenchmark("DllUnregisterServer, as regsvr32 /u calls it", Median(unregistering) / 1e3,
                  "trivial server, as regsvr32 /u calls it", Median(trivialUnregistering) / 1e3,
                  "ms", 0);
  return 0;
}
