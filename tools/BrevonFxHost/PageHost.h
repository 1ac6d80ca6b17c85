#pragma once
// The host's side of the effects page, as the Sound control panel does it for
// an endpoint's effects tab: create the page class, let it add its pages for
// the endpoint's store, and show them in a property sheet.
#include <windows.h>
#include <prsht.h>
#include <propsys.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "base/ComRef.h"

// {D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},3: the class id, as VT_LPWSTR text,
// of the page that the Sound control panel shows for an endpoint's effects.
extern const PROPERTYKEY kUserInterfaceClassKey;

// How messages name that entry: "PKEY_FX_UserInterfaceClsid ({FMTID},PID)".
std::wstring PageClassEntryName();

// Reads the endpoint's page class from its effect property store.
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the store has no such entry,
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when it is not a class id's text;
// text gets what the entry holds either way. On failure classId is unchanged.
HRESULT ReadPageClassId(IPropertyStore* store, CLSID& classId, std::wstring& text) noexcept;

// Creates the page class for IShellPropSheetExt: through CoCreateInstance
// (it must be registered) when dllPath is empty, else straight from the DLL
// file's DllGetClassObject. The DLL stays loaded.
HRESULT CreatePageExtension(REFCLSID classId, const std::wstring& dllPath,
                            ComRef<IShellPropSheetExt>& extension) noexcept;

// A modeless property sheet holding the pages that an extension added.
class PageSheet {
 public:
  PageSheet() noexcept = default;
  ~PageSheet();
  PageSheet(const PageSheet&) = delete;
  PageSheet& operator=(const PageSheet&) = delete;

  // Asks the extension for its pages for this endpoint and store, and shows
  // them in a new sheet. On failure no sheet exists and the pages are gone.
  HRESULT Open(IShellPropSheetExt* extension, const std::wstring& endpoint,
               IPropertyStore* store) noexcept;

  HWND window() const noexcept { return m_sheet; }
  // The window of the page on show, null once the sheet has closed.
  HWND CurrentPage() const noexcept;
  // Handles every queued message, so that the sheet is painted.
  void ProcessPendingMessages() noexcept;
  // Clicks the current page's control id like a user, then settles.
  HRESULT Click(int controlId) noexcept;
  // Presses OK and destroys the sheet, with its pages.
  void Close() noexcept;
  // Runs the sheet until the user closes it, then destroys it.
  void RunUntilClosed() noexcept;

 private:
  static BOOL CALLBACK TakePage(HPROPSHEETPAGE page, LPARAM sheet) noexcept;
  bool DispatchOne(MSG& message) noexcept;
  void Destroy() noexcept;

  HWND m_sheet = nullptr;
  std::vector<HPROPSHEETPAGE> m_pages;
  std::wstring m_endpoint;
  std::wstring m_caption;
};

// The text of a control of a window.
std::wstring ReadControlText(HWND window, int id);
