#pragma once
// The page's dialog procedure and page callback, registered with the sheet by
// AddPages.
#include <windows.h>
#include <prsht.h>

// WM_INITDIALOG makes the page's controller and hands it the page context,
// WM_COMMAND from the button toggles, PSN_APPLY is acknowledged (each press
// has stored already), WM_DESTROY destroys the controller and its context.
INT_PTR CALLBACK PageDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// Lets the sheet create the page (returns 1 for every message). At
// PSPCB_RELEASE it frees the context of a page that never handed it to a
// controller; a shown page's context belongs to its controller.
UINT CALLBACK PageCallback(HWND window, UINT message, PROPSHEETPAGEW* page) noexcept;
