/*
 * Builds a dialog template word by word in memory and creates a modeless dialog from it, which the
 * destructor destroys. The template is a run of 16-bit words in which a control's record has to
 * start on a DWORD boundary.
 */
#include "support/TestDialog.h"

#include <cstdint>
#include <iterator>
#include <vector>

namespace {
class TemplateWriter {
 public:
  void Word(WORD value) { m_words.push_back(value); }
  void Dword(DWORD value) {
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void AlignToDword() {
    // An odd count gets one zero word. The header takes 12 words and a control 13, so the second
    // control is moved from word 25 to word 26.
    if (m_words.size() % 2) Word(0);
  }
  const WORD* data() const { return m_words.data(); }

 private:
  std::vector<WORD> m_words;
};

void WriteControl(TemplateWriter& writer, DWORD style, short x, short y, short cx, short cy,
                  WORD id, WORD classOrdinal) {
  writer.AlignToDword();
  writer.Dword(style);
  writer.Dword(0);  // extended style
  writer.Word(x);
  writer.Word(y);
  writer.Word(cx);
  writer.Word(cy);
  writer.Word(id);
  // 0xFFFF announces a class given by number instead of by name: 0x0082 is a static, 0x0080 a
  // button.
  writer.Word(0xFFFF);
  writer.Word(classOrdinal);
  writer.Word(0);  // empty text
  writer.Word(0);  // no creation data
}

INT_PTR CALLBACK NeutralDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
}  // namespace

TestDialog::TestDialog() {
  TemplateWriter writer;
  writer.Dword(WS_POPUP | WS_CAPTION);  // hidden: no WS_VISIBLE
  writer.Dword(0);
  // Must equal the number of WriteControl calls below.
  writer.Word(2);  // controls
  writer.Word(0);
  writer.Word(0);
  writer.Word(160);
  writer.Word(150);
  writer.Word(0);  // no menu
  writer.Word(0);  // default class
  writer.Word(0);  // no caption
  WriteControl(writer, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 25, 24, 125, 8, 202, 0x0082);
  WriteControl(writer, WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 52, 48, 60,
               24, 201, 0x0080);
  m_window = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                        reinterpret_cast<LPCDLGTEMPLATEW>(writer.data()), nullptr,
                                        NeutralDialogProc, 0);
}

TestDialog::~TestDialog() {
  if (m_window) DestroyWindow(m_window);
}

std::wstring ControlText(HWND dialog, int id) {
  wchar_t text[256] = {};
  GetWindowTextW(GetDlgItem(dialog, id), text, static_cast<int>(std::size(text)));
  return text;
}
