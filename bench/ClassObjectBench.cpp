// Object creation through the class factory beside a plain allocation of an
// object of the same size, and QueryInterface+Release on each view (and for an
// interface it lacks) beside the same call on an object with the same
// interfaces whose QueryInterface is written by hand (the trivial server's
// page-views build, built as the DLL is), in alternating rounds. One view's
// call is also given in virtual calls, a unit of the bench program's own, for
// comparison only.
#include <windows.h>
#include <shobjidl.h>

#include <cstdio>
#include <initializer_list>
#include <new>
#include <string>

#include "bench/BenchReport.h"
#include "bench/TrivialComServer/TrivialComServer.h"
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
// QueryInterface+Release of any view, or of an interface the object lacks, at
// most this many times the hand-written one's for the same id. That one
// compares the same ids inline in the table's order and counts as the page's
// objects count, with a plain increment and decrement: the table walk may
// cost little more than the chain of compares it stands for.
constexpr double kQueryTarget = 1.3;

volatile void* g_sink;
VirtualCallBaseline* volatile g_virtualObject;

// Calls that answered otherwise than they should; a run with any is no measurement.
long g_wrongAnswers = 0;
}  // namespace

// The class factory of a server's class, or null.
IClassFactory* GetFactory(const std::wstring& path, const CLSID& classId) {
  HMODULE dll = LoadLibraryW(path.c_str());
  if (!dll) return nullptr;
  auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  if (!getClassObject ||
      FAILED(getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  return factory;
}

// QueryInterface+Release of one interface, counting an answer other than expected.
void QueryAndRelease(IUnknown* object, const IID& id, HRESULT expected) {
  IUnknown* out = nullptr;
  const HRESULT hr = object->QueryInterface(id, reinterpret_cast<void**>(&out));
  if (hr != expected || (out != nullptr) != SUCCEEDED(hr)) ++g_wrongAnswers;
  if (out) out->Release();
}

int main() {
  IClassFactory* factory = GetFactory(BuiltDllPath(), CLSID_BrevonAPOPropPage);
  IClassFactory* trivialFactory =
      GetFactory(ThisProgramFolder() + L"TrivialPageViewsServer.dll", CLSID_TrivialObject);
  if (!factory || !trivialFactory) {
    std::printf("no class factory\n");
    return 1;
  }

  const size_t objectSize = sizeof(CComObject<CBrevonDspPropPage>);
  const PairedTimes create = MeasureInterleaved(
      [&] {
        IUnknown* page = nullptr;
        if (FAILED(
                factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&page))) ||
            !page) {
          ++g_wrongAnswers;
          return;
        }
        page->Release();
      },
      [&] {
        void* block = ::operator new(objectSize);
        g_sink = block;
        ::operator delete(block);
      });
  ReportBenchmark("CreateInstance+Release", create.value, "new/delete same size", create.baseline,
                  "ns/call", 0);

  g_virtualObject = new VirtualCallDerived();
  volatile int accumulator = 0;
  auto virtualCall = [&] { accumulator = g_virtualObject->Answer(accumulator); };
  IUnknown* page = nullptr;
  IUnknown* trivial = nullptr;
  if (FAILED(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&page))) ||
      FAILED(trivialFactory->CreateInstance(nullptr, IID_IUnknown,
                                            reinterpret_cast<void**>(&trivial)))) {
    std::printf("no objects\n");
    return 1;
  }
  struct View {
    const char* name;
    const IID* id;
    HRESULT expected;
  };
  // {0C9C3A9E-5B1F-4E2A-9D41-7F0E6A2B8C55}: an interface the page does not have.
  static const IID kNoSuchInterface = {
      0x0C9C3A9E, 0x5B1F, 0x4E2A, {0x9D, 0x41, 0x7F, 0x0E, 0x6A, 0x2B, 0x8C, 0x55}};
  for (const View& view :
       {View{"QueryInterface IUnknown", &IID_IUnknown, S_OK},
        View{"QueryInterface IBrevonAPOPropPage", &IID_IBrevonAPOPropPage, S_OK},
        View{"QueryInterface IDispatch", &IID_IDispatch, S_OK},
        View{"QueryInterface IShellExtInit", &IID_IShellExtInit, S_OK},
        View{"QueryInterface IShellPropSheetExt", &IID_IShellPropSheetExt, S_OK},
        View{"QueryInterface no such interface", &kNoSuchInterface, E_NOINTERFACE}}) {
    const PairedTimes query =
        MeasureInterleaved([&] { QueryAndRelease(page, *view.id, view.expected); },
                           [&] { QueryAndRelease(trivial, *view.id, view.expected); });
    ReportBenchmark(view.name, query.value, "hand-written QueryInterface, same id", query.baseline,
                    "ns/call", kQueryTarget);
  }
  const PairedTimes inVirtualCalls =
      MeasureInterleaved([&] { QueryAndRelease(page, IID_IUnknown, S_OK); }, virtualCall);
  ReportBenchmark("QueryInterface IUnknown, in virtual calls", inVirtualCalls.value, "virtual call",
                  inVirtualCalls.baseline, "ns/call", 0);
  page->Release();
  trivial->Release();
  delete g_virtualObject;
  factory->Release();
  trivialFactory->Release();
  if (g_wrongAnswers != 0) {
    std::fprintf(stderr, "ClassObjectBench: %ld calls answered wrongly\n", g_wrongAnswers);
    return 1;
  }
  return 0;
}
