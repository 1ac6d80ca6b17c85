// The effects page in a property sheet: the time from AddPages until the sheet
// shows the page with its texts, beside the same sheet around an empty dialog
// page of the same size, both measured in this run. Needs a display.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shobjidl.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "com/Guids.h"
#include "page/PageContext.h"

namespace {
constexpr int kRounds = 8;
constexpr int kStatusTextId = 202;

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

// The same layout as the page's template, without its controls.
std::vector<WORD> EmptyPageTemplate() {
  // Version 1, signature, help id, extended style, style 0x50C800C8, no
  // controls, at 0, 0, 160 by 150, no menu, default class.
  std::vector<WORD> words = {1, 0xFFFF, 0, 0, 0, 0, 0x00C8, 0x50C8, 0, 0, 0, 160, 150, 0, 0};
  const wchar_t caption[] = L"Brevon Effects";
  words.insert(words.end(), caption, caption + std::size(caption));
  words.insert(words.end(), {12, 400, 0x0100});  // points, weight, not italic, character set 1
  const wchar_t face[] = L"MS Shell Dlg";
  words.insert(words.end(), face, face + std::size(face));
  return words;
}

INT_PTR CALLBACK EmptyPageProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

double ShowEffectsPage(IShellPropSheetExt* extension, IPropertyStore* store, bool& shown) {
  const double start = SecondsNow();
  AudioFXExtensionParams params = {0, nullptr, store};
  extension->AddPages(TakePage, reinterpret_cast<LPARAM>(&params));
  const HWND sheet = ShowSheet();
  const HWND page = sheet ? PropSheet_GetCurrentPageHwnd(sheet) : nullptr;
  shown = page && GetWindowTextLengthW(GetDlgItem(page, kStatusTextId)) > 0;
  const double seconds = SecondsNow() - start;
  if (sheet) DestroyWindow(sheet);
  return seconds;
}

double ShowEmptyPage(const std::vector<WORD>& dialog, bool& shown) {
  const double start = SecondsNow();
  PROPSHEETPAGEW page = {};
  page.dwSize = sizeof(page);
  page.dwFlags = PSP_DLGINDIRECT;
  page.hInstance = GetModuleHandleW(nullptr);
  page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data());
  page.pfnDlgProc = EmptyPageProc;
  g_pages.push_back(CreatePropertySheetPageW(&page));
  const HWND sheet = ShowSheet();
  shown = sheet && PropSheet_GetCurrentPageHwnd(sheet);
  const double seconds = SecondsNow() - start;
  if (sheet) DestroyWindow(sheet);
  return seconds;
}

std::wstring DllPath() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring folder(path, length);
  folder = folder.substr(0, folder.find_last_of(L'\\'));       // build\bench
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"BrevonUI.dll";  // build\BrevonUI.dll
}
}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);

  HMODULE dll = LoadLibraryW(DllPath().c_str());
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = dll ? reinterpret_cast<GetClassObject>(
                                  reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")))
                            : nullptr;
  IClassFactory* factory = nullptr;
  IShellPropSheetExt* extension = nullptr;
  if (!getClassObject ||
      FAILED(getClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IShellPropSheetExt, reinterpret_cast<void**>(&extension)))) {
    std::fprintf(stderr, "PageBench: cannot create the page class from BrevonUI.dll\n");
    return 1;
  }
  factory->Release();

  OnStore store;
  const std::vector<WORD> emptyDialog = EmptyPageTemplate();
  std::vector<double> pageTimes, emptyTimes;
  for (int round = 0; round < kRounds; ++round) {
    bool pageShown = false, emptyShown = false;
    pageTimes.push_back(ShowEffectsPage(extension, &store, pageShown));
    emptyTimes.push_back(ShowEmptyPage(emptyDialog, emptyShown));
    if (!pageShown || !emptyShown) {
      std::fprintf(stderr, "PageBench: no sheet was shown; it needs a display (xvfb-run)\n");
      return 1;
    }
  }
  ReportBenchmark("page_shown_in_sheet", Median(pageTimes) * 1e3, "empty_dialog_page",
                  Median(emptyTimes) * 1e3, "ms", 0);
  // The page object keeps the references of its pages for good; the process ends here.
  return 0;
}
