// BrevonFxHost: stands in for the Sound control panel's effects tab of one
// audio endpoint, with a persistent effect property store of its own.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Doctor.h"
#include "ErrorText.h"
#include "HostOptions.h"
#include "PageHost.h"
#include "RegistryPropertyStore.h"
#include "Snapshot.h"
#include "com/Guids.h"
#include "page/SurroundSetting.h"
#include "resources/resource.h"
#include "tools/common/ChildProcess.h"
#include "tools/common/ComApartment.h"
#include "tools/common/Utf8.h"

namespace {
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Prints "BrevonFxHost: WHAT: TEXT (0x...)" and any hint, one a line.
int Fail(const std::wstring& what, HRESULT hr, const std::wstring& hint = L"") {
  std::fprintf(stderr, "BrevonFxHost: %s: %s\n", ToUtf8(what).c_str(),
               ToUtf8(DescribeHresult(hr)).c_str());
  if (!hint.empty()) std::fprintf(stderr, "BrevonFxHost: %s\n", ToUtf8(hint).c_str());
  return kExitFailure;
}

std::wstring StoreName(const HostOptions& options) {
  return L"the store of endpoint " + Quoted(options.endpoint) + L" (HKEY_CURRENT_USER\\" +
         EndpointStorePath(options.endpoint) + L")";
}

// The surround setting as people read it: on, off, or another number.
const char* DescribeSetting(ULONG value) {
  return value == 1 ? "on" : value == 0 ? "off" : "a number";
}

int RunStoreCommand(const HostOptions& options, IPropertyStore* store) {
  if (options.set >= 0) {
    PROPVARIANT value = {};
    value.vt = VT_UI4;
    value.ulVal = static_cast<ULONG>(options.set);
    const HRESULT hr = store->SetValue(PKEY_VirtualSurround, value);
    if (FAILED(hr)) return Fail(L"storing the surround setting in " + StoreName(options), hr);
    // Confirmed on standard error, so that --get alone is what scripts read.
    std::fprintf(stderr, "BrevonFxHost: endpoint \"%s\": surround stored as %d (%s)\n",
                 ToUtf8(options.endpoint).c_str(), options.set, DescribeSetting(value.ulVal));
  }
  if (!options.pageClass.empty()) {
    PROPVARIANT value = {};
    value.vt = VT_LPWSTR;
    std::wstring text = options.pageClass;
    value.pwszVal = text.data();
    const HRESULT hr = store->SetValue(kUserInterfaceClassKey, value);
    if (FAILED(hr)) return Fail(L"storing the page class in " + StoreName(options), hr);
    std::fprintf(stderr, "BrevonFxHost: endpoint \"%s\": effects page class stored as %s\n",
                 ToUtf8(options.endpoint).c_str(), ToUtf8(text).c_str());
  }
  if (options.get) {
    PROPVARIANT value = {};
    const HRESULT hr = store->GetValue(PKEY_VirtualSurround, &value);
    if (FAILED(hr)) return Fail(L"reading the surround setting from " + StoreName(options), hr);
    if (value.vt == VT_UI4)
      std::printf("%lu\n", static_cast<unsigned long>(value.ulVal));
    else
      std::printf("unset\n");
    PropVariantClear(&value);
  }
  return 0;
}

int ListEndpoints() {
  std::vector<std::wstring> names;
  const HRESULT hr = ListEndpoints(HKEY_CURRENT_USER, names);
  if (FAILED(hr))
    return Fail(std::wstring(L"listing the endpoints in HKEY_CURRENT_USER\\") + kEndpointsPath, hr);
  for (const std::wstring& name : names) std::printf("%s\n", ToUtf8(name).c_str());
  return 0;
}

int ReportNoSuchEndpoint(const HostOptions& options) {
  std::fprintf(stderr, "BrevonFxHost: there is no endpoint \"%s\" (see --list)\n",
               ToUtf8(options.endpoint).c_str());
  return kExitFailure;
}

int RemoveEndpoint(const HostOptions& options) {
  const HRESULT hr = RemoveEndpoint(HKEY_CURRENT_USER, options.endpoint);
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return ReportNoSuchEndpoint(options);
  if (FAILED(hr)) {
    return Fail(L"removing endpoint " + Quoted(options.endpoint) + L" (HKEY_CURRENT_USER\\" +
                    EndpointKeyPath(options.endpoint) + L")",
                hr);
  }
  std::fprintf(stderr, "BrevonFxHost: removed endpoint \"%s\" and its store\n",
               ToUtf8(options.endpoint).c_str());
  return 0;
}

// --get alone: an endpoint that does not exist is named, not created; one
// without a store yet reads as unset.
int ReadStore(const HostOptions& options) {
  if (!HasEndpoint(HKEY_CURRENT_USER, options.endpoint)) return ReportNoSuchEndpoint(options);
  ComRef<IPropertyStore> store;
  const HRESULT hr = OpenRegistryPropertyStoreToRead(
      HKEY_CURRENT_USER, EndpointStorePath(options.endpoint), store.put());
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    std::printf("unset\n");
    return 0;
  }
  if (FAILED(hr)) return Fail(L"opening " + StoreName(options), hr);
  return RunStoreCommand(options, store.get());
}

// The page's texts, without the blanks that pad the button's caption.
std::string Trimmed(std::wstring text) {
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return ToUtf8(text);
}

void PrintPage(HWND page) {
  std::printf("status: %s\nbutton: %s\n",
              Trimmed(ReadControlText(page, IDC_SURROUND_STATE)).c_str(),
              Trimmed(ReadControlText(page, IDC_SURROUND_TOGGLE)).c_str());
  std::fflush(stdout);
}

// Creates the class that the endpoint's store names for its effects page, as
// the Sound control panel does; --dll loads it from that file instead, and
// then BrevonUI's own class stands in for a store that names none.
int CreateEndpointPage(const HostOptions& options, IPropertyStore* store,
                       ComRef<IShellPropSheetExt>& extension) {
  CLSID classId = CLSID_BrevonAPOPropPage;
  std::wstring text;
  HRESULT hr = ReadPageClassId(store, classId, text);
  const std::wstring entry = PageClassEntryName();
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) && !options.dllPath.empty()) {
    hr = S_OK;
  } else if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
    std::fprintf(
        stderr,
        "BrevonFxHost: endpoint \"%s\" has no effects page: %s has no %s\n"
        "BrevonFxHost: register the DLL for it (./brevon demo does), run BrevonFxHost \"%s\" "
        "--set-page-class CLSID, or give --dll PATH\n",
        ToUtf8(options.endpoint).c_str(), ToUtf8(StoreName(options)).c_str(), ToUtf8(entry).c_str(),
        ToUtf8(options.endpoint).c_str());
    return kExitFailure;
  } else if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) {
    std::fprintf(stderr, "BrevonFxHost: %s of %s is not a class id: \"%s\"\n",
                 ToUtf8(entry).c_str(), ToUtf8(StoreName(options)).c_str(), ToUtf8(text).c_str());
    return kExitFailure;
  }
  if (FAILED(hr)) return Fail(L"reading " + entry + L" from " + StoreName(options), hr);

  wchar_t classText[39];
  StringFromGUID2(classId, classText, 39);
  hr = CreatePageExtension(classId, options.dllPath, extension);
  if (SUCCEEDED(hr)) return 0;
  if (!options.dllPath.empty()) {
    return Fail(
        L"loading the page class " + std::wstring(classText) + L" from " + Quoted(options.dllPath),
        hr);
  }
  if (hr == REGDB_E_CLASSNOTREG) {
    return Fail(L"creating the page class " + std::wstring(classText) + L" that endpoint " +
                    Quoted(options.endpoint) + L" names",
                hr,
                L"the class is not registered: register its DLL (regsvr32 DLL) or give --dll PATH");
  }
  return Fail(L"creating the page class " + std::wstring(classText) + L" that endpoint " +
                  Quoted(options.endpoint) + L" names",
              hr);
}

int RunPage(const HostOptions& options, IPropertyStore* store) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);

  ComRef<IShellPropSheetExt> extension;
  if (const int failed = CreateEndpointPage(options, store, extension)) return failed;

  PageSheet sheet;
  HRESULT hr = sheet.Open(extension.get(), options.endpoint, store);
  if (FAILED(hr)) {
    return Fail(
        L"opening the property sheet of endpoint " + Quoted(options.endpoint), hr,
        IsDisplayMissing()
            ? L"there is no display (DISPLAY is not set): run under xvfb-run -a, or through "
              L"tools/wine-run, which starts a virtual display when there is none"
            : L"");
  }
  for (int press = 0; press < options.presses; ++press) {
    hr = sheet.Click(IDC_SURROUND_TOGGLE);
    if (FAILED(hr))
      return Fail(L"pressing the button of endpoint " + Quoted(options.endpoint) + L"'s page", hr);
  }
  PrintPage(sheet.CurrentPage());
  if (!options.snapshotPath.empty()) {
    hr = WriteWindowSnapshot(sheet.window(), options.snapshotPath);
    if (FAILED(hr)) return Fail(L"writing the snapshot " + Quoted(options.snapshotPath), hr);
    std::printf("snapshot: %s\n", ToUtf8(options.snapshotPath).c_str());
    std::fflush(stdout);
  }
  if (options.close)
    sheet.Close();
  else
    sheet.RunUntilClosed();
  return 0;
}

int Run(int count, wchar_t** arguments) {
  // The doctor's own child, which loads the DLL it examines.
  if (count >= 4 && std::wstring(arguments[1]) == L"--probe-class-object") {
    if (count == 4) return RunClassObjectProbe(arguments[2], arguments[3], L"");
    if (count == 6 && std::wstring(arguments[4]) == L"--create") {
      return RunClassObjectProbe(arguments[2], arguments[3], arguments[5]);
    }
  }
  HostOptions options;
  std::wstring error;
  if (!ParseHostOptions(count - 1, arguments + 1, options, error)) {
    std::fprintf(stderr, "BrevonFxHost: %s\n%s", ToUtf8(error).c_str(), HostUsage());
    return kExitUsage;
  }
  if (options.help) {
    std::printf("%s", HostUsage());
    return 0;
  }
  if (options.list) return ListEndpoints();
  if (options.remove) return RemoveEndpoint(options);
  if (options.doctor)
    return RunDoctor(options.endpoint, {OwnProgramPath(), options.timeoutSeconds * 1000});

  CComApartment apartment;
  if (FAILED(apartment.result()))
    return Fail(L"entering a single-threaded apartment", apartment.result());
  if (options.OnlyReads()) return ReadStore(options);
  ComRef<IPropertyStore> store;
  const HRESULT hr = OpenRegistryPropertyStore(HKEY_CURRENT_USER,
                                               EndpointStorePath(options.endpoint), store.put());
  if (FAILED(hr)) return Fail(L"opening " + StoreName(options), hr);
  if (const int failed = RunStoreCommand(options, store.get())) return failed;
  return options.ShowsPage() ? RunPage(options, store.get()) : 0;
}
}  // namespace

int wmain(int count, wchar_t** arguments) {
  // Plain new lines, so that scripts read the printed values as they are.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Helpers such as Utf8, Quoted and StoreName build strings and may throw bad_alloc; this turns
  // it into a message and an exit code instead of ending the process abruptly.
  try {
    return Run(count, arguments);
  } catch (...) {
    std::fprintf(stderr, "BrevonFxHost: out of memory\n");
    return kExitFailure;
  }
}
