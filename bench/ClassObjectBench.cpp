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

// The baseline's classes have external linkage, and the object is read
// through a volatile pointer: the compiler can know neither the object's type
// nor every override, so the baseline's loop makes a real virtual call.
struct VirtualCallBaseline {
  virtual ~VirtualCallBaseline() = default;
  virtual int Answer(int x) { return x + 1; }
};
struct VirtualCallDerived : VirtualCallBaseline {
  int Answer(int x) override { return x + 2; }
};

namespace {
constexpr long kIterations = 2'000'000;
// The calls and their baseline are measured in rounds, each the best of these.
constexpr int kRounds = 8;
// QueryInterface+Release of any view, at most this many virtual calls.
constexpr double kQueryTarget = 6;

volatile void* g_sink;
VirtualCallBaseline* volatile g_virtualObject;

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

  g_virtualObject = new VirtualCallDerived();
  volatile int accumulator = 0;
  const double virtualCall = MeasureBestNanosecondsPerCall(kRounds, kIterations / kRounds, [&] {
    accumulator = g_virtualObject->Answer(accumulator);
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
    const double query = MeasureBestNanosecondsPerCall(kRounds, kIterations / kRounds, [&] {
      IUnknown* out = nullptr;
      page->QueryInterface(*view.id, reinterpret_cast<void**>(&out));
      out->Release();
    });
    ReportBenchmark(view.name, query, "virtual call", virtualCall, "ns/call", kQueryTarget);
  }
  page->Release();
  delete g_virtualObject;
  factory->Release();
  return 0;
}
