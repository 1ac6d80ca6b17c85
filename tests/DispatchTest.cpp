// IDispatch of the built DLL's page objects, answered from its own type
// library once that is registered (in a scratch classes root).
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "base/ComRef.h"
#include "com/BrevonAPOPropPage.h"
#include "com/Guids.h"
#include "support/LoadedDll.h"
#include "support/ScratchRegistry.h"
#include "support/TestPaths.h"

namespace {

// Registers the DLL's type library for the life of the object.
class RegisteredTypeLib {
 public:
  // REGKIND_NONE makes LoadTypeLibEx load the library without writing any registry entry, so the
  // registration comes only from RegisterTypeLib. If the load fails, the test is marked failed and
  // m_library stays null, which makes both the registration and its removal in the destructor
  // skip.
  RegisteredTypeLib() {
    EXPECT_EQ(LoadTypeLibEx(BuiltDllPath().c_str(), REGKIND_NONE, m_library.put()), S_OK);
    // A writable copy, because RegisterTypeLib takes the path as a non-const string.
    std::wstring path = BuiltDllPath();
    if (m_library) {
      EXPECT_EQ(RegisterTypeLib(m_library.get(), path.data(), nullptr), S_OK);
    }
  }
  ~RegisteredTypeLib() {
    // Version 1.0, locale 0 and SYS_WIN64 together select the registration to remove, so they must
    // stay in step with what the library declares.
    if (m_library) UnRegisterTypeLib(LIBID_BrevonUILib, 1, 0, 0, SYS_WIN64);
  }
  ITypeLib* library() const { return m_library.get(); }

 private:
  ComRef<ITypeLib> m_library;
};

class DispatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }

  // Asks the factory for IID_IUnknown first, the only interface COM allows when an outer object is
  // given, then queries that for IDispatch. It uses EXPECT since gtest's ASSERT macros need a void
  // function; a failed step therefore returns an empty reference.
  ComRef<IDispatch> CreatePage(IUnknown* outer = nullptr) {
    ComRef<IClassFactory> factory(dll.PageClassFactory());
    ComRef<IUnknown> object;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, object.put_void()), S_OK);
    ComRef<IDispatch> dispatch;
    if (object) {
      EXPECT_EQ(object->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
    }
    return dispatch;
  }

  ScratchRegistryRoot classesRoot;
  static LoadedDll dll;
};
LoadedDll DispatchTest::dll;

// One process, one holder: the unregistered case must come first.
TEST_F(DispatchTest, LoadFailsUntilTheLibraryIsRegisteredThenSucceeds) {
  ComRef<IDispatch> page = CreatePage();
  // Starts as a non-null value, its own address, so the null check below proves that the failing
  // call cleared the output.
  ITypeInfo* out = reinterpret_cast<ITypeInfo*>(&out);
  EXPECT_EQ(page->GetTypeInfo(0, 0, &out), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(out, nullptr);
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Invoke")};
  DISPID id = 0;
  EXPECT_EQ(page->GetIDsOfNames(IID_NULL, names, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);

  // The page created before the registration is asked again, so an earlier failure must not be
  // remembered.
  RegisteredTypeLib registered;
  ComRef<ITypeInfo> typeInfo;
  ASSERT_EQ(page->GetTypeInfo(0, 0, typeInfo.put()), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(typeInfo->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IBrevonAPOPropPage));
  EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
  typeInfo->ReleaseTypeAttr(attributes);

  ComRef<ITypeInfo> again;
  // A second page and another locale, 0x409 instead of 0, must still give the same pointer.
  // typeInfo keeps its reference meanwhile, so the address cannot have been reused.
  ASSERT_EQ(CreatePage()->GetTypeInfo(0, 0x409, again.put()), S_OK);
  EXPECT_EQ(again.get(), typeInfo.get()) << "every object shares the holder's type information";
}

TEST_F(DispatchTest, NamesAndInvokeAnswerAsThePlatformTypeInfoDoes) {
  RegisteredTypeLib registered;
  ComRef<IDispatch> page = CreatePage();
  ComRef<ITypeInfo> typeInfo;
  ASSERT_EQ(page->GetTypeInfo(0, 0, typeInfo.put()), S_OK);

  for (const wchar_t* name :
       {L"QueryInterface", L"GetTypeInfoCount", L"Invoke", L"invoke", L"NoSuchMember"}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    // Different starting values: if both calls reported success but wrote no id, 1 against 2 would
    // fail the comparison.
    DISPID fromPage = 1, fromPlatform = 2;
    const HRESULT pageResult = page->GetIDsOfNames(IID_NULL, names, 1, 0, &fromPage);
    const HRESULT platformResult = typeInfo->GetIDsOfNames(names, 1, &fromPlatform);
    EXPECT_EQ(pageResult, platformResult) << static_cast<const void*>(name);
    if (SUCCEEDED(platformResult)) {
      EXPECT_EQ(fromPage, fromPlatform);
    }
  }

  // An inherited member the type information reports: the result of the
  // platform's own Invoke on the same object, passed through.
  LPOLESTR countName[] = {const_cast<LPOLESTR>(L"GetTypeInfoCount")};
  DISPID countId = 0;
  ASSERT_EQ(page->GetIDsOfNames(IID_NULL, countName, 1, 0, &countId), S_OK);
  DISPPARAMS none = {};
  VARIANT viaPage, viaPlatform;
  // VariantClear reads the variant's type, so both must be initialised even if Invoke fails
  // without writing a result.
  VariantInit(&viaPage);
  VariantInit(&viaPlatform);
  const HRESULT pageResult =
      page->Invoke(countId, IID_NULL, 0, DISPATCH_METHOD, &none, &viaPage, nullptr, nullptr);
  const HRESULT platformResult =
      typeInfo->Invoke(page.get(), countId, DISPATCH_METHOD, &none, &viaPlatform, nullptr, nullptr);
  EXPECT_EQ(pageResult, platformResult);
  VariantClear(&viaPage);
  VariantClear(&viaPlatform);

  EXPECT_EQ(page->Invoke(0x4242, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, BadArgumentsGetTheirResults) {
  RegisteredTypeLib registered;
  ComRef<IDispatch> page = CreatePage();
  EXPECT_EQ(page->GetTypeInfoCount(nullptr), E_POINTER);
  // Both arguments are bad here, and the index error wins: the index is checked before the
  // pointer. With index 0, the same null pointer gives E_POINTER.
  EXPECT_EQ(page->GetTypeInfo(1, 0, nullptr), DISP_E_BADINDEX);
  EXPECT_EQ(page->GetTypeInfo(0, 0, nullptr), E_POINTER);
  ComRef<ITypeInfo> typeInfo;
  ASSERT_EQ(page->GetTypeInfo(0, 0, typeInfo.put()), S_OK);
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Invoke")};
  LPOLESTR nullName[] = {nullptr};
  // The platform's type information would read through these.
  EXPECT_EQ(page->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
  EXPECT_EQ(page->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);
  EXPECT_EQ(page->GetIDsOfNames(IID_NULL, nullName, 1, 0, &id), E_POINTER);
  EXPECT_EQ(
      page->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
      E_INVALIDARG);
  // With a count of 0 there is no name to look up, so the expected result is taken from the
  // platform's type information instead of being fixed here.
  EXPECT_EQ(page->GetIDsOfNames(IID_NULL, names, 0, 0, &id),
            typeInfo->GetIDsOfNames(names, 0, &id));
}

}  // namespace
