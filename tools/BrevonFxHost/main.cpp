// BrevonFxHost: stands in for the Sound control panel's effects tab of one
// audio endpoint, with a persistent effect property store of its own.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "HostOptions.h"
#include "PageHost.h"
#include "RegistryPropertyStore.h"
#include "Snapshot.h"

namespace {
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kToggleButtonId = 201;
constexpr int kStatusTextId = 202;

// {F207AEE6-6195-4774-91FF-EFA8D4C433B3},0: the engine's surround setting.
const PROPERTYKEY kSurroundKey = {
    {0xF207AEE6, 0x6195, 0x4774, {0x91, 0xFF, 0xEF, 0xA8, 0xD4, 0xC4, 0x33, 0xB3}}, 0};

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "BrevonFxHost: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  if (hr == REGDB_E_CLASSNOTREG) {
    std::fprintf(stderr, "BrevonFxHost: the page class is not registered; try --dll PATH\n");
  }
  return kExitFailure;
}

class ComApartment {
 public:
  ComApartment() noexcept : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const noexcept { return m_result; }

 private:
  HRESULT m_result;
};

int RunStoreCommand(const HostOptions& options, IPropertyStore* store) {
  if (options.set >= 0) {
    PROPVARIANT value = {};
    value.vt = VT_UI4;
    value.ulVal = static_cast<ULONG>(options.set);
    const HRESULT hr = store->SetValue(kSurroundKey, value);
    if (FAILED(hr)) return Fail("storing the setting", hr);
  }
  if (options.get) {
    PROPVARIANT value = {};
    const HRESULT hr = store->GetValue(kSurroundKey, &value);
    if (FAILED(hr)) return Fail("reading the setting", hr);
    if (value.vt == VT_UI4) std::printf("%lu\n", static_cast<unsigned long>(value.ulVal));
    else std::printf("unset\n");
    PropVariantClear(&value);
  }
  return 0;
}

void PrintPage(HWND page) {
  std::printf("status: %s\nbutton: %s\n", Utf8(ReadControlText(page, kStatusTextId)).c_str(),
              Utf8(ReadControlText(page, kToggleButtonId)).c_str());
  std::fflush(stdout);
}

int RunPage(const HostOptions& options, IPropertyStore* store) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);

  ComRef<IShellPropSheetExt> extension;
  HRESULT hr = CreatePageExtension(options.dllPath, extension);
  if (FAILED(hr)) return Fail(options.dllPath.empty() ? "creating the page class" : "loading the page class from the DLL", hr);

  PageSheet sheet;
  hr = sheet.Open(extension.get(), options.endpoint, store);
  if (FAILED(hr)) return Fail("opening the property sheet", hr);
  for (int press = 0; press < options.presses; ++press) {
    hr = sheet.Click(kToggleButtonId);
    if (FAILED(hr)) return Fail("pressing the button", hr);
  }
  PrintPage(sheet.CurrentPage());
  if (!options.snapshotPath.empty()) {
    hr = WriteWindowSnapshot(sheet.window(), options.snapshotPath);
    if (FAILED(hr)) return Fail("writing the snapshot", hr);
    std::printf("snapshot: %s\n", Utf8(options.snapshotPath).c_str());
    std::fflush(stdout);
  }
  if (options.close) sheet.Close();
  else sheet.RunUntilClosed();
  return 0;
}

int Run(int count, wchar_t** arguments) {
  HostOptions options;
  std::wstring error;
  if (!ParseHostOptions(count - 1, arguments + 1, options, error)) {
    std::fprintf(stderr, "BrevonFxHost: %s\n%s", Utf8(error).c_str(), HostUsage());
    return kExitUsage;
  }
  if (options.help) {
    std::printf("%s", HostUsage());
    return 0;
  }

  ComApartment apartment;
  if (FAILED(apartment.result())) return Fail("entering a single-threaded apartment", apartment.result());
  ComRef<IPropertyStore> store;
  HRESULT hr = OpenRegistryPropertyStore(HKEY_CURRENT_USER, EndpointStorePath(options.endpoint), store.put());
  if (FAILED(hr)) return Fail("opening the endpoint's property store", hr);
  return options.ShowsPage() ? RunPage(options, store.get()) : RunStoreCommand(options, store.get());
}
}  // namespace

int wmain(int count, wchar_t** arguments) {
  // Plain new lines, so that scripts read the printed values as they are.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  try {
    return Run(count, arguments);
  } catch (...) {
    std::fprintf(stderr, "BrevonFxHost: out of memory\n");
    return kExitFailure;
  }
}
