#pragma once
// A hidden dialog window with the page's two controls (status text 202 and
// button 201), built from a template in memory, for tests that call the page's
// code on a real window without the DLL's resources. Like every window it
// needs a display (the tests run under xvfb-run); get() is null without one.
#include <windows.h>

#include <string>

class TestDialog {
 public:
  TestDialog();
  ~TestDialog();
  TestDialog(const TestDialog&) = delete;
  TestDialog& operator=(const TestDialog&) = delete;

  HWND get() const { return m_window; }
  // The window is destroyed already (a test sent WM_DESTROY's work itself).
  void Forget() { m_window = nullptr; }

 private:
  HWND m_window = nullptr;
};

// The text of the dialog's control id.
std::wstring ControlText(HWND dialog, int id);
