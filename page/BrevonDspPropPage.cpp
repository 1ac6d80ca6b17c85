#include "page/BrevonDspPropPage.h"

#include "resources/resource.h"

void CBrevonDspPropPage::CleanUp() noexcept {
  if (!m_pageContext) return;
  if (m_pageContext->pFxProperties) {
    m_pageContext->pFxProperties->Release();
    m_pageContext->pFxProperties = nullptr;
  }
  delete m_pageContext;
  m_pageContext = nullptr;
}

const InterfaceTableEntry* CBrevonDspPropPage::GetInterfaceTable() noexcept {
  static const InterfaceTableEntry table[] = {
      {&IID_IBrevonAPOPropPage, ViewOffset<CBrevonDspPropPage, IBrevonAPOPropPage>(), kSimpleEntry},
      {&IID_IDispatch, ViewOffset<CBrevonDspPropPage, IBrevonAPOPropPage>(), kSimpleEntry},
      {&IID_IShellExtInit, ViewOffset<CBrevonDspPropPage, IShellExtInit>(), kSimpleEntry},
      {&IID_IShellPropSheetExt, ViewOffset<CBrevonDspPropPage, IShellPropSheetExt>(), kSimpleEntry},
      {nullptr, 0, nullptr},
  };
  return table;
}

HRESULT CBrevonDspPropPage::UpdateRegistry(bool registering) noexcept {
  return g_pModule->ApplyRegistryScript(IDR_BREVONAPOPROPPAGE, registering, nullptr);
}

HRESULT CBrevonDspPropPage::Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) noexcept {
  return E_NOTIMPL;
}

HRESULT CBrevonDspPropPage::AddPages(LPFNSVADDPROPSHEETPAGE, LPARAM) noexcept { return E_NOTIMPL; }

HRESULT CBrevonDspPropPage::ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) noexcept {
  return E_NOTIMPL;
}
