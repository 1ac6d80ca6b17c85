#include "PageHost.h"

#include <propidl.h>

#include <new>

#include "HostOptions.h"
#include "RegistryPropertyStore.h"
#include "base/ResultMacros.h"
#include "page/AudioFxParams.h"

const PROPERTYKEY kUserInterfaceClassKey = {
    {0xD04E05A6, 0x594B, 0x4FB6, {0xA8, 0x0D, 0x01, 0xAF, 0x5E, 0xED, 0x7D, 0x1D}}, 3};

std::wstring PageClassEntryName() {
  return L"PKEY_FX_UserInterfaceClsid (" + PropertyValueName(kUserInterfaceClassKey) + L")";
}

HRESULT ReadPageClassId(IPropertyStore* store, CLSID& classId, std::wstring& text) noexcept {
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = store->GetValue(kUserInterfaceClassKey, &value);
  if (FAILED(hr)) return hr;
  try {
    text.clear();
    if (value.vt == VT_EMPTY) {
      hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    } else if (value.vt != VT_LPWSTR || !value.pwszVal) {
      hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    } else {
      text = value.pwszVal;
      CLSID read;
      hr = IsClassIdText(text) && SUCCEEDED(IIDFromString(value.pwszVal, &read))
               ? S_OK
               : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      if (SUCCEEDED(hr)) classId = read;
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  PropVariantClear(&value);
  return hr;
}

HRESULT CreatePageExtension(REFCLSID classId, const std::wstring& dllPath,
                            ComRef<IShellPropSheetExt>& extension) noexcept {
  if (dllPath.empty()) {
    return CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                            extension.put_void());
  }
  HMODULE dll = LoadLibraryW(dllPath.c_str());
  if (!dll) return HresultFromLastError();
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (!getClassObject) return HresultFromLastError();
  ComRef<IClassFactory> factory;
  HRESULT hr = getClassObject(classId, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IShellPropSheetExt, extension.put_void());
}

PageSheet::~PageSheet() { Destroy(); }

// sheet is the first member of the params that Open passes to AddPages, not their address. A
// failed push_back becomes FALSE, so no exception passes through the extension that calls this.
BOOL CALLBACK PageSheet::TakePage(HPROPSHEETPAGE page, LPARAM sheet) noexcept {
  try {
    reinterpret_cast<PageSheet*>(sheet)->m_pages.push_back(page);
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

HRESULT PageSheet::Open(IShellPropSheetExt* extension, const std::wstring& endpoint,
                        IPropertyStore* store) noexcept {
  // Another Open would change m_endpoint while the page on show still points into it.
  if (m_sheet) return E_UNEXPECTED;
  try {
    m_endpoint = endpoint;
    m_caption = endpoint + L" Properties";
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The page keeps the pointer to the endpoint id, so the sheet keeps the string.
  AudioFXExtensionParams params = {reinterpret_cast<LPARAM>(this), m_endpoint.data(), store};
  HRESULT hr = extension->AddPages(TakePage, reinterpret_cast<LPARAM>(&params));
  if (FAILED(hr)) return hr;
  if (m_pages.empty()) return E_FAIL;

  PROPSHEETHEADERW header = {};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_MODELESS | PSH_NOCONTEXTHELP;
  header.hInstance = GetModuleHandleW(nullptr);
  header.pszCaption = m_caption.c_str();
  header.nPages = static_cast<UINT>(m_pages.size());
  header.phpage = m_pages.data();
  const INT_PTR result = PropertySheetW(&header);
  if (result == 0 || result == -1) {
    hr = HresultFromLastError();
    for (HPROPSHEETPAGE page : m_pages) DestroyPropertySheetPage(page);
    m_pages.clear();
    return FAILED(hr) ? hr : E_FAIL;
  }
  m_sheet = reinterpret_cast<HWND>(result);
  m_pages.clear();  // the sheet owns them now
  ProcessPendingMessages();
  return S_OK;
}

HWND PageSheet::CurrentPage() const noexcept {
  return m_sheet ? PropSheet_GetCurrentPageHwnd(m_sheet) : nullptr;
}

bool PageSheet::DispatchOne(MSG& message) noexcept {
  // The sheet handles its keyboard navigation here; a message it has taken must not be dispatched
  // again.
  if (m_sheet && PropSheet_IsDialogMessage(m_sheet, &message)) return true;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

void PageSheet::ProcessPendingMessages() noexcept {
  if (m_sheet) UpdateWindow(m_sheet);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchOne(message);
}

HRESULT PageSheet::Click(int controlId) noexcept {
  const HWND control = GetDlgItem(CurrentPage(), controlId);
  if (!control) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  // SendMessageW returns after the button's handler has run; messages that it posted, and
  // repainting, are worked off before Click returns.
  SendMessageW(control, BM_CLICK, 0, 0);
  ProcessPendingMessages();
  return S_OK;
}

void PageSheet::Close() noexcept {
  if (!m_sheet) return;
  // OK does not destroy a modeless sheet, so Destroy has to follow.
  PropSheet_PressButton(m_sheet, PSBTN_OK);
  ProcessPendingMessages();
  Destroy();
}

void PageSheet::RunUntilClosed() noexcept {
  MSG message;
  // The current page becomes null once the user has ended the sheet with OK or Cancel, though its
  // window still exists until Destroy. GetMessageW gives 0 for WM_QUIT and -1 for an error.
  while (CurrentPage()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) break;
    DispatchOne(message);
  }
  Destroy();
}

void PageSheet::Destroy() noexcept {
  if (m_sheet) {
    DestroyWindow(m_sheet);
    m_sheet = nullptr;
  }
  // Pages are left here when they were collected but no sheet took them, as when AddPages fails
  // part way.
  for (HPROPSHEETPAGE page : m_pages) DestroyPropertySheetPage(page);
  m_pages.clear();
}

std::wstring ReadControlText(HWND window, int id) {
  const HWND control = GetDlgItem(window, id);
  const int length = GetWindowTextLengthW(control);
  // The extra character is for the terminator: a length of 3 gives a buffer of 4, cut back to the
  // 3 copied. A missing control gives an empty string.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
  return text;
}
