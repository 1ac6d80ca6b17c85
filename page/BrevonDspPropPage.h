#pragma once
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "com/BrevonAPOPropPage.h"
#include "com/ComObject.h"
#include "com/DispatchImpl.h"
#include "com/Guids.h"
#include "com/InterfaceTable.h"
#include "page/PageContext.h"

// The page class: the host's COM object, and the controller behind each shown page.
class CBrevonDspPropPage
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CBrevonDspPropPage, &CLSID_BrevonAPOPropPage>,
      public IDispatchImpl<IBrevonAPOPropPage, &IID_IBrevonAPOPropPage, &LIBID_BrevonUILib, 1, 0,
                           CComTypeInfoHolder>,
      public IShellExtInit,
      public IShellPropSheetExt {
 public:
  CBrevonDspPropPage() noexcept = default;
  // The class's own clean-up: frees the page context and its store reference.
  // The wrappers run it in their destructors, while the object's views still
  // answer, so that calls reaching the object meanwhile meet the guard.
  void CleanUp() noexcept;
  CBrevonDspPropPage(const CBrevonDspPropPage&) = delete;
  CBrevonDspPropPage& operator=(const CBrevonDspPropPage&) = delete;

  static const InterfaceTableEntry* GetInterfaceTable() noexcept;
  // Runs the class's registry script in one direction.
  static HRESULT UpdateRegistry(bool registering) noexcept;

  // IShellExtInit
  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY programId) noexcept override;
  // IShellPropSheetExt
  STDMETHOD(AddPages)(LPFNSVADDPROPSHEETPAGE addPage, LPARAM lParam) noexcept override;
  STDMETHOD(ReplacePage)(EXPPS pageId, LPFNSVADDPROPSHEETPAGE replaceWith, LPARAM lParam) noexcept override;

 protected:
  PageContext* m_pageContext = nullptr;  // owned; set only on a controller
  LONG m_surroundFlag = 0;               // 0 off, 1 on
};

// Builds a standalone page object (null outer) or an aggregate around outer,
// and queries it for id. On failure nothing is left and *out is null.
HRESULT CreatePageInstance(IUnknown* outer, REFIID id, void** out) noexcept;
