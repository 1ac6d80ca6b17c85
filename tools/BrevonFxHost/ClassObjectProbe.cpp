#include "ClassObjectProbe.h"

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "DoctorText.h"
#include "ErrorText.h"
#include "base/ComRef.h"
#include "base/ResultMacros.h"
#include "com/Guids.h"
#include "tools/common/ChildProcess.h"
#include "tools/common/ComApartment.h"
#include "tools/common/Utf8.h"

namespace {
// Lets the DLL go when it says nothing of it is in use, as COM would.
void FreeIfUnused(HMODULE dll) noexcept {
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  if (canUnloadNow && canUnloadNow() == S_OK) FreeLibrary(dll);
}

// The module whose image holds address, or null; its reference count is not raised.
HMODULE ModuleAt(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCWSTR>(address), &module);
  return module;
}

// The quoted file of a loaded module, or "another module".
std::wstring DescribeModule(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = module ? GetModuleFileNameW(module, path, MAX_PATH) : 0;
  return length == 0 || length >= MAX_PATH ? L"another module" : Quoted(std::wstring(path, length));
}

// Creates the class that the store names as the panel does, through COM and
// in-process: COM reads the class's registration itself and follows what
// redirects it (TreatAs). The link holds when the page comes from dll, the
// DLL whose class object the probe has just asked itself.
void CreateThroughCom(HMODULE dll, const std::wstring& dllPath, REFCLSID classId,
                      const std::wstring& classText, ChainLink& link) {
  const std::wstring redirected =
      L"COM follows a redirection of " + classText +
      L" that the links above do not show (a TreatAs key of the class named in its place)";
  ComRef<IShellPropSheetExt> extension;
  AnnounceChildCall("CoCreateInstance");
  const HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellPropSheetExt, extension.put_void());
  if (FAILED(hr)) {
    Break(link,
          L"the DLL's class object gives IShellPropSheetExt, but CoCreateInstance of " + classText +
              L", as the Sound control panel calls it, fails: " + DescribeHresult(hr),
          redirected + L"; the panel's call fails the same way");
    return;
  }
  // An object's first member is its interface table, in the image of the DLL that made it.
  const HMODULE served = ModuleAt(*reinterpret_cast<void* const*>(extension.get()));
  if (served != dll) {
    Break(link,
          L"CoCreateInstance of " + classText +
              L", as the Sound control panel calls it, makes the page from " +
              DescribeModule(served) + L", not from " + Quoted(dllPath),
          redirected + L"; the panel shows that module's page");
    return;
  }
  Hold(link, L"the DLL loads, its class object gives IShellPropSheetExt, and CoCreateInstance of " +
                 classText + L" makes the page from it, as the panel does");
}

// Loads the DLL as the panel does and asks its class object for the page;
// with createdClassText, then also creates that class through COM. The DLL is
// freed again when it says it may be.
void ProbeClassObject(const std::wstring& dllPath, const CLSID& classId,
                      const std::wstring& classText, const CLSID& createdClassId,
                      const std::wstring& createdClassText, ChainLink& link) {
  const bool isBrevonClass = IsEqualCLSID(classId, CLSID_BrevonAPOPropPage) != FALSE;
  HMODULE dll = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    Break(link, L"the DLL does not load: " + DescribeHresult(HresultFromLastError()),
          isBrevonClass
              ? L"copy BrevonUI.dll from the release again (it needs only the system's own DLLs)"
              : ReinstallClassRemedy(classText) +
                    L" (the DLL or one that it needs is damaged or missing)");
    return;
  }
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto getClassObject = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (!getClassObject) {
    Break(link, L"the DLL exports no DllGetClassObject: it is not a COM server",
          isBrevonClass ? L"register BrevonUI.dll itself" : ReinstallClassRemedy(classText));
    FreeLibrary(dll);
    return;
  }
  ComRef<IClassFactory> factory;
  AnnounceChildCall("DllGetClassObject");
  HRESULT hr = getClassObject(classId, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) {
    Break(link, L"the DLL has no class object for " + classText + L": " + DescribeHresult(hr),
          L"name the class that the DLL serves in the endpoint's store, or register the DLL that "
          L"serves it");
    FreeIfUnused(dll);
    return;
  }
  ComRef<IShellPropSheetExt> extension;
  AnnounceChildCall("CreateInstance");
  hr = factory->CreateInstance(nullptr, IID_IShellPropSheetExt, extension.put_void());
  if (FAILED(hr)) {
    Break(link, L"the class object gives no IShellPropSheetExt: " + DescribeHresult(hr),
          isBrevonClass
              ? L"BrevonUI.dll's class object gives it: register BrevonUI.dll itself for its class"
              : L"the class is not an effects page: name BrevonUI's class, " + BrevonClassText());
    factory.reset();
    FreeIfUnused(dll);
    return;
  }
  extension.reset();
  factory.reset();
  if (createdClassText.empty()) {
    Hold(link, L"the DLL loads and its class object gives IShellPropSheetExt");
  } else {
    CreateThroughCom(dll, dllPath, createdClassId, createdClassText, link);
  }
  FreeIfUnused(dll);
}

// How a finding names the call that the probe's child was in: one of the
// DLL's own functions, after owner ("its CreateInstance"), or COM's creation.
std::wstring NameCall(const std::wstring& call, const wchar_t* owner) {
  return call == L"CoCreateInstance" ? call : owner + (L" " + call);
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::wstring::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The last line of a child's output that is not empty; empty when there is none.
std::wstring LastOutputLine(const std::string& bytes) {
  const std::vector<std::wstring> lines = ChildOutputLines(bytes);
  const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                 [](const std::wstring& line) { return !line.empty(); });
  return last == lines.rend() ? std::wstring() : *last;
}
}  // namespace

void ProbeClassObjectInChild(const ClassObjectProbe& probe, const std::wstring& dllPath,
                             const std::wstring& classText, const std::wstring& namedClassText,
                             ChainLink& link) {
  std::vector<std::wstring> arguments = {L"--probe-class-object", dllPath, classText};
  if (probe.createsThroughCom) arguments.insert(arguments.end(), {L"--create", namedClassText});
  ChildOutcome child;
  const HRESULT hr = RunProgramAsChild(probe.program, arguments, probe.timeoutMs, child);
  if (FAILED(hr)) {
    Break(link, L"cannot start " + probe.program + L" to load the DLL in: " + DescribeHresult(hr),
          L"run the doctor with BrevonFxHost.exe where it was installed");
    return;
  }
  // The DLL's function the probe called last; none: it was loading the DLL.
  const std::wstring call = ReadChildError(child.err).lastCall;
  const wchar_t* remedy =
      L"the Sound control panel loads the DLL the same way and would fail or hang too: install "
      L"a build of the DLL that works";
  if (child.isTimedOut) {
    Break(link,
          (call.empty() ? L"the DLL did not load"
                        : NameCall(call, L"the DLL's") + L" did not return") +
              L" within " + std::to_wstring(probe.timeoutMs / 1000) +
              L" s; the doctor ended it (--timeout SECONDS gives it longer)",
          remedy);
    return;
  }
  if (IsExceptionExit(child.exitCode)) {
    Break(link,
          L"the DLL faulted " +
              (call.empty() ? std::wstring(L"as it was loaded") : L"in " + NameCall(call, L"its")) +
              L": " + ExceptionText(child.exitCode) + L" (" +
              HresultText(static_cast<HRESULT>(child.exitCode)) + L")",
          remedy);
    return;
  }
  const std::vector<std::wstring> fields = Split(LastOutputLine(child.out), L'\t');
  if (child.exitCode != 0 || fields.size() != 3) {
    Break(link,
          L"the DLL ended the doctor's probe with exit code " + std::to_wstring(child.exitCode),
          remedy);
    return;
  }
  link.state = fields[0] == L"OK" ? LinkState::Holds : LinkState::Broken;
  link.finding = fields[1];
  link.remedy = fields[2];
}

int RunClassObjectProbe(const std::wstring& dllPath, const std::wstring& classText,
                        const std::wstring& createdClassText) {
  EndOnUnhandledException();
  const CComApartment apartment;
  CLSID classId = {};
  CLSID createdClassId = {};
  if (FAILED(CLSIDFromString(classText.c_str(), &classId))) return 2;
  if (!createdClassText.empty() &&
      FAILED(CLSIDFromString(createdClassText.c_str(), &createdClassId)))
    return 2;
  ChainLink link;
  ProbeClassObject(dllPath, classId, classText, createdClassId, createdClassText, link);
  std::wstring line = std::wstring(link.state == LinkState::Holds ? L"OK" : L"FAIL") + L"\t" +
                      link.finding + L"\t" + link.remedy;
  for (wchar_t& unit : line) {
    if (unit == L'\n' || unit == L'\r') unit = L' ';
  }
  std::printf("%s\n", ToUtf8(line).c_str());
  std::fflush(stdout);
  return 0;
}
