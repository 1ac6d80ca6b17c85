// What the DLL costs a process that only wants its class: the cold cycle
// LoadLibrary, DllGetClassObject, CreateInstance, QueryInterface, Release,
// FreeLibrary in a fresh process, with its first DllGetClassObject and its
// first CreateInstance on their own, beside the same for a trivial COM server
// built in the same build with the same flags (tools/bench-report compares
// their sizes). The first CreateInstance holds the object's first
// QueryInterface, with the page faults of the code and the table that it is
// the first to touch; a QueryInterface after it finds them warm and takes
// less than the time stamp counter's step, so it is not timed on its own.
// This program runs itself once per cycle (--cycle) so that every cycle
// starts in a process that has loaded neither DLL, nor anything they import.
#include <windows.h>
#include <unknwn.h>
#include <intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "bench/TrivialComServer/TrivialComServer.h"
#include "com/Guids.h"

namespace {
constexpr int kRounds = 9;

struct CycleTimes {
  double cycleMicroseconds = 0;
  double firstGetClassObjectMicroseconds = 0;
  double firstCreateInstanceMicroseconds = 0;
};

std::wstring TrivialDllPath() { return ThisProgramFolder() + L"TrivialComServer.dll"; }

// One cold cycle in this process. Returns 1 when a step fails. The two first
// calls take a microsecond or less, the performance counter's tick is 0.1 us
// under Wine: they are timed with the processor's time stamp counter, whose
// rate is taken from the whole cycle, timed with both.
int RunCycle(const std::wstring& dllPath, const CLSID& classId) {
  const double start = SecondsNow();
  const unsigned long long startStamp = __rdtsc();
  HMODULE dll = LoadLibraryW(dllPath.c_str());
  if (!dll) return 1;
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (!getClassObject) return 1;
  IClassFactory* factory = nullptr;
  const unsigned long long beforeGet = __rdtsc();
  const HRESULT hr = getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  const unsigned long long afterGet = __rdtsc();
  if (FAILED(hr)) return 1;
  // The host's first object, asked for IUnknown, which both servers' objects have.
  IUnknown* object = nullptr;
  const unsigned long long beforeCreate = __rdtsc();
  const HRESULT created =
      factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
  const unsigned long long afterCreate = __rdtsc();
  if (FAILED(created)) return 1;
  IUnknown* view = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&view)))) return 1;
  view->Release();
  object->Release();
  factory->Release();
  FreeLibrary(dll);
  const double end = SecondsNow();
  const double secondsPerStamp = (end - start) / static_cast<double>(__rdtsc() - startStamp);
  std::printf("CYCLE %.3f %.4f %.4f\n", (end - start) * 1e6,
              static_cast<double>(afterGet - beforeGet) * secondsPerStamp * 1e6,
              static_cast<double>(afterCreate - beforeCreate) * secondsPerStamp * 1e6);
  return 0;
}

// Runs this program with --cycle which and reads the times it prints.
bool MeasureCycleInFreshProcess(const wchar_t* which, CycleTimes& times) {
  const std::string output = RunThisProgramWith(std::wstring(L"--cycle ") + which);
  return std::sscanf(output.c_str(), "CYCLE %lf %lf %lf", &times.cycleMicroseconds,
                     &times.firstGetClassObjectMicroseconds,
                     &times.firstCreateInstanceMicroseconds) == 3;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--cycle") == 0) {
    const bool isTrivial = std::strcmp(argv[2], "trivial") == 0;
    return isTrivial ? RunCycle(TrivialDllPath(), CLSID_TrivialObject)
                     : RunCycle(BuiltDllPath(), CLSID_BrevonAPOPropPage);
  }

  std::vector<double> cycles, trivialCycles, firstGets, trivialFirstGets, firstCreates,
      trivialFirstCreates;
  for (int round = 0; round < kRounds; ++round) {
    CycleTimes times, trivialTimes;
    if (!MeasureCycleInFreshProcess(L"brevon", times) ||
        !MeasureCycleInFreshProcess(L"trivial", trivialTimes)) {
      std::fprintf(stderr, "ModuleLoadBench: a cycle failed in its child process\n");
      return 1;
    }
    cycles.push_back(times.cycleMicroseconds);
    trivialCycles.push_back(trivialTimes.cycleMicroseconds);
    firstGets.push_back(times.firstGetClassObjectMicroseconds);
    trivialFirstGets.push_back(trivialTimes.firstGetClassObjectMicroseconds);
    firstCreates.push_back(times.firstCreateInstanceMicroseconds);
    trivialFirstCreates.push_back(trivialTimes.firstCreateInstanceMicroseconds);
  }
  ReportBenchmark("cold_load_create_release_unload", Median(cycles), "trivial_com_dll",
                  Median(trivialCycles), "us", 2);
  ReportBenchmark("first_DllGetClassObject", Median(firstGets), "trivial_com_dll",
                  Median(trivialFirstGets), "us", 5);
  // In nanoseconds: some hundred, ten and more steps of the time stamp counter.
  ReportBenchmark("first_CreateInstance", Median(firstCreates) * 1e3, "trivial_com_dll",
                  Median(trivialFirstCreates) * 1e3, "ns", 0);
  return 0;
}
