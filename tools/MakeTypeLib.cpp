// Writes BrevonUI's type library through the platform's type-library creation
// functions. Run at build time (under Wine); the DLL embeds the result as
// resource "TYPELIB" 1.
//
//   MakeTypeLib OUTPUT.tlb
//
// The library it writes, in IDL terms:
//
//   [uuid(FF5597D0-2685-487B-9783-E5E69F87F0C0), version(1.0),
//    helpstring("BrevonUI 1.0 Type Library")]
//   library BrevonUILib
//   {
//       importlib("stdole2.tlb");
//
//       [uuid(56AF6412-BE76-4FFC-A97E-DB94A5637E87), helpstring("BrevonAPOPropPage Class")]
//       coclass BrevonAPOPropPage
//       {
//           [default] interface IBrevonAPOPropPage;
//       };
//
//       [object, uuid(BD156199-F3B2-46E3-B3EE-00E7A1220C2A), dual, nonextensible,
//        oleautomation, helpstring("IBrevonAPOPropPage Interface")]
//       interface IBrevonAPOPropPage : IDispatch
//       {
//       };
//   };
//
// Target SYS_WIN64, library locale neutral, no help file, no custom data. The
// coclass is created first so that it is the first type description. Nothing
// in the output depends on the time or on the output path, so every run gives
// the same bytes.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <cstdio>

#include "base/ComRef.h"
#include "com/Guids.h"

namespace {

struct LibraryDescription {
  const wchar_t* name;
  const GUID* id;
  WORD majorVersion;
  WORD minorVersion;
  const wchar_t* helpString;
};

struct TypeDescription {
  const wchar_t* name;
  const GUID* id;
  const wchar_t* helpString;
  WORD typeFlags;
};

constexpr LibraryDescription kLibrary = {L"BrevonUILib", &LIBID_BrevonUILib, 1, 0,
                                         L"BrevonUI 1.0 Type Library"};

constexpr TypeDescription kCoclass = {L"BrevonAPOPropPage", &CLSID_BrevonAPOPropPage,
                                      L"BrevonAPOPropPage Class", TYPEFLAG_FCANCREATE};

// The creation functions store these flags as given: "dispatchable" is not
// derived from the IDispatch base, so it is stated here with the others.
constexpr TypeDescription kDualInterface = {
    L"IBrevonAPOPropPage", &IID_IBrevonAPOPropPage, L"IBrevonAPOPropPage Interface",
    TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE};

constexpr wchar_t kImportedLibrary[] = L"stdole2.tlb";

// Reports a failed step; keeps main's sequence reading straight down.
bool Succeeded(HRESULT hr, const char* step) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "MakeTypeLib: %s failed: 0x%08lX\n", step, static_cast<unsigned long>(hr));
  return false;
}

// The creation functions take non-const strings but do not change them.
LPOLESTR Text(const wchar_t* text) { return const_cast<LPOLESTR>(text); }

bool DescribeType(ICreateTypeInfo* type, const TypeDescription& description) {
  return Succeeded(type->SetGuid(*description.id), "SetGuid") &&
         Succeeded(type->SetDocString(Text(description.helpString)), "SetDocString") &&
         Succeeded(type->SetTypeFlags(description.typeFlags), "SetTypeFlags");
}

// Makes base the one implemented (or inherited) interface of type, with the
// given implementation flags (0 for none).
bool AddImplementedInterface(ICreateTypeInfo* type, ITypeInfo* base, INT flags) {
  HREFTYPE reference = 0;
  return Succeeded(type->AddRefTypeInfo(base, &reference), "AddRefTypeInfo") &&
         Succeeded(type->AddImplType(0, reference), "AddImplType") &&
         (flags == 0 || Succeeded(type->SetImplTypeFlags(0, flags), "SetImplTypeFlags"));
}

bool WriteTypeLibrary(const wchar_t* outputPath) {
  ComRef<ICreateTypeLib2> library;
  if (!Succeeded(CreateTypeLib2(SYS_WIN64, outputPath, library.put()), "CreateTypeLib2") ||
      !Succeeded(library->SetName(Text(kLibrary.name)), "SetName") ||
      !Succeeded(library->SetGuid(*kLibrary.id), "SetGuid") ||
      !Succeeded(library->SetVersion(kLibrary.majorVersion, kLibrary.minorVersion), "SetVersion") ||
      !Succeeded(library->SetDocString(Text(kLibrary.helpString)), "SetDocString") ||
      !Succeeded(library->SetLcid(LOCALE_NEUTRAL), "SetLcid")) {
    return false;
  }

  // IDispatch is referenced in stdole2, not copied into this library.
  ComRef<ITypeLib> imported;
  ComRef<ITypeInfo> dispatch;
  if (!Succeeded(LoadTypeLib(kImportedLibrary, imported.put()), "LoadTypeLib(stdole2.tlb)") ||
      !Succeeded(imported->GetTypeInfoOfGuid(IID_IDispatch, dispatch.put()),
                 "GetTypeInfoOfGuid(IDispatch)")) {
    return false;
  }

  ComRef<ICreateTypeInfo> coclass;
  ComRef<ICreateTypeInfo> dualInterface;
  ComRef<ITypeInfo> dualInterfaceInfo;
  // A dual interface is created as a vtable interface marked dual; the saved
  // library holds it as a dispatch interface paired with that vtable interface.
  return Succeeded(library->CreateTypeInfo(Text(kCoclass.name), TKIND_COCLASS, coclass.put()),
                   "CreateTypeInfo(coclass)") &&
         Succeeded(library->CreateTypeInfo(Text(kDualInterface.name), TKIND_INTERFACE,
                                           dualInterface.put()),
                   "CreateTypeInfo(interface)") &&
         AddImplementedInterface(dualInterface.get(), dispatch.get(), 0) &&
         DescribeType(dualInterface.get(), kDualInterface) &&
         Succeeded(dualInterface->QueryInterface(IID_ITypeInfo, dualInterfaceInfo.put_void()),
                   "QueryInterface(ITypeInfo)") &&
         DescribeType(coclass.get(), kCoclass) &&
         AddImplementedInterface(coclass.get(), dualInterfaceInfo.get(), IMPLTYPEFLAG_FDEFAULT) &&
         Succeeded(dualInterface->LayOut(), "LayOut(interface)") &&
         Succeeded(coclass->LayOut(), "LayOut(coclass)") &&
         Succeeded(library->SaveAllChanges(), "SaveAllChanges");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: MakeTypeLib OUTPUT.tlb\n", stderr);
    return 2;
  }
  if (!WriteTypeLibrary(argv[1])) {
    DeleteFileW(argv[1]);  // never leave a partial library for the resource compiler
    return 1;
  }
  return 0;
}
