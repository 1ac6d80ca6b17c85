// Single-name GetIDsOfNames answered from the page's name cache, beside the
// same call on the platform's type information, in one run.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "base/ComRef.h"
#include "bench/BenchReport.h"
#include "com/Guids.h"
#include "tools/common/ScratchKey.h"

namespace {
constexpr long kIterations = 1'000'000;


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
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetIDsOfNames")};
    DISPID id = 0;
    const double platform = MeasureNanosecondsPerCall(kIterations, [&] { typeInfo->GetIDsOfNames(names, 1, &id); });
    const double cached = MeasureNanosecondsPerCall(
        kIterations, [&] { page->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); });
    // The target is a speed-up of at least 5x: the cache's time over the platform's at most 0.2.
    ReportBenchmark("GetIDsOfNames from the name cache", cached, "ITypeInfo::GetIDsOfNames", platform,
                    "ns/call", 0.2);
    page.reset();
    typeInfo.reset();
    factory.reset();
    UnRegisterTypeLib(LIBID_BrevonUILib, 1, 0, 0, SYS_WIN64);
  }
  CoUninitialize();
  return 0;
}
