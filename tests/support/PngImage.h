#pragma once
// Reads a PNG file with the platform's imaging codecs, for tests that look at
// a snapshot. Needs COM on the calling thread.
#include <windows.h>

#include <string>
#include <vector>

struct PngImage {
  UINT width = 0;
  UINT height = 0;
  std::vector<BYTE> pixels;  // 24-bit BGR, rows top down, width * 3 bytes each

  // Brightness 0 to 255 of the pixel at x, y.
  int Brightness(UINT x, UINT y) const;
  // How many pixels of the rectangle are darker than threshold.
  size_t CountDarkPixels(const RECT& area, int threshold = 96) const;
  // True when every pixel of the rectangle has the same colour.
  bool IsUniform(const RECT& area) const;
  // True when the two images differ anywhere inside the rectangle.
  bool DiffersIn(const PngImage& other, const RECT& area) const;
};

// S_OK with the decoded image, or the codec's failure.
HRESULT ReadPng(const std::wstring& path, PngImage& image);

// A new file name in the temporary folder; the file is deleted when it goes.
class TemporaryFile {
 public:
  explicit TemporaryFile(const wchar_t* extension);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::wstring& path() const { return m_path; }

 private:
  std::wstring m_path;
};
