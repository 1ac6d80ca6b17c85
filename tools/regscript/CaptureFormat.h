#pragma once
// The texts capture prints a registration in: one row a format, with its
// writer and what it refuses.
#include <string>

struct CaptureText;
struct RegistryCapture;

enum class CaptureFormat { Inf, Reg };

// What the command line asks of the text besides its format.
struct CaptureTextChoices {
  bool isDelReg = false;     // the INF's DelReg lines too
  std::wstring packagePath;  // the DLL's path as the INF names it; empty: %13%\FILE.dll
};

struct CaptureFormatRow {
  CaptureFormat format;
  const wchar_t* name;      // --format NAME
  const wchar_t* fileKind;  // what a refusal calls the text: "an INF"
  CaptureText (*write)(const RegistryCapture& capture, const CaptureTextChoices& choices);
  std::string (*encode)(const std::wstring& text);  // the file's bytes
  // Why --package-path is refused; null where it is taken.
  const wchar_t* packagePathRefusal;
};

// The row of a format.
const CaptureFormatRow& CaptureFormatOf(CaptureFormat format) noexcept;
// The row named name (--format NAME); null for none.
const CaptureFormatRow* FindCaptureFormat(const std::wstring& name) noexcept;
// The names of the formats: "inf or reg".
std::wstring CaptureFormatNames();
