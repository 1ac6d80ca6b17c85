// A COM host as small as one can be: it imports only kernel32 and the C run
// time, loads one copy of the DLL and calls its exports and its class's
// interface methods as a host would, one action after another, printing each
// HRESULT. A line "survived" at the end says that none of them took it down;
// "crashed CODE" that an exception left the DLL.
//   HostProbe DLL SCRATCH ACTION...  SCRATCH: a key below HKEY_CURRENT_USER
//                                    that stands in for HKEY_CLASSES_ROOT, or -
//   HostProbe DLL --cycles COUNT     load and unload the DLL COUNT times and
//                                    print the heap and handle figures around them
// Actions: register unregister classobject typeinfo idsofnames invoke addpages
#include <windows.h>
#include <oaidl.h>
#include <prsht.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>

#include "com/Guids.h"
#include "page/AudioFxParams.h"
#include "tools/common/ProcessHandles.h"

namespace {

using Export = HRESULT(STDAPICALLTYPE*)();
using GetClassObjectExport = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

template <class Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The registry functions come from advapi32 loaded here, not imported: the
// probe imports nothing that the DLL's copies may be missing.
bool RedirectClassesRoot(const wchar_t* scratch) {
  HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  auto open = Find<LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, HKEY*)>(advapi, "RegOpenKeyExW");
  auto redirect = Find<LONG(WINAPI*)(HKEY, HKEY)>(advapi, "RegOverridePredefKey");
  if (!open || !redirect) return false;
  HKEY key = nullptr;
  if (open(HKEY_CURRENT_USER, scratch, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  return redirect(HKEY_CLASSES_ROOT, key) == ERROR_SUCCESS;
}

HRESULT CreatePage(HMODULE dll, REFIID id, void** out) {
  *out = nullptr;
  auto getClassObject = Find<GetClassObjectExport>(dll, "DllGetClassObject");
  if (!getClassObject) return E_UNEXPECTED;
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, id, out);
  factory->Release();
  return hr;
}

HRESULT CallOnDispatch(HMODULE dll, const wchar_t* action) {
  IDispatch* page = nullptr;
  HRESULT hr = CreatePage(dll, IID_IDispatch, reinterpret_cast<void**>(&page));
  if (FAILED(hr)) return hr;
  if (std::wcscmp(action, L"typeinfo") == 0) {
    ITypeInfo* typeInfo = nullptr;
    hr = page->GetTypeInfo(0, 0, &typeInfo);
    if (typeInfo) typeInfo->Release();
  } else if (std::wcscmp(action, L"idsofnames") == 0) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetTypeInfoCount")};
    DISPID id = DISPID_UNKNOWN;
    hr = page->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  } else {
    DISPPARAMS none = {};
    hr = page->Invoke(0x4242, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
  }
  page->Release();
  return hr;
}

// The sheet keeps the page: the probe never shows it.
BOOL CALLBACK KeepPage(HPROPSHEETPAGE, LPARAM) { return TRUE; }

HRESULT AddPages(HMODULE dll) {
  IShellPropSheetExt* extension = nullptr;
  HRESULT hr = CreatePage(dll, IID_IShellPropSheetExt, reinterpret_cast<void**>(&extension));
  if (FAILED(hr)) return hr;
  AudioFXExtensionParams params = {0, const_cast<LPWSTR>(L"probe endpoint"), nullptr};
  hr = extension->AddPages(KeepPage, reinterpret_cast<LPARAM>(&params));
  extension->Release();
  return hr;
}

HRESULT RunAction(HMODULE dll, const wchar_t* action) {
  if (std::wcscmp(action, L"register") == 0 || std::wcscmp(action, L"unregister") == 0) {
    auto function =
        Find<Export>(dll, action[0] == L'r' ? "DllRegisterServer" : "DllUnregisterServer");
    return function ? function() : E_UNEXPECTED;
  }
  if (std::wcscmp(action, L"classobject") == 0) {
    IUnknown* object = nullptr;
    const HRESULT hr = CreatePage(dll, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (object) object->Release();
    return hr;
  }
  if (std::wcscmp(action, L"addpages") == 0) return AddPages(dll);
  return CallOnDispatch(dll, action);
}

// Bytes in use in every heap of the process.
unsigned long long CountHeapBytes() {
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  unsigned long long bytes = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return bytes;
}

// One host's use of the DLL: load, a page object made and released, unload.
bool RunCycle(const wchar_t* path) {
  HMODULE dll = LoadLibraryW(path);
  if (!dll) return false;
  IUnknown* object = nullptr;
  const HRESULT hr = CreatePage(dll, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (object) object->Release();
  return FreeLibrary(dll) && SUCCEEDED(hr);
}

int RunCycles(const wchar_t* path, long count) {
  // The first cycle settles what the loader keeps for good.
  if (!RunCycle(path)) return 1;
  const unsigned long long heapBefore = CountHeapBytes();
  const size_t handlesBefore = CountOpenHandles();
  for (long i = 0; i < count; ++i) {
    if (!RunCycle(path)) {
      std::printf("cycle %ld failed\n", i);
      return 1;
    }
  }
  std::printf("heap %llu %llu\n", heapBefore, CountHeapBytes());
  std::printf("handles %zu %zu\n", handlesBefore, CountOpenHandles());
  std::printf("survived\n");
  return 0;
}

// An exception that left the DLL ends the probe at once, with its code on the
// output, rather than in the platform's crash handler.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  std::printf("crashed 0x%08lX\n",
              static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  std::fflush(stdout);
  ExitProcess(3);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetUnhandledExceptionFilter(ReportCrash);
  if (argc < 3) {
    std::fprintf(stderr, "usage: HostProbe DLL SCRATCH ACTION... | HostProbe DLL --cycles COUNT\n");
    return 2;
  }
  const wchar_t* path = argv[1];
  if (std::wcscmp(argv[2], L"--cycles") == 0)
    return argc == 4 ? RunCycles(path, std::wcstol(argv[3], nullptr, 10)) : 2;

  if (std::wcscmp(argv[2], L"-") != 0 && !RedirectClassesRoot(argv[2])) {
    std::printf("no scratch root\n");
    return 1;
  }
  HMODULE dll = LoadLibraryW(path);
  if (!dll) {
    std::printf("load failed %lu\n", GetLastError());
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const HRESULT hr = RunAction(dll, argv[i]);
    std::printf("%ls 0x%08lX\n", argv[i], static_cast<unsigned long>(hr));
    std::fflush(stdout);
  }
  std::printf("survived\n");
  return 0;
}
