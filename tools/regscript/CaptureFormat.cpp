#include "CaptureFormat.h"

#include "InfText.h"
#include "RegText.h"

namespace {

const CaptureFormatRow kCaptureFormats[] = {
    {CaptureFormat::Inf, L"inf", L"an INF",
     [](const RegistryCapture& capture, const CaptureTextChoices& choices) {
       return FormatInfText(capture, choices.isDelReg, choices.packagePath);
     },
     EncodeInfText, nullptr},
    {CaptureFormat::Reg, L"reg", L"a .reg file",
     [](const RegistryCapture& capture, const CaptureTextChoices&) {
       return FormatRegText(capture);
     },
     EncodeRegText, L"--package-path is for INF text: a .reg file names the DLL where it is"},
};

}  // namespace

const CaptureFormatRow& CaptureFormatOf(CaptureFormat format) noexcept {
  for (const CaptureFormatRow& row : kCaptureFormats) {
    if (row.format == format) return row;
  }
  return kCaptureFormats[0];
}

const CaptureFormatRow* FindCaptureFormat(const std::wstring& name) noexcept {
  for (const CaptureFormatRow& row : kCaptureFormats) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::wstring CaptureFormatNames() {
  std::wstring names;
  for (const CaptureFormatRow& row : kCaptureFormats) {
    if (!names.empty())
      names += &row == &kCaptureFormats[std::size(kCaptureFormats) - 1] ? L" or " : L", ";
    names += row.name;
  }
  return names;
}
