// The effects page in a property sheet, beside the same dialog template served
// by a trivial page server (bench/TrivialPageServer): the first show, the one
// a user sees, and a warm show. The first show is measured in a fresh process
// for each server, the two taken in turns, from loading the server until the
// sheet is painted with the page's texts; the warm show is the fastest of
// the shows that follow in the same process. Needs a display.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "bench/TrivialPageServer/TrivialPageServer.h"
#include "com/Guids.h"
#include "page/AudioFxParams.h"

namespace {
// Fresh processes per server, and warm shows in each.
constexpr int kRounds = 16;
constexpr int kWarmShows = 8;
constexpr int kStatusTextId = 202;
// The first show of the page at most this many times the trivial page's.
constexpr double kFirstShowTarget = 1.3;

// A store that holds the setting on, for the page to read.
class OnStore : public IPropertyStore {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IPropertyStore) ? this : nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return ++m_refCount; }
  STDMETHOD_(ULONG, Release)() noexcept override { return --m_refCount; }
  STDMETHOD(GetCount)(DWORD* count) noexcept override {
    *count = 1;
    return S_OK;
  }
  STDMETHOD(GetAt)(DWORD, PROPERTYKEY*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetValue)(REFPROPERTYKEY, PROPVARIANT* value) noexcept override {
    PropVariantInit(value);
    value->vt = VT_UI4;
    value->ulVal = 1;
    return S_OK;
  }
  STDMETHOD(SetValue)(REFPROPERTYKEY, REFPROPVARIANT) noexcept override { return S_OK; }
  STDMETHOD(Commit)() noexcept override { return S_OK; }

 private:
  LONG m_refCount = 1;
};

std::vector<HPROPSHEETPAGE> g_pages;
BOOL CALLBACK TakePage(HPROPSHEETPAGE page, LPARAM) {
  g_pages.push_back(page);
  return TRUE;
}

void Settle(HWND sheet) {
  UpdateWindow(sheet);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (!PropSheet_IsDialogMessage(sheet, &message)) DispatchMessageW(&message);
  }
}

// Shows the collected pages in a modeless sheet and waits until it is painted.
HWND ShowSheet() {
  PROPSHEETHEADERW header = {};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_MODELESS;
  header.pszCaption = L"Bench Speakers Properties";
  header.nPages = static_cast<UINT>(g_pages.size());
  header.phpage = g_pages.data();
  const HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
  g_pages.clear();
  if (sheet && sheet != reinterpret_cast<HWND>(-1)) Settle(sheet);
  return sheet == reinterpret_cast<HWND>(-1) ? nullptr : sheet;
}

// One show of the server's page: AddPages, the sheet painted, the page's
// status text in place. Seconds, or a negative number when nothing was shown.
double ShowPage(IShellPropSheetExt* extension, IPropertyStore* store) {
  const double start = SecondsNow();
  AudioFXExtensionParams params = {0, nullptr, store};
  if (FAILED(extension->AddPages(TakePage, reinterpret_cast<LPARAM>(&params)))) return -1;
  const HWND sheet = ShowSheet();
  const HWND page = sheet ? PropSheet_GetCurrentPageHwnd(sheet) : nullptr;
  const bool shown = page && GetWindowTextLengthW(GetDlgItem(page, kStatusTextId)) > 0;
  const double seconds = SecondsNow() - start;
  if (sheet) DestroyWindow(sheet);
  return shown ? seconds : -1;
}

struct ShowTimes {
  double createMilliseconds = 0;  // load, class object, instance
  double firstMilliseconds = 0;   // the above and the first show
  double warmMilliseconds = 0;    // the fastest show after it
};

// In this fresh process: the server's page shown first and then warm. The
// host's own set-up (COM, the common controls) is done before the clock starts.
int MeasureInThisProcess(bool isTrivial) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  const std::wstring dllPath =
      isTrivial ? ThisProgramFolder() + L"TrivialPageServer.dll" : BuiltDllPath();
  const CLSID& classId = isTrivial ? CLSID_TrivialPage : CLSID_BrevonAPOPropPage;

  const double start = SecondsNow();
  HMODULE dll = LoadLibraryW(dllPath.c_str());
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = dll ? reinterpret_cast<GetClassObject>(
                                  reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")))
                            : nullptr;
  IClassFactory* factory = nullptr;
  IShellPropSheetExt* extension = nullptr;
  if (!getClassObject ||
      FAILED(getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IShellPropSheetExt,
                                     reinterpret_cast<void**>(&extension)))) {
    std::fprintf(stderr, "PageBench: cannot create the page class\n");
    return 1;
  }
  factory->Release();
  const double created = SecondsNow();
  OnStore store;
  const double first = ShowPage(extension, &store);
  if (first < 0) {
    std::fprintf(stderr, "PageBench: no sheet was shown; it needs a display (xvfb-run)\n");
    return 1;
  }
  ShowTimes times;
  times.createMilliseconds = (created - start) * 1e3;
  times.firstMilliseconds = times.createMilliseconds + first * 1e3;
  std::vector<double> warm;
  for (int show = 0; show < kWarmShows; ++show) warm.push_back(ShowPage(extension, &store));
  if (*std::min_element(warm.begin(), warm.end()) < 0) return 1;
  times.warmMilliseconds = *std::min_element(warm.begin(), warm.end()) * 1e3;
  std::printf("SHOW %.3f %.3f %.3f\n", times.createMilliseconds, times.firstMilliseconds,
              times.warmMilliseconds);
  // The page object keeps the references of its pages for good; the process ends here.
  return 0;
}

// Runs this program with --measure which and reads the times it prints.
bool MeasureInFreshProcess(const wchar_t* which, ShowTimes& times) {
  const std::string output = RunThisProgramWith(std::wstring(L"--measure ") + which);
  return std::sscanf(output.c_str(), "SHOW %lf %lf %lf", &times.createMilliseconds,
                     &times.firstMilliseconds, &times.warmMilliseconds) == 3;
}

double Fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) {
    return MeasureInThisProcess(std::strcmp(argv[2], "trivial") == 0);
  }
  std::vector<double> create[2], first[2], warm[2];  // [0] the DLL's, [1] the trivial page's
  for (int round = 0; round < kRounds; ++round) {
    // Each round in the other order, so that neither is always the one after a pause.
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (round + turn) % 2;
      ShowTimes times;
      if (!MeasureInFreshProcess(which == 0 ? L"brevon" : L"trivial", times)) {
        std::fprintf(stderr, "PageBench: a show failed in its child process\n");
        return 1;
      }
      create[which].push_back(times.createMilliseconds);
      first[which].push_back(times.firstMilliseconds);
      warm[which].push_back(times.warmMilliseconds);
    }
  }
  ReportBenchmark("page_first_show", Fastest(first[0]), "trivial_page_first_show",
                  Fastest(first[1]), "ms", kFirstShowTarget);
  ReportBenchmark("page_warm_show", Fastest(warm[0]), "trivial_page_warm_show", Fastest(warm[1]),
                  "ms", 0);
  ReportBenchmark("page_first_show_creation", Fastest(create[0]), "trivial_page_creation",
                  Fastest(create[1]), "ms", 0);
  return 0;
}
