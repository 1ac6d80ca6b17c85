// Single-name GetIDsOfNames answered from the page's name cache, beside the
// same call on the platform's type information, in alternating rounds: for
// the name as declared, in another case, and for a name that is missing. And
// the first call in a fresh process, which loads the type information and
// builds the cache, as a one-shot script host pays it, beside the platform's
// first answer from the same registered library; the program runs itself
// once per first call (--first), the two kinds in turns.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ComRef.h"
#include "bench/BenchReport.h"
#include "bench/PastRedirection.h"
#include "com/Guids.h"
#include "tools/common/ScratchKey.h"

namespace {

// The benchmarks' scratch keys, below HKEY_CURRENT_USER.
constexpr ScratchParent kBenchScratchParent = {L"Software\\BrevonBench",
                                               L"BrevonBenchScratchParent"};
constexpr int kFirstCallRounds = 9;
LPOLESTR g_declaredName[] = {const_cast<LPOLESTR>(L"GetIDsOfNames")};

// Registers the DLL's type library in the scratch classes root, and lets the
// loaded library go: the first call below then loads it as a host's would.
bool RegisterTypeLibrary(std::wstring& path) {
  ComRef<ITypeLib> library;
  return SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put())) &&
         SUCCEEDED(RegisterTypeLib(library.get(), path.data(), nullptr));
}

// In a fresh process: the first GetIDsOfNames of a new page object (which="page"),
// or the platform's first answer (LoadRegTypeLib, GetTypeInfoOfGuid,
// ITypeInfo::GetIDsOfNames). Prints "FIRST microseconds"; 1 when a step fails.
int MeasureFirstCall(const char* which) {
  const bool onPage = std::strcmp(which, "page") == 0;
  CScratchRoot root(HKEY_CLASSES_ROOT, kBenchScratchParent);
  std::wstring path = BuiltDllPath();
  if (root.Create() != ERROR_SUCCESS || !RegisterTypeLibrary(path)) return 1;
  ComRef<IClassFactory> factory;
  ComRef<IDispatch> page;
  if (onPage) {
    HMODULE dll = LoadLibraryW(path.c_str());
    auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    if (!getClassObject ||
        FAILED(getClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, factory.put_void())) ||
        FAILED(factory->CreateInstance(nullptr, IID_IDispatch, page.put_void()))) {
      return 1;
    }
  }
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = E_FAIL;
  ComRef<ITypeLib> library;
  ComRef<ITypeInfo> typeInfo;
  const double start = SecondsNow();
  if (onPage) {
    hr = page->GetIDsOfNames(IID_NULL, g_declaredName, 1, LOCALE_USER_DEFAULT, &id);
  } else if (SUCCEEDED(hr = LoadRegTypeLib(LIBID_BrevonUILib, 1, 0, 0, library.put())) &&
             SUCCEEDED(hr = library->GetTypeInfoOfGuid(IID_IBrevonAPOPropPage, typeInfo.put()))) {
    hr = typeInfo->GetIDsOfNames(g_declaredName, 1, &id);
  }
  const double seconds = SecondsNow() - start;
  typeInfo.reset();
  library.reset();
  page.reset();
  factory.reset();
  UnRegisterTypeLib(LIBID_BrevonUILib, 1, 0, 0, SYS_WIN64);
  if (FAILED(hr) || id == DISPID_UNKNOWN) return 1;
  std::printf("FIRST %.3f\n", seconds * 1e6);
  return 0;
}

// The first-call rows: the median of fresh processes of each kind, in turns.
int ReportFirstCalls() {
  std::vector<double> page, platform;
  for (int round = 0; round < kFirstCallRounds; ++round) {
    for (const wchar_t* which : {L"page", L"platform"}) {
      double microseconds = 0;
      const std::string output = RunThisProgramWith(std::wstring(L"--first ") + which);
      if (std::sscanf(output.c_str(), "FIRST %lf", &microseconds) != 1) {
        std::fprintf(stderr, "DispatchBench: a first call failed in its child process\n");
        return 1;
      }
      (which[1] == L'a' ? page : platform).push_back(microseconds);
    }
  }
  ReportBenchmark("GetIDsOfNames, first call in a process", Median(page),
                  "platform's first ITypeInfo::GetIDsOfNames", Median(platform), "us", 0);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (argc == 3 && std::strcmp(argv[1], "--first") == 0) {
    const int result = MeasureFirstCall(argv[2]);
    CoUninitialize();
    return result;
  }
  CPastRedirectionKeys pastRedirection(kBenchScratchParent);
  if (!pastRedirection.Save()) {
    std::fprintf(stderr, "DispatchBench: cannot keep a copy of the type library's keys\n");
    return 1;
  }
  if (ReportFirstCalls() != 0) return 1;
  {
    CScratchRoot root(HKEY_CLASSES_ROOT, kBenchScratchParent);
    if (root.Create() != ERROR_SUCCESS) {
      std::printf("cannot point the classes root at a scratch key\n");
      return 1;
    }
    std::wstring path = BuiltDllPath();
    ComRef<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put())) ||
        FAILED(RegisterTypeLib(library.get(), path.data(), nullptr))) {
      std::printf("cannot register the type library\n");
      return 1;
    }
    HMODULE dll = LoadLibraryW(path.c_str());
    auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ComRef<IClassFactory> factory;
    ComRef<IDispatch> page;
    ComRef<ITypeInfo> typeInfo;
    if (FAILED(getClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, factory.put_void())) ||
        FAILED(factory->CreateInstance(nullptr, IID_IDispatch, page.put_void())) ||
        FAILED(page->GetTypeInfo(0, 0, typeInfo.put()))) {
      std::printf("no page object\n");
      return 1;
    }
    // The same name as the type information spells it, in another case, and
    // a name the interface does not have: each answered as the platform
    // answers it, or the run is no measurement. The cache compares exact
    // characters, so the last two are a miss and the platform's call: their
    // rows show the price of the miss, with no target.
    struct Name {
      const char* row;
      const wchar_t* text;
      double target;
    };
    for (const Name& name : {Name{"GetIDsOfNames from the name cache", L"GetIDsOfNames", 0.2},
                             Name{"GetIDsOfNames, name in another case", L"GETIDSOFNAMES", 0},
                             Name{"GetIDsOfNames, missing name", L"NoSuchMember", 0}}) {
      LPOLESTR names[] = {const_cast<LPOLESTR>(name.text)};
      DISPID expectedId = 0, id = 0;
      const HRESULT expected = typeInfo->GetIDsOfNames(names, 1, &expectedId);
      long wrong = 0;
      const PairedTimes times = MeasureInterleaved(
          [&] {
            id = 0;
            if (page->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) != expected ||
                id != expectedId) {
              ++wrong;
            }
          },
          [&] { typeInfo->GetIDsOfNames(names, 1, &id); });
      if (wrong != 0) {
        std::fprintf(stderr,
                     "DispatchBench: %s: %ld calls answered otherwise than the type information "
                     "(0x%08lX, %ld)\n",
                     name.row, wrong, static_cast<unsigned long>(expected),
                     static_cast<long>(expectedId));
        return 1;
      }
      // A target of 0.2: a hit in the cache at least 5x faster than the platform.
      ReportBenchmark(name.row, times.value, "ITypeInfo::GetIDsOfNames", times.baseline, "ns/call",
                      name.target);
    }
    page.reset();
    typeInfo.reset();
    factory.reset();
    UnRegisterTypeLib(LIBID_BrevonUILib, 1, 0, 0, SYS_WIN64);
  }
  CoUninitialize();
  return 0;
}
