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
class CBrevonDspPropPage : public CComObjectRootEx<CComSingleThreadModel>,
                           public CComCoClass<CBrevonDspPropPage, &CLSID_BrevonAPOPropPage>,
                           public IDispatchImpl<IBrevonAPOPropPage, &IID_IBrevonAPOPropPage,
                                                &LIBID_BrevonUILib, 1, 0, CComTypeInfoHolder>,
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

  static const InterfaceTableEntry* GetInterfaceTable() noexcept { return s_interfaceTable; }
  // Runs the class's registry script in one direction.
  static HRESULT UpdateRegistry(bool registering) noexcept;

  // Controller operations, on the page's dialog thread.

  // Reads PKEY_VirtualSurround into the flag: a VT_UI4 sets it (non-zero is
  // on), any other type or a missing value leaves it. Returns GetValue's
  // result; E_POINTER, flag unchanged, without a context or a store.
  HRESULT LoadSurroundSetting() noexcept;
  // Writes the flag as VT_UI4 1 or 0 and returns SetValue's result. S_OK with
  // nothing written when there is no store; E_POINTER without a context.
  HRESULT StoreSurroundSetting() noexcept;
  // Puts the flag's texts on the status text and the button.
  void ShowSurroundSetting(HWND dialog) noexcept;
  // One press: flips the flag, stores it and shows it. When storing fails
  // the flag flips back, the page beeps and shows the store's value again
  // (or keeps its texts when that cannot be read). Returns S_OK.
  HRESULT ToggleSurround(HWND dialog) noexcept;
  // Loads the setting and shows it; a failed load leaves the texts as they
  // are. Returns S_OK.
  HRESULT RefreshPage(HWND dialog) noexcept;
  // Makes this object one holder of context (it lets go when it goes), once,
  // right after it is created.
  void AdoptPageContext(PageContext* context) noexcept { m_pageContext = context; }
  bool IsSurroundOn() const noexcept { return m_surroundFlag != 0; }

  // IShellExtInit
  STDMETHOD(Initialize)
  (PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY programId) noexcept override;
  // IShellPropSheetExt
  // Adds one page for the host's AudioFXExtensionParams (lParam) and keeps a
  // reference on this object for good. E_OUTOFMEMORY or E_FAIL leave every
  // count as it was; E_INVALIDARG for a null function or record; the load's
  // error (HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) when comctl32 cannot be
  // loaded, before anything else happens.
  STDMETHOD(AddPages)(LPFNSVADDPROPSHEETPAGE addPage, LPARAM lParam) noexcept override;
  STDMETHOD(ReplacePage)
  (EXPPS pageId, LPFNSVADDPROPSHEETPAGE replaceWith, LPARAM lParam) noexcept override;

 protected:
  PageContext* m_pageContext = nullptr;  // held; set only on a controller
  LONG m_surroundFlag = 0;               // 0 off, 1 on
  // What the sheet counts for its pages of an aggregated object, whose root
  // word holds the outer unknown and must not change. Nothing acts on it: the
  // outer object's lasting reference from AddPages keeps this object alive.
  UINT m_sheetPageCount = 0;

 private:
  UINT* SheetPageCounter() noexcept;

  static const InterfaceTableEntry s_interfaceTable[];
};

// Builds a standalone page object (null outer) or an aggregate around outer,
// and queries it for id. On failure nothing is left and *out is null.
HRESULT CreatePageInstance(IUnknown* outer, REFIID id, void** out) noexcept;
