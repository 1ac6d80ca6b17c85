#include "page/PageDialog.h"

#include <new>

#include "page/BrevonDspPropPage.h"
#include "resources/resource.h"

namespace {
using PageController = CComObject<CBrevonDspPropPage>;

PageController* ControllerOf(HWND dialog) noexcept {
  return reinterpret_cast<PageController*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

// lParam is a copy of the page description that the sheet made; the page
// callback may see another copy at PSPCB_RELEASE. The controller takes a hold
// of its own on the context, so that each side lets go of its own.
INT_PTR InitializePage(HWND dialog, LPARAM lParam) noexcept {
  auto controller = new (std::nothrow) PageController();
  if (!controller) return FALSE;
  SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller));
  auto page = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
  if (page)
    controller->AdoptPageContext(HoldPageContext(reinterpret_cast<PageContext*>(page->lParam)));
  controller->RefreshPage(dialog);
  return FALSE;  // no default focus
}

INT_PTR AnswerNotification(HWND dialog, PageController* controller, const NMHDR* header) noexcept {
  if (!controller || !header) return FALSE;
  if (header->code == static_cast<UINT>(PSN_SETACTIVE)) {
    // Another program (or another page) may have changed the setting while
    // this page was not in front. The answer stays FALSE: the sheet may show it.
    controller->RefreshPage(dialog);
    return FALSE;
  }
  if (header->code != static_cast<UINT>(PSN_APPLY)) return FALSE;
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, PSNRET_NOERROR);
  return TRUE;
}

INT_PTR DestroyPage(HWND dialog, PageController* controller) noexcept {
  // The controller's count was never raised: the dialog owns it outright.
  delete controller;
  SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
  return TRUE;
}
}  // namespace

INT_PTR CALLBACK PageDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  PageController* controller = ControllerOf(dialog);
  switch (message) {
    case WM_INITDIALOG:
      return InitializePage(dialog, lParam);
    case WM_COMMAND:
      if (LOWORD(wParam) != IDC_SURROUND_TOGGLE || !controller) return FALSE;
      // A press always answers S_OK; the procedure answers FALSE for a command.
      static_cast<void>(controller->ToggleSurround(dialog));
      return FALSE;
    case WM_NOTIFY:
      return AnswerNotification(dialog, controller, reinterpret_cast<const NMHDR*>(lParam));
    case WM_DESTROY:
      return DestroyPage(dialog, controller);
    default:
      return FALSE;
  }
}

UINT CALLBACK PageCallback(HWND, UINT message, PROPSHEETPAGEW* page) noexcept {
  // The page's own hold; the dialog's goes with its controller.
  if (message == PSPCB_RELEASE && page && page->lParam) {
    ReleasePageContext(reinterpret_cast<PageContext*>(page->lParam));
    page->lParam = 0;
  }
  return 1;
}
