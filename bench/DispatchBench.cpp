// Single-name GetIDsOfNames answered from the page's name cache, beside the
// same call on the platform's type information, in alternating rounds: for
// the name as declared, in another case, and for a name that is missing.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "base/ComRef.h"
#include "bench/BenchReport.h"
#include "com/Guids.h"
#include "tools/common/ScratchKey.h"

namespace {

// The benchmarks' scratch keys, below HKEY_CURRENT_USER.
constexpr ScratchParent kBenchScratchParent = {L"Software\\BrevonBench", L"BrevonBenchScratchParent"};
}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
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
            if (page->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) != expected || id != expectedId) {
              ++wrong;
            }
          },
          [&] { typeInfo->GetIDsOfNames(names, 1, &id); });
      if (wrong != 0) {
        std::fprintf(stderr, "DispatchBench: %s: %ld calls answered otherwise than the type information (0x%08lX, %ld)\n",
                     name.row, wrong, static_cast<unsigned long>(expected), static_cast<long>(expectedId));
        return 1;
      }
      // A target of 0.2: a hit in the cache at least 5x faster than the platform.
      ReportBenchmark(name.row, times.value, "ITypeInfo::GetIDsOfNames", times.baseline, "ns/call", name.target);
    }
    page.reset();
    typeInfo.reset();
    factory.reset();
    UnRegisterTypeLib(LIBID_BrevonUILib, 1, 0, 0, SYS_WIN64);
  }
  CoUninitialize();
  return 0;
}
