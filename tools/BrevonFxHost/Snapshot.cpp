/*
 * Paints a window into a bitmap in memory and encodes that bitmap as a PNG file. RenderWindow must
 * succeed before EncodePng starts, so a failed rendering leaves a file at the path untouched. The
 * encoding goes through COM objects, so the calling thread must have entered an apartment first.
 */
#include "Snapshot.h"

#include <wincodec.h>

#include <algorithm>

#include "base/ComRef.h"
#include "base/ResultMacros.h"
#include "base/UniqueHandle.h"

namespace {
// Holds a window's client-area device context. ReleaseDC needs the window as well as the context,
// so both are kept; a copy would release the same context twice.
class ClientDc {
 public:
  explicit ClientDc(HWND window) noexcept : m_window(window), m_dc(GetDC(window)) {}
  ~ClientDc() {
    if (m_dc) ReleaseDC(m_window, m_dc);
  }
  ClientDc(const ClientDc&) = delete;
  ClientDc& operator=(const ClientDc&) = delete;
  HDC get() const noexcept { return m_dc; }

 private:
  HWND m_window;
  HDC m_dc;
};

// Draws the window into a new bitmap: its client area as it is on the screen,
// children and all, in a frame with the window's caption drawn by the
// platform's caption painting. The frame on the screen may be a window
// manager's, which a program cannot read back.
HRESULT RenderWindow(HWND window, CUniqueBitmap& bitmap) noexcept {
  RECT bounds;
  RECT client;
  POINT clientOrigin = {0, 0};
  // The window's bounds and the client origin are in screen coordinates, while the client
  // rectangle starts at 0,0. Their difference gives the client area's place in the bitmap.
  if (!GetWindowRect(window, &bounds) || !GetClientRect(window, &client) ||
      !ClientToScreen(window, &clientOrigin)) {
    return HresultFromLastError();
  }
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  if (width <= 0 || height <= 0) return E_UNEXPECTED;

  ClientDc source(window);
  if (!source.get()) return E_FAIL;
  const CUniqueMemoryDc target(CreateCompatibleDC(source.get()));
  if (!target.get()) return E_OUTOFMEMORY;
  // Made from the window's context, not the memory one: a new memory context holds a monochrome
  // bitmap, and a bitmap compatible with it would lose the colours.
  bitmap.reset(CreateCompatibleBitmap(source.get(), width, height));
  if (!bitmap.get()) return E_OUTOFMEMORY;
  const HGDIOBJ previous = SelectObject(target.get(), bitmap.get());
  // With the window's left edge at 100 and the client's at 108, the client area starts at column
  // 8.
  const int clientLeft = clientOrigin.x - bounds.left;
  const int clientTop = clientOrigin.y - bounds.top;
  RECT frame = {0, 0, width, height};
  DrawEdge(target.get(), &frame, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  // The caption sits right above the client area: with clientTop 31 and a caption height of 23 it
  // starts at row 8. The maximum keeps it inside the bitmap for a window with less room on top.
  RECT caption = {clientLeft, std::max(0, clientTop - GetSystemMetrics(SM_CYCAPTION)),
                  clientLeft + client.right, clientTop};
  DrawCaption(window, target.get(), &caption, DC_ACTIVE | DC_TEXT | DC_GRADIENT);
  const BOOL copied = BitBlt(target.get(), clientLeft, clientTop, client.right, client.bottom,
                             source.get(), 0, 0, SRCCOPY);
  // A bitmap should not be selected into a context when it is handed to other code, as EncodePng
  // does next, nor when the context is deleted.
  SelectObject(target.get(), previous);
  return copied ? S_OK : E_FAIL;
}

HRESULT EncodePng(HBITMAP bitmap, const std::wstring& path) noexcept {
  ComRef<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  ComRef<IWICBitmap> source;
  // GDI drawing does not maintain the alpha bytes, so they are ignored; read as alpha, they could
  // make the picture transparent.
  hr = factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, source.put());
  if (FAILED(hr)) return hr;
  ComRef<IWICStream> stream;
  hr = factory->CreateStream(stream.put());
  if (FAILED(hr)) return hr;
  hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
  if (FAILED(hr)) return hr;
  ComRef<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  if (FAILED(hr)) return hr;
  // The imaging codecs demand this order: the encoder is initialized before it makes a frame, and
  // the frame before its size, format and pixels are set.
  hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  if (FAILED(hr)) return hr;
  ComRef<IWICBitmapFrameEncode> frame;
  hr = encoder->CreateNewFrame(frame.put(), nullptr);
  if (FAILED(hr)) return hr;
  hr = frame->Initialize(nullptr);
  if (FAILED(hr)) return hr;
  UINT width = 0, height = 0;
  hr = source->GetSize(&width, &height);
  if (FAILED(hr)) return hr;
  hr = frame->SetSize(width, height);
  if (FAILED(hr)) return hr;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // In and out: the encoder may replace the requested format with the nearest one it supports.
  hr = frame->SetPixelFormat(&format);
  if (FAILED(hr)) return hr;
  hr = frame->WriteSource(source.get(), nullptr);
  if (FAILED(hr)) return hr;
  hr = frame->Commit();
  if (FAILED(hr)) return hr;
  // The frame is committed before the encoder, whose commit completes the file.
  return encoder->Commit();
}
}  // namespace

HRESULT WriteWindowSnapshot(HWND window, const std::wstring& path) noexcept {
  CUniqueBitmap bitmap;
  const HRESULT hr = RenderWindow(window, bitmap);
  if (FAILED(hr)) return hr;
  return EncodePng(bitmap.get(), path);
}
