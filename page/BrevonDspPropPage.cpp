#include "page/BrevonDspPropPage.h"

#include <propidl.h>

#include "base/DelayImports.h"
#include "base/ResultMacros.h"
#include "base/TestSeams.h"
#include "module/BaseModule.h"
#include "page/CommonControls.h"
#include "page/PageDialog.h"
#include "page/PropSheetPage.h"
#include "page/SurroundSetting.h"
#include "resources/resource.h"

DECLARE_IMPORT_SLOT(GetDlgItem);
DECLARE_IMPORT_SLOT(PropVariantClear);

namespace {
HPROPSHEETPAGE CreateSheetPage(const SheetFunctions& sheet,
                               const PropSheetPageDescription& description) noexcept {
  auto create = g_testSeams.createPropertySheetPage;
  return create ? create(&description.page) : sheet.createPage(&description.page);
}
}  // namespace

void CBrevonDspPropPage::CleanUp() noexcept {
  ReleasePageContext(m_pageContext);
  m_pageContext = nullptr;
}

const InterfaceTableEntry CBrevonDspPropPage::s_interfaceTable[] = {
    {&IID_IBrevonAPOPropPage, VIEW_OFFSET(CBrevonDspPropPage, IBrevonAPOPropPage), kSimpleEntry},
    {&IID_IDispatch, VIEW_OFFSET(CBrevonDspPropPage, IBrevonAPOPropPage), kSimpleEntry},
    {&IID_IShellExtInit, VIEW_OFFSET(CBrevonDspPropPage, IShellExtInit), kSimpleEntry},
    {&IID_IShellPropSheetExt, VIEW_OFFSET(CBrevonDspPropPage, IShellPropSheetExt), kSimpleEntry},
    {nullptr, 0, nullptr},
};

HRESULT CBrevonDspPropPage::UpdateRegistry(bool registering) noexcept {
  return g_pModule->ApplyRegistryScript(IDR_BREVONAPOPROPPAGE, registering, nullptr);
}

HRESULT CBrevonDspPropPage::LoadSurroundSetting() noexcept {
  if (!m_pageContext || !m_pageContext->pFxProperties) return E_POINTER;
  PROPVARIANT value;
  PropVariantInit(&value);
  const HRESULT hr = m_pageContext->pFxProperties->GetValue(PKEY_VirtualSurround, &value);
  if (SUCCEEDED(hr) && value.vt == VT_UI4) m_surroundFlag = value.ulVal != 0 ? 1 : 0;
  PropVariantClear(&value);
  return hr;
}

HRESULT CBrevonDspPropPage::StoreSurroundSetting() noexcept {
  if (!m_pageContext) return E_POINTER;
  if (!m_pageContext->pFxProperties) return S_OK;
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = m_surroundFlag != 0 ? 1 : 0;
  return m_pageContext->pFxProperties->SetValue(PKEY_VirtualSurround, value);
}

void CBrevonDspPropPage::ShowSurroundSetting(HWND dialog) noexcept {
  const bool isOn = m_surroundFlag != 0;
  SetWindowTextW(GetDlgItem(dialog, IDC_SURROUND_STATE),
                 isOn ? kSurroundStateOnText : kSurroundStateOffText);
  SetWindowTextW(GetDlgItem(dialog, IDC_SURROUND_TOGGLE),
                 isOn ? kSurroundToggleOnText : kSurroundToggleOffText);
}

HRESULT CBrevonDspPropPage::ToggleSurround(HWND dialog) noexcept {
  const LONG shown = m_surroundFlag;
  m_surroundFlag = shown == 0 ? 1 : 0;
  // Without a context nothing was asked of a store: the page shows the choice.
  if (SUCCEEDED(StoreSurroundSetting()) || !m_pageContext) {
    ShowSurroundSetting(dialog);
    return S_OK;
  }
  // The store kept its value (a store opened read-only, say): the page goes
  // on showing what the store holds, and the beep tells the user the press
  // did not take.
  m_surroundFlag = shown;
  MessageBeep(MB_ICONWARNING);
  return RefreshPage(dialog);
}

HRESULT CBrevonDspPropPage::RefreshPage(HWND dialog) noexcept {
  if (SUCCEEDED(LoadSurroundSetting())) ShowSurroundSetting(dialog);
  return S_OK;
}

HRESULT CBrevonDspPropPage::Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) noexcept {
  return S_OK;
}

UINT* CBrevonDspPropPage::SheetPageCounter() noexcept {
  // The sheet changes the counter directly; in a contained object the count
  // word is the outer unknown, so the sheet gets a counter of its own there.
  if (m_isContained) return &m_sheetPageCount;
  return reinterpret_cast<UINT*>(&m_refCount);
}

HRESULT CBrevonDspPropPage::AddPages(LPFNSVADDPROPSHEETPAGE addPage, LPARAM lParam) noexcept {
  if (!addPage || !lParam) return E_INVALIDARG;
  const auto& params = *reinterpret_cast<const AudioFXExtensionParams*>(lParam);
  // The libraries that the page's dialog procedure and its controller call,
  // bound before the page is made: once the sheet shows it, there is nobody
  // to report a failure to. (On the stack: a table in the image would be
  // more addresses for the loader to relocate.)
  FARPROC* const libraries[] = {IMPORT_SLOT(GetDlgItem), IMPORT_SLOT(PropVariantClear)};
  RETURN_IF_FAILED(BindDelayLoadedLibraries(libraries));
  SheetFunctions sheet;
  RETURN_IF_FAILED(LoadSheetFunctions(sheet));

  PageContext* context = CreatePageContext(params);
  if (!context) return E_OUTOFMEMORY;

  PropSheetPageDescription description = {};
  PROPSHEETPAGEW& page = description.page;
  page.dwSize = sizeof(description);
  page.dwFlags = PSP_USEREFPARENT | PSP_USECALLBACK;
  page.hInstance = g_pBaseModule->m_instance;
  page.pszTemplate = MAKEINTRESOURCEW(IDD_EFFECTS_PAGE);
  page.pfnDlgProc = PageDialogProc;
  page.lParam = reinterpret_cast<LPARAM>(context);
  page.pfnCallback = PageCallback;
  page.pcRefParent = SheetPageCounter();

  HPROPSHEETPAGE sheetPage = CreateSheetPage(sheet, description);
  if (!sheetPage) {
    ReleasePageContext(context);
    return E_OUTOFMEMORY;
  }
  if (!addPage(sheetPage, params.AddPageParam)) {
    // The page owns its context now: destroying it runs PageCallback's
    // PSPCB_RELEASE, which frees the context and its store reference.
    sheet.destroyPage(sheetPage);
    return E_FAIL;
  }
  // Kept for good: the sheet's pages call back into this module.
  static_cast<IBrevonAPOPropPage*>(this)->AddRef();
  return S_OK;
}

HRESULT CBrevonDspPropPage::ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) noexcept {
  return S_FALSE;
}
