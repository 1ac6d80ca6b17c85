#pragma once
// A stand-in type library and type information that count what is asked of
// them, for observing the type-information holder.
#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

class FakeTypeInfo : public ITypeInfo {
 public:
  struct Member {
    std::wstring name;  // empty: GetDocumentation fails for it
    DISPID id;
  };
  explicit FakeTypeInfo(std::vector<Member> members) : m_members(std::move(members)) {}

  STDMETHOD(QueryInterface)(REFIID id, void** out) override;
  // Interlocked: the holder's callers may race on several threads.
  STDMETHOD_(ULONG, AddRef)() override { return InterlockedIncrement(Count()); }
  STDMETHOD_(ULONG, Release)() override { return InterlockedDecrement(Count()); }
  STDMETHOD(GetTypeAttr)(TYPEATTR** attributes) override;
  STDMETHOD(GetTypeComp)(ITypeComp**) override { return E_NOTIMPL; }
  STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** function) override;
  STDMETHOD(GetVarDesc)(UINT, VARDESC**) override { return E_NOTIMPL; }
  STDMETHOD(GetNames)(MEMBERID, BSTR*, UINT, UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetRefTypeOfImplType)(UINT, HREFTYPE*) override { return E_NOTIMPL; }
  STDMETHOD(GetImplTypeFlags)(UINT, INT*) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(LPOLESTR* names, UINT count, MEMBERID* ids) override;
  STDMETHOD(Invoke)(PVOID instance, MEMBERID member, WORD flags, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                    UINT*) override;
  STDMETHOD(GetDocumentation)(MEMBERID member, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) override;
  STDMETHOD(GetDllEntry)(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetRefTypeInfo)(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(AddressOfMember)(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
  STDMETHOD(CreateInstance)(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
  STDMETHOD(GetMops)(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetContainingTypeLib)(ITypeLib**, UINT*) override { return E_NOTIMPL; }
  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* attributes) override;
  STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* function) override;
  STDMETHOD_(void, ReleaseVarDesc)(VARDESC*) override {}

  ULONG references = 1;

 private:
  volatile LONG* Count() { return reinterpret_cast<volatile LONG*>(&references); }

 public:
  int getIdsCalls = 0;
  int invokeCalls = 0;
  int outstandingDescriptions = 0;
  PVOID lastInstance = nullptr;
  HRESULT invokeResult = DISP_E_MEMBERNOTFOUND;

 private:
  std::vector<Member> m_members;
};

class FakeTypeLib : public ITypeLib {
 public:
  explicit FakeTypeLib(ITypeInfo* typeInfo) : m_typeInfo(typeInfo) {}

  STDMETHOD(QueryInterface)(REFIID id, void** out) override;
  // Interlocked: the holder's callers may race on several threads.
  STDMETHOD_(ULONG, AddRef)() override { return InterlockedIncrement(Count()); }
  STDMETHOD_(ULONG, Release)() override { return InterlockedDecrement(Count()); }
  STDMETHOD_(UINT, GetTypeInfoCount)() override { return 1; }
  STDMETHOD(GetTypeInfo)(UINT, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfoType)(UINT, TYPEKIND*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfoOfGuid)(REFGUID, ITypeInfo** typeInfo) override;
  STDMETHOD(GetLibAttr)(TLIBATTR**) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeComp)(ITypeComp**) override { return E_NOTIMPL; }
  STDMETHOD(GetDocumentation)(INT, BSTR*, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(IsName)(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(FindName)(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR*) override {}

  ULONG references = 1;

 private:
  volatile LONG* Count() { return reinterpret_cast<volatile LONG*>(&references); }

 public:

 private:
  ITypeInfo* m_typeInfo;
};
