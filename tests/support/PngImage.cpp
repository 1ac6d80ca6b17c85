#include "support/PngImage.h"

#include <wincodec.h>

#include <algorithm>

#include "base/ComRef.h"

// The integer mean of the three channels: 10, 20 and 33 give 63 / 3 = 21. There is no range check,
// so x and y must lie inside the image.
int PngImage::Brightness(UINT x, UINT y) const {
  const BYTE* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
  return (pixel[0] + pixel[1] + pixel[2]) / 3;
}

namespace {
// Right and bottom are exclusive, as usual for a RECT. In a 20 by 10 image {-5, 2, 30, 50} becomes
// {0, 2, 20, 10}.
RECT ClipTo(const RECT& area, UINT width, UINT height) {
  return {std::max<LONG>(area.left, 0), std::max<LONG>(area.top, 0),
          std::min<LONG>(area.right, static_cast<LONG>(width)),
          std::min<LONG>(area.bottom, static_cast<LONG>(height))};
}
}  // namespace

size_t PngImage::CountDarkPixels(const RECT& area, int threshold) const {
  const RECT clipped = ClipTo(area, width, height);
  size_t count = 0;
  for (LONG y = clipped.top; y < clipped.bottom; ++y) {
    for (LONG x = clipped.left; x < clipped.right; ++x) {
      if (Brightness(x, y) < threshold) ++count;
    }
  }
  return count;
}

bool PngImage::IsUniform(const RECT& area) const {
  const RECT clipped = ClipTo(area, width, height);
  if (clipped.left >= clipped.right || clipped.top >= clipped.bottom) return true;
  const BYTE* first = &pixels[(static_cast<size_t>(clipped.top) * width + clipped.left) * 3];
  for (LONG y = clipped.top; y < clipped.bottom; ++y) {
    for (LONG x = clipped.left; x < clipped.right; ++x) {
      if (!std::equal(first, first + 3, &pixels[(static_cast<size_t>(y) * width + x) * 3]))
        return false;
    }
  }
  return true;
}

bool PngImage::DiffersIn(const PngImage& other, const RECT& area) const {
  if (other.width != width || other.height != height) return true;
  const RECT clipped = ClipTo(area, width, height);
  for (LONG y = clipped.top; y < clipped.bottom; ++y) {
    const size_t start = (static_cast<size_t>(y) * width + clipped.left) * 3;
    const size_t end = (static_cast<size_t>(y) * width + clipped.right) * 3;
    if (!std::equal(pixels.begin() + start, pixels.begin() + end, other.pixels.begin() + start))
      return true;
  }
  return false;
}

HRESULT ReadPng(const std::wstring& path, PngImage& image) {
  ComRef<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  ComRef<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                          WICDecodeMetadataCacheOnDemand, decoder.put());
  if (FAILED(hr)) return hr;
  GUID format = {};
  hr = decoder->GetContainerFormat(&format);
  if (FAILED(hr)) return hr;
  if (!IsEqualGUID(format, GUID_ContainerFormatPng)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  ComRef<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, frame.put());
  if (FAILED(hr)) return hr;
  ComRef<IWICFormatConverter> converter;
  hr = factory->CreateFormatConverter(converter.put());
  if (FAILED(hr)) return hr;
  hr = converter->Initialize(frame.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                             nullptr, 0.0, WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return hr;
  hr = converter->GetSize(&image.width, &image.height);
  if (FAILED(hr)) return hr;
  const UINT stride = image.width * 3;
  image.pixels.assign(static_cast<size_t>(stride) * image.height, 0);
  return converter->CopyPixels(nullptr, stride, static_cast<UINT>(image.pixels.size()),
                               image.pixels.data());
}

// Only the name is made here, from process id and serial number; a leftover file of that name is
// deleted. The temp path already ends in a backslash.
TemporaryFile::TemporaryFile(const wchar_t* extension) {
  wchar_t folder[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, folder);
  static unsigned s_serial = 0;
  m_path = std::wstring(folder) + L"brevon-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++s_serial) + extension;
  DeleteFileW(m_path.c_str());
}

TemporaryFile::~TemporaryFile() { DeleteFileW(m_path.c_str()); }
