// The page's HPROPSHEETPAGE must come from the comctl32 of the sheet it is
// added to: on Windows, version 5 (System32) and version 6 (side by side) are
// different modules, and the Sound panel's sheet is version 6. Each case runs
// this program again as a host, once with the version-6 common controls
// active (an activation context made from a manifest, as a host's own
// manifest gives) and once without. The host loads comctl32 as it would for
// its sheet, adds BrevonUI's page and shows it in a sheet of that module, and
// checks that the CreatePropertySheetPageW the DLL called is in the module
// whose PropertySheetW the host called, and that the page's controls are of
// the classes that the sheet's own controls have. Under Wine one module serves
// both versions, so the cases pass there whatever the DLL does: they tell the
// truth on Windows, in the test kit.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "com/Guids.h"
#include "page/AudioFxParams.h"
#include "resources/resource.h"
#include "support/ImportReplacement.h"
#include "support/ProcessRun.h"
#include "support/ScratchFolder.h"
#include "support/TestPaths.h"

namespace {
constexpr char kVersion6Manifest[] =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
    "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>\n"
    "  <dependency>\n"
    "    <dependentAssembly>\n"
    "      <assemblyIdentity type='win32' name='Microsoft.Windows.Common-Controls' "
    "version='6.0.0.0'\n"
    "        processorArchitecture='*' publicKeyToken='6595b64144ccf1df' language='*' />\n"
    "    </dependentAssembly>\n"
    "  </dependency>\n"
    "</assembly>\n";

// The host's exit codes.
constexpr int kSameModule = 0;
constexpr int kMismatch = 1;
constexpr int kStepFailed = 2;

// ---- The host (this program run with --host=version6 or --host=plain) ----

FARPROC g_dllCreatePage = nullptr;

// Stands in for GetProcAddress in BrevonUI.dll's import table: keeps what the
// DLL found for CreatePropertySheetPageW, the function it then calls.
FARPROC WINAPI RecordGetProcAddress(HMODULE library, LPCSTR name) {
  const FARPROC found = GetProcAddress(library, name);
  if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
      std::strcmp(name, "CreatePropertySheetPageW") == 0) {
    g_dllCreatePage = found;
  }
  return found;
}

std::string ModuleName(HMODULE module) {
  if (!module) return "(no module)";
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  std::string name;
  for (DWORD at = 0; at < length; ++at) name += path[at] < 0x80 ? static_cast<char>(path[at]) : '?';
  return name;
}

HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCWSTR>(address), &module);
  return module;
}

// A window's class, as its atom and the module that registered it.
std::string ClassText(HWND window) {
  char text[64];
  std::snprintf(text, sizeof(text), "atom 0x%04lX of ", GetClassLongW(window, GCW_ATOM));
  return text + ModuleName(reinterpret_cast<HMODULE>(GetClassLongPtrW(window, GCLP_HMODULE)));
}

bool AreOfOneClass(HWND first, HWND second) {
  return GetClassLongW(first, GCW_ATOM) == GetClassLongW(second, GCW_ATOM) &&
         GetClassLongPtrW(first, GCLP_HMODULE) == GetClassLongPtrW(second, GCLP_HMODULE);
}

int Fail(const char* step) {
  std::printf("step failed: %s (error %lu)\n", step, GetLastError());
  return kStepFailed;
}

HPROPSHEETPAGE g_addedPage = nullptr;

BOOL CALLBACK KeepPage(HPROPSHEETPAGE page, LPARAM) {
  g_addedPage = page;
  return TRUE;
}

// Activates the version-6 common controls for the rest of the process.
bool ActivateVersion6(const ScratchFolder& scratch) {
  const std::wstring manifest = scratch.path() + L"\\version6.manifest";
  std::ofstream(manifest.c_str(), std::ios::binary) << kVersion6Manifest;
  ACTCTXW context = {};
  context.cbSize = sizeof(context);
  context.lpSource = manifest.c_str();
  const HANDLE activation = CreateActCtxW(&context);
  ULONG_PTR cookie = 0;
  return activation != INVALID_HANDLE_VALUE && ActivateActCtx(activation, &cookie);
}

int RunHost(bool isVersion6) {
  ScratchFolder scratch;
  if (isVersion6 && !ActivateVersion6(scratch))
    return Fail("activating the version-6 common controls");

  // The sheet's comctl32, as the host finds it for its own sheet.
  const HMODULE sheetLibrary = LoadLibraryW(L"comctl32.dll");
  if (!sheetLibrary) return Fail("loading comctl32");
  const auto initialize = reinterpret_cast<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(
      reinterpret_cast<void*>(GetProcAddress(sheetLibrary, "InitCommonControlsEx")));
  const auto showSheet = reinterpret_cast<INT_PTR(WINAPI*)(LPCPROPSHEETHEADERW)>(
      reinterpret_cast<void*>(GetProcAddress(sheetLibrary, "PropertySheetW")));
  if (!initialize || !showSheet)
    return Fail("finding comctl32's InitCommonControlsEx and PropertySheetW");
  const INITCOMMONCONTROLSEX classes = {sizeof(classes), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  initialize(&classes);

  // The page, as the Sound panel gets it.
  const HMODULE dll = LoadLibraryW(BuiltDllPath().c_str());
  if (!dll) return Fail("loading BrevonUI.dll");
  const CImportReplacement recording(dll, "kernel32.dll", "GetProcAddress",
                                     reinterpret_cast<void*>(RecordGetProcAddress));
  if (!recording.IsReplaced()) return Fail("finding BrevonUI.dll's GetProcAddress import");
  const auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (!getClassObject) return Fail("finding DllGetClassObject");
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail("CoInitializeEx");
  IClassFactory* factory = nullptr;
  IShellPropSheetExt* extension = nullptr;
  if (FAILED(getClassObject(CLSID_BrevonAPOPropPage, IID_IClassFactory,
                            reinterpret_cast<void**>(&factory)))) {
    return Fail("DllGetClassObject");
  }
  const HRESULT created = factory->CreateInstance(nullptr, IID_IShellPropSheetExt,
                                                  reinterpret_cast<void**>(&extension));
  factory->Release();
  if (FAILED(created)) return Fail("creating the page class");
  AudioFXExtensionParams params = {0, nullptr, nullptr};
  if (FAILED(extension->AddPages(KeepPage, reinterpret_cast<LPARAM>(&params))) || !g_addedPage) {
    return Fail("AddPages");
  }
  if (!g_dllCreatePage) return Fail("seeing which CreatePropertySheetPageW BrevonUI.dll found");

  int result = kSameModule;
  const HMODULE pageModule = ModuleOf(reinterpret_cast<const void*>(g_dllCreatePage));
  const HMODULE sheetModule = ModuleOf(reinterpret_cast<const void*>(showSheet));
  std::printf("page made by: %s\nsheet made by: %s\n", ModuleName(pageModule).c_str(),
              ModuleName(sheetModule).c_str());
  if (pageModule != sheetModule) {
    std::printf("MISMATCH: BrevonUI.dll made its page with another comctl32 than the sheet's\n");
    result = kMismatch;
  }

  PROPSHEETHEADERW header = {};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_MODELESS | PSH_NOAPPLYNOW;
  header.pszCaption = L"Common controls";
  header.nPages = 1;
  header.phpage = &g_addedPage;
  const HWND sheet = reinterpret_cast<HWND>(showSheet(&header));
  if (!sheet || sheet == reinterpret_cast<HWND>(-1)) return Fail("showing the sheet with the page");
  const HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  const HWND pageButton = page ? GetDlgItem(page, IDC_SURROUND_TOGGLE) : nullptr;
  const HWND pageText = page ? GetDlgItem(page, IDC_SURROUND_STATE) : nullptr;
  const HWND sheetButton = GetDlgItem(sheet, IDOK);
  if (!pageButton || !pageText || !sheetButton) {
    DestroyWindow(sheet);
    return Fail("finding the page's controls and the sheet's OK button");
  }
  std::printf("page's button: %s\npage's text: %s\nsheet's button: %s\n",
              ClassText(pageButton).c_str(), ClassText(pageText).c_str(),
              ClassText(sheetButton).c_str());
  if (!AreOfOneClass(pageButton, sheetButton)) {
    std::printf("MISMATCH: the page's button is not of the class of the sheet's buttons\n");
    result = kMismatch;
  }
  if (GetClassLongPtrW(pageText, GCLP_HMODULE) != GetClassLongPtrW(pageButton, GCLP_HMODULE)) {
    std::printf("MISMATCH: the page's text and button are of classes of different modules\n");
    result = kMismatch;
  }
  DestroyWindow(sheet);
  extension->Release();
  return result;
}

// ---- The cases ----

struct HostKind {
  const char* name;
  const wchar_t* argument;
};

class PageCommonControls : public testing::TestWithParam<HostKind> {};

TEST_P(PageCommonControls, ThePageIsMadeByTheSheetsModuleWithItsControlClasses) {
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  const ProcessRun host = RunProgram(self, {GetParam().argument});
  EXPECT_EQ(host.exitCode, static_cast<DWORD>(kSameModule)) << host.out << host.err;
  EXPECT_NE(host.out.find("sheet's button: "), std::string::npos) << host.out << host.err;
}

INSTANTIATE_TEST_SUITE_P(Hosts, PageCommonControls,
                         testing::Values(HostKind{"Version6Manifest", L"--host=version6"},
                                         HostKind{"NoManifest", L"--host=plain"}),
                         [](const testing::TestParamInfo<HostKind>& info) {
                           return std::string(info.param.name);
                         });
}  // namespace

// The cases run under GoogleTest; --host=version6 or --host=plain runs the host.
int main(int argc, char** argv) {
  for (int at = 1; at < argc; ++at) {
    if (std::strcmp(argv[at], "--host=version6") == 0) return RunHost(true);
    if (std::strcmp(argv[at], "--host=plain") == 0) return RunHost(false);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
