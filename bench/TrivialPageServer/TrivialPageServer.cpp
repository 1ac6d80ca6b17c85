#include "bench/TrivialPageServer/TrivialPageServer.h"

#include <commctrl.h>
#include <prsht.h>
#include <shobjidl.h>

#include "page/AudioFxParams.h"
#include "resources/resource.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
// The page's texts for a setting that is off.
INT_PTR CALLBACK TrivialPageProc(HWND dialog, UINT message, WPARAM, LPARAM) noexcept {
  if (message != WM_INITDIALOG) return FALSE;
  SetDlgItemTextW(dialog, IDC_SURROUND_STATE, L"Brevon Virtual Surround Effect OFF");
  SetDlgItemTextW(dialog, IDC_SURROUND_TOGGLE, L"Turn ON ");
  return FALSE;
}

// One static object: the process that uses it ends with it, so it counts nothing.
class TrivialPage final : public IShellPropSheetExt {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(id, IID_IUnknown) && !IsEqualIID(id, IID_IShellPropSheetExt))
      return E_NOINTERFACE;
    *out = static_cast<IShellPropSheetExt*>(this);
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return 2; }
  STDMETHOD_(ULONG, Release)() noexcept override { return 1; }
  STDMETHOD(AddPages)(LPFNSVADDPROPSHEETPAGE addPage, LPARAM lParam) noexcept override {
    if (!addPage || !lParam) return E_INVALIDARG;
    PROPSHEETPAGEW page = {};
    page.dwSize = sizeof(page);
    page.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
    page.pszTemplate = MAKEINTRESOURCEW(IDD_EFFECTS_PAGE);
    page.pfnDlgProc = TrivialPageProc;
    HPROPSHEETPAGE sheetPage = CreatePropertySheetPageW(&page);
    if (!sheetPage) return E_OUTOFMEMORY;
    if (addPage(sheetPage, reinterpret_cast<const AudioFXExtensionParams*>(lParam)->AddPageParam))
      return S_OK;
    DestroyPropertySheetPage(sheetPage);
    return E_FAIL;
  }
  STDMETHOD(ReplacePage)(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) noexcept override {
    return S_FALSE;
  }
};

class TrivialFactory final : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(id, IID_IUnknown) && !IsEqualIID(id, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return 2; }
  STDMETHOD_(ULONG, Release)() noexcept override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID id, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_page.QueryInterface(id, out);
  }
  STDMETHOD(LockServer)(BOOL) noexcept override { return S_OK; }

 private:
  TrivialPage m_page;
};

TrivialFactory g_factory;
}  // namespace

// The platform headers declare the exports without noexcept, and a definition
// must match them; nothing beneath them throws.
STDAPI DllGetClassObject(REFCLSID classId, REFIID id, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(classId, CLSID_TrivialPage)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(id, out);
}

// Its pages call back into it for as long as the process shows them.
STDAPI DllCanUnloadNow() { return S_FALSE; }
