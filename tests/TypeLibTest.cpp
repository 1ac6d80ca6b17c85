// The built DLL's type library, as LoadTypeLib presents it.
#include <gtest/gtest.h>
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <string>

#include "base/AttributeLease.h"
#include "base/ComRef.h"
#include "com/Guids.h"
#include "support/BstrText.h"
#include "support/TestPaths.h"

namespace {

// {00020430-0000-0000-C000-000000000046}
constexpr GUID kStdOleLibraryId = {
    0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr WORD kDualInterfaceFlags =
    TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
// 0x40 + 0x80 + 0x100 + 0x1000 = 0x11C0, in the order the flags are named.
static_assert(kDualInterfaceFlags == 0x11C0);

// One GetDocumentation answer with its strings copied, so it stays usable after the BSTRs are
// freed. The result travels along for the caller to check.
struct Documentation {
  HRESULT result;
  std::wstring name;
  std::wstring helpString;
  DWORD helpContext;
  bool hasHelpFile;
};

Documentation DocumentType(ITypeInfo* type) {
  CBstr name, helpString, helpFile;
  // Starts with all bits set, so a 0 seen later must have been written by the call.
  DWORD helpContext = 0xFFFFFFFF;
  // MEMBERID_NIL asks about the type itself instead of one of its members.
  const HRESULT hr = type->GetDocumentation(MEMBERID_NIL, name.put(), helpString.put(),
                                            &helpContext, helpFile.put());
  return {hr, BstrText(name), BstrText(helpString), helpContext, helpFile.get() != nullptr};
}

// Number of custom-data items attached to a type description.
ULONG CountCustomData(ITypeInfo* type) {
  ComRef<ITypeInfo2> type2;
  // Failure gives 0xFFFFFFFF, which cannot pass for the expected count of 0.
  if (FAILED(type->QueryInterface(IID_ITypeInfo2, type2.put_void()))) return 0xFFFFFFFF;
  CUSTDATA data{};
  if (FAILED(type2->GetAllCustData(&data))) return 0xFFFFFFFF;
  // Read before ClearCustData frees the items that the structure owns.
  const ULONG count = data.cCustData;
  ClearCustData(&data);
  return count;
}

// Loads the library anew for each test. The helpers return nothing and fill an out parameter,
// because a failed ASSERT returns from the function it stands in. That leaves only the helper, so
// a caller that goes on to use the result wraps the call in ASSERT_NO_FATAL_FAILURE.
class BuiltTypeLib : public ::testing::Test {
 protected:
  void SetUp() override {
    // A full path: LoadTypeLib reads the DLL's resource and registers nothing.
    ASSERT_EQ(LoadTypeLib(BuiltDllPath().c_str(), m_library.put()), S_OK);
  }

  void GetType(UINT index, ComRef<ITypeInfo>& type) {
    ASSERT_EQ(m_library->GetTypeInfo(index, type.put()), S_OK);
  }

  enum class View { Coclass, DualDispatch, DualVtable };

  // The coclass, the dual interface as a dispatch interface, and its vtable
  // interface, which the dispatch view names as implemented interface -1.
  void GetView(View view, ComRef<ITypeInfo>& type) {
    // Index 0 is the coclass and index 1 the dual interface, an order that
    // HoldsTheCoclassThenTheInterface checks.
    if (view != View::DualVtable) {
      ASSERT_NO_FATAL_FAILURE(GetType(view == View::Coclass ? 0 : 1, type));
      return;
    }
    ComRef<ITypeInfo> dispatch;
    ASSERT_NO_FATAL_FAILURE(GetType(1, dispatch));
    // The index -1 is a special request for the other view of a dual interface and is not part of
    // cImplTypes, which stays 1. A failure here needs no wrapper, since nothing follows it.
    GetImplementedType(dispatch.get(), static_cast<UINT>(-1), type);
  }

  // The type description that type names as its implemented interface index.
  static void GetImplementedType(ITypeInfo* type, UINT index, ComRef<ITypeInfo>& implemented) {
    HREFTYPE reference = 0;
    // The index yields only a reference handle, which has a meaning just for the description that
    // gave it, so the same type has to resolve it.
    ASSERT_EQ(type->GetRefTypeOfImplType(index, &reference), S_OK);
    ASSERT_EQ(type->GetRefTypeInfo(reference, implemented.put()), S_OK);
  }

  // Checks the id and the name of a type description.
  static void ExpectTypeIs(ITypeInfo* type, const GUID& id, const wchar_t* name) {
    CTypeAttributes attributes(type);
    ASSERT_EQ(type->GetTypeAttr(attributes.put()), S_OK);
    EXPECT_EQ(attributes->guid, id);
    EXPECT_EQ(DocumentType(type).name, name);
  }

  // Checks that implemented interface 0 of type is stdole2's IDispatch,
  // referenced rather than copied into this library.
  void ExpectImportedDispatch(ITypeInfo* type) {
    ComRef<ITypeInfo> base;
    ASSERT_NO_FATAL_FAILURE(GetImplementedType(type, 0, base));
    // Stops only if the attributes cannot be read; a wrong id or name is recorded and the library
    // checks below still run.
    ASSERT_NO_FATAL_FAILURE(ExpectTypeIs(base.get(), IID_IDispatch, L"IDispatch"));

    // The containing library tells a reference from a copy: a copied IDispatch would lie in the
    // library under test and report that library's id.
    ComRef<ITypeLib> container;
    UINT index = 0;
    ASSERT_EQ(base->GetContainingTypeLib(container.put(), &index), S_OK);
    CLibraryAttributes library(container.get());
    ASSERT_EQ(container->GetLibAttr(library.put()), S_OK);
    EXPECT_EQ(library->guid, kStdOleLibraryId);
    // The id alone is not enough, because version 1.0 of the standard OLE library has the same
    // one.
    EXPECT_EQ(library->wMajorVerNum, 2);
    EXPECT_EQ(library->wMinorVerNum, 0);
    EXPECT_EQ(library->lcid, 0u);
  }

  ComRef<ITypeLib> m_library;
};

TEST_F(BuiltTypeLib, LibraryAttributes) {
  CBstr name, helpString, helpFile;
  DWORD helpContext = 0xFFFFFFFF;
  // Index -1 asks for the documentation of the library itself, not of a type in it.
  ASSERT_EQ(
      m_library->GetDocumentation(-1, name.put(), helpString.put(), &helpContext, helpFile.put()),
      S_OK);
  EXPECT_STREQ(BstrText(name), L"BrevonUILib");
  EXPECT_STREQ(BstrText(helpString), L"BrevonUI 1.0 Type Library");
  EXPECT_EQ(helpContext, 0u);
  // With no help file named, the string is expected to be null, not merely empty.
  EXPECT_EQ(helpFile.get(), nullptr);

  CLibraryAttributes attributes(m_library.get());
  ASSERT_EQ(m_library->GetLibAttr(attributes.put()), S_OK);
  EXPECT_EQ(attributes->guid, LIBID_BrevonUILib);
  EXPECT_EQ(attributes->lcid, 0u);
  EXPECT_EQ(attributes->syskind, SYS_WIN64);
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  // The loader adds "has disk image" for a library read from a file.
  EXPECT_EQ(attributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);

  // Custom data and the help string context can be read only through ITypeLib2.
  ComRef<ITypeLib2> library2;
  ASSERT_EQ(m_library->QueryInterface(IID_ITypeLib2, library2.put_void()), S_OK);
  CUSTDATA data{};
  ASSERT_EQ(library2->GetAllCustData(&data), S_OK);
  EXPECT_EQ(data.cCustData, 0u);
  ClearCustData(&data);
  ULONG helpStringContext = 0xFFFFFFFF;
  CBstr helpStringDll;
  // The null argument leaves out the help string, which was checked above; only its context and
  // DLL are wanted.
  ASSERT_EQ(library2->GetDocumentation2(-1, LOCALE_USER_DEFAULT, nullptr, &helpStringContext,
                                        helpStringDll.put()),
            S_OK);
  EXPECT_EQ(helpStringContext, 0u);
  EXPECT_EQ(helpStringDll.get(), nullptr);
}

TEST_F(BuiltTypeLib, HoldsTheCoclassThenTheInterface) {
  ASSERT_EQ(m_library->GetTypeInfoCount(), 2u);
  // No real type has the kind TKIND_MAX, so a call that wrote nothing would fail the comparison.
  TYPEKIND kind = TKIND_MAX;
  ASSERT_EQ(m_library->GetTypeInfoType(0, &kind), S_OK);
  EXPECT_EQ(kind, TKIND_COCLASS);
  // The kind still holds TKIND_COCLASS from index 0, so an unwritten value would fail here too.
  ASSERT_EQ(m_library->GetTypeInfoType(1, &kind), S_OK);
  // A dual interface is listed once, as its dispatch view; the vtable view has no index of its
  // own, which is why the count is 2 and not 3.
  EXPECT_EQ(kind, TKIND_DISPATCH);

  // Each id finds its own description.
  const std::pair<const GUID*, UINT> byId[] = {{&CLSID_BrevonAPOPropPage, 0},
                                               {&IID_IBrevonAPOPropPage, 1}};
  for (const auto& [id, index] : byId) {
    ComRef<ITypeInfo> found;
    ASSERT_EQ(m_library->GetTypeInfoOfGuid(*id, found.put()), S_OK);
    ComRef<ITypeLib> container;
    // With two types the valid indexes are 0 and 1, so 99 cannot be mistaken for an answer.
    UINT foundIndex = 99;
    ASSERT_EQ(found->GetContainingTypeLib(container.put(), &foundIndex), S_OK);
    EXPECT_EQ(foundIndex, index);
  }
}

// What MakeTypeLib writes for each type description, as the loader shows it.
TEST_F(BuiltTypeLib, TypeDescriptions) {
  struct Row {
    View view;
    const wchar_t* name;
    const wchar_t* helpString;
    const GUID* guid;
    TYPEKIND kind;
    WORD flags;
    // The dispatch view's attributes leave "oleautomation" out (Wine's
    // loader does), never adding anything.
    WORD flagsTheLoaderMayDrop;
    // The dispatch view counts the inherited members, 7, while the vtable view counts only those
    // the interface adds, 0.
    SHORT functions;
    WORD vtableBytes;  // 0: not looked at
    // False for the coclass, whose implemented interface 0 is the dual interface and not
    // IDispatch.
    bool importsDispatch;
  };
  // The two dual rows describe one interface and share its name, id and help string. Both have a
  // vtable of seven slots, three from IUnknown and four from IDispatch, or 56 bytes with 8-byte
  // pointers.
  const Row rows[] = {
      {View::Coclass, L"BrevonAPOPropPage", L"BrevonAPOPropPage Class", &CLSID_BrevonAPOPropPage,
       TKIND_COCLASS, TYPEFLAG_FCANCREATE, 0, 0, 0, false},
      {View::DualDispatch, L"IBrevonAPOPropPage", L"IBrevonAPOPropPage Interface",
       &IID_IBrevonAPOPropPage, TKIND_DISPATCH, kDualInterfaceFlags, TYPEFLAG_FOLEAUTOMATION, 7,
       7 * sizeof(void*), true},
      {View::DualVtable, L"IBrevonAPOPropPage", L"IBrevonAPOPropPage Interface",
       &IID_IBrevonAPOPropPage, TKIND_INTERFACE, kDualInterfaceFlags, 0, 0, 7 * sizeof(void*),
       true},
  };
  for (const Row& row : rows) {
    // A failure shows the view as its number: 0 coclass, 1 dispatch view, 2 vtable view.
    SCOPED_TRACE(static_cast<int>(row.view));
    ComRef<ITypeInfo> type;
    ASSERT_NO_FATAL_FAILURE(GetView(row.view, type));
    const Documentation documentation = DocumentType(type.get());
    ASSERT_EQ(documentation.result, S_OK);
    EXPECT_EQ(documentation.name, row.name);
    EXPECT_EQ(documentation.helpString, row.helpString);
    EXPECT_EQ(documentation.helpContext, 0u);
    EXPECT_FALSE(documentation.hasHelpFile);

    CTypeAttributes attributes(type.get());
    ASSERT_EQ(type->GetTypeAttr(attributes.put()), S_OK);
    EXPECT_EQ(attributes->guid, *row.guid);
    EXPECT_EQ(attributes->typekind, row.kind);
    // The flag that may be missing is masked out of both sides. For the dispatch view 0x11C0
    // becomes 0x10C0, so attributes of 0x10C0 and 0x11C0 both pass; where the mask is 0 the match
    // must be exact.
    EXPECT_EQ(attributes->wTypeFlags & ~row.flagsTheLoaderMayDrop,
              row.flags & ~row.flagsTheLoaderMayDrop);
    // Completes the check above, which cannot see a masked flag: no flag outside the row's full
    // set may appear.
    EXPECT_EQ(attributes->wTypeFlags & ~row.flags, 0);
    EXPECT_EQ(attributes->wMajorVerNum, 0);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->cFuncs, row.functions);
    EXPECT_EQ(attributes->cVars, 0);
    if (row.vtableBytes != 0) {
      EXPECT_EQ(attributes->cbSizeVft, row.vtableBytes);
    }
    // Must hold before the import check, which reads implemented interface 0.
    ASSERT_EQ(attributes->cImplTypes, 1);
    EXPECT_EQ(CountCustomData(type.get()), 0u);
    if (row.importsDispatch) ExpectImportedDispatch(type.get());
  }
}

TEST_F(BuiltTypeLib, CoclassImplementsTheDualInterfaceByDefault) {
  ComRef<ITypeInfo> coclass;
  ASSERT_NO_FATAL_FAILURE(GetType(0, coclass));
  INT implFlags = -1;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &implFlags), S_OK);
  // Compared as a whole value, so the interface may not be marked as a source or restricted one
  // either.
  EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
  ComRef<ITypeInfo> implemented;
  ASSERT_NO_FATAL_FAILURE(GetImplementedType(coclass.get(), 0, implemented));
  ExpectTypeIs(implemented.get(), IID_IBrevonAPOPropPage, L"IBrevonAPOPropPage");
  ComRef<ITypeLib> container;
  UINT index = 99;
  ASSERT_EQ(implemented->GetContainingTypeLib(container.put(), &index), S_OK);
  // The coclass's reference leads back to the position at which the library lists the dual
  // interface.
  EXPECT_EQ(index, 1u);
}

TEST_F(BuiltTypeLib, DualInterfaceStoresItsFlagsAndInheritsIDispatchMembers) {
  ComRef<ITypeInfo> dispatch;
  ASSERT_NO_FATAL_FAILURE(GetType(1, dispatch));
  // The stored flags are the full set, whatever the attributes show.
  ComRef<ITypeInfo2> dispatch2;
  ASSERT_EQ(dispatch->QueryInterface(IID_ITypeInfo2, dispatch2.put_void()), S_OK);
  ULONG storedFlags = 0;
  ASSERT_EQ(dispatch2->GetTypeFlags(&storedFlags), S_OK);
  EXPECT_EQ(storedFlags, kDualInterfaceFlags);

  // Its members are IDispatch's seven, none of its own.
  const wchar_t* const inherited[] = {
      L"QueryInterface", L"AddRef",        L"Release", L"GetTypeInfoCount",
      L"GetTypeInfo",    L"GetIDsOfNames", L"Invoke"};
  for (UINT index = 0; index < 7; ++index) {
    FUNCDESC* function = nullptr;
    ASSERT_EQ(dispatch->GetFuncDesc(index, &function), S_OK);
    CBstr name;
    // Only an EXPECT, because an ASSERT would return from the test and skip the release of the
    // function description below.
    EXPECT_EQ(dispatch->GetDocumentation(function->memid, name.put(), nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_STREQ(BstrText(name), inherited[index]);
    // The functions come in vtable order, one pointer apart: with 8-byte pointers Invoke, at index
    // 6, has offset 48.
    EXPECT_EQ(function->oVft, static_cast<SHORT>(index * sizeof(void*)));
    dispatch->ReleaseFuncDesc(function);
  }
}

}  // namespace
