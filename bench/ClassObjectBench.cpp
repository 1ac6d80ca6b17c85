// Object creation through the class factory and QueryInterface+Release on each
// view, beside a plain allocation of an object of the same size and a virtual call.
#include <windows.h>
#include <shobjidl.h>

#include <cstdio>
#include <initializer_list>
#include <new>
#include <string>

#include "bench/BenchReport.h"
#include "com/BrevonAPOPropPage.h"
#include "com/Guids.h"
#include "page/BrevonDspPropPage.h"

namespace {
constexpr long kIterations = 2'000'000;
// QueryInterface+Release of any view, at most this many virtual calls.
constexpr double kQueryTarget = 6;

struct Baseline {
  virtual ~Baseline() = default;
  virtual int Answer(int x) { return x + 1; }
};
struct Derived : Baseline {
  int Answer(int x) override { return x + 2; }
};

volatile void* g_sink;

}  // namespace

int main() {
  HMODULE dll = LoadLibraryW(BuiltDllPath().c_str());
  if (!dll) {
    std::printf("cannot load BrevonUI.dll\n");
    return 1;
  }
  auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  if (FAILED(getClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
    std::printf("no class factory\n");
    return 1;
  }

  const size_t objectSize = sizeof(CComObject<CBrevonDspPropPage>);
  const double allocate = MeasureNanosecondsPerCall(kIterations, [&] {
    void* block = ::operator new(objectSize);
    g_sink = block;
    ::operator delete(block);
  });
  const double create = MeasureNanosecondsPerCall(kIterations, [&] {
    IUnknown* page = nullptr;
    factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&page));
    page->Release();
  });
  ReportBenchmark("CreateInstance+Release", create, "new/delete same size", allocate, "ns/call", 0);

  Baseline* virtualObject = new Derived();
  volatile int accumulator = 0;
  const double virtualCall = MeasureNanosecondsPerCall(kIterations, [&] {
    accumulator = virtualObject->Answer(accumulator);
  });
  IUnknown* page = nullptr;
  factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&page));
  struct View {
    const char* name;
    const IID* id;
  };
  for (const View& view : {View{"QueryInterface IUnknown", &IID_IUnknown},
                           View{"QueryInterface IBrevonAPOPropPage", &IID_IBrevonAPOPropPage},
                           View{"QueryInterface IDispatch", &IID_IDispatch},
                           View{"QueryInterface IShellExtInit", &IID_IShellExtInit},
                           View{"QueryInterface IShellPropSheetExt", &IID_IShellPropSheetExt}}) {
    const double query = MeasureNanosecondsPerCall(kIterations, [&] {
      IUnknown* out = nullptr;
      page->QueryInterface(*view.id, reinterpret_cast<void**>(&out));
      out->Release();
    });
    ReportBenchmark(view.name, query, "virtual call", virtualCall, "ns/call", kQueryTarget);
  }
  page->Release();
  delete virtualObject;
  factory->Release();
  return 0;
}
