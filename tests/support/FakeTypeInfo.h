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
  // The order of members is the function index that GetFuncDesc takes, and each id becomes that
  // function's memid.
  explicit FakeTypeInfo(std::vector<Member> members) : m_members(std::move(members)) {}

  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override;
  // Interlocked: the holder's callers may race on several threads.
  STDMETHOD_(ULONG, AddRef)() noexcept override { return InterlockedIncrement(Count()); }
  STDMETHOD_(ULONG, Release)() noexcept override { return InterlockedDecrement(Count()); }
  STDMETHOD(GetTypeAttr)(TYPEATTR** attributes) noexcept override;
  STDMETHOD(GetTypeComp)(ITypeComp**) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** function) noexcept override;
  STDMETHOD(GetVarDesc)(UINT, VARDESC**) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetNames)(MEMBERID, BSTR*, UINT, UINT*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetRefTypeOfImplType)(UINT, HREFTYPE*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetImplTypeFlags)(UINT, INT*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(LPOLESTR* names, UINT count, MEMBERID* ids) noexcept override;
  STDMETHOD(Invoke)
  (PVOID instance, MEMBERID member, WORD flags, DISPPARAMS*, VARIANT*, EXCEPINFO*,
   UINT*) noexcept override;
  STDMETHOD(GetDocumentation)
  (MEMBERID member, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) noexcept override;
  STDMETHOD(GetDllEntry)(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) noexcept override {
    return E_NOTIMPL;
  }
  STDMETHOD(GetRefTypeInfo)(HREFTYPE, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  STDMETHOD(AddressOfMember)(MEMBERID, INVOKEKIND, PVOID*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(CreateInstance)(IUnknown*, REFIID, PVOID*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetMops)(MEMBERID, BSTR*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetContainingTypeLib)(ITypeLib**, UINT*) noexcept override { return E_NOTIMPL; }
  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* attributes) noexcept override;
  STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* function) noexcept override;
  STDMETHOD_(void, ReleaseVarDesc)(VARDESC*) noexcept override {}

  ULONG references = 1;

 private:
  volatile LONG* Count() { return reinterpret_cast<volatile LONG*>(&references); }

 public:
  int getIdsCalls = 0;
  int invokeCalls = 0;
  // One balance for TYPEATTR and FUNCDESC together: up on each successful get, down on each
  // release, and zero when all were returned.
  int outstandingDescriptions = 0;
  // Kept only for comparing with the pointer that was passed; no reference is taken on it.
  PVOID lastInstance = nullptr;
  // What Invoke returns; a test sets another value to see how a success or a different failure is
  // passed on.
  HRESULT invokeResult = DISP_E_MEMBERNOTFOUND;

 private:
  std::vector<Member> m_members;
};

class FakeTypeLib : public ITypeLib {
 public:
  // Borrows typeInfo without adding a reference, so it must outlive this object.
  explicit FakeTypeLib(ITypeInfo* typeInfo) : m_typeInfo(typeInfo) {}

  STDMETHOD(QueryInterface)(REFIID id, void** out) noexcept override;
  // Interlocked: the holder's callers may race on several threads.
  STDMETHOD_(ULONG, AddRef)() noexcept override { return InterlockedIncrement(Count()); }
  STDMETHOD_(ULONG, Release)() noexcept override { return InterlockedDecrement(Count()); }
  STDMETHOD_(UINT, GetTypeInfoCount)() noexcept override { return 1; }
  STDMETHOD(GetTypeInfo)(UINT, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfoType)(UINT, TYPEKIND*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfoOfGuid)(REFGUID, ITypeInfo** typeInfo) noexcept override;
  STDMETHOD(GetLibAttr)(TLIBATTR**) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetTypeComp)(ITypeComp**) noexcept override { return E_NOTIMPL; }
  STDMETHOD(GetDocumentation)(INT, BSTR*, BSTR*, DWORD*, BSTR*) noexcept override {
    return E_NOTIMPL;
  }
  STDMETHOD(IsName)(LPOLESTR, ULONG, BOOL*) noexcept override { return E_NOTIMPL; }
  STDMETHOD(FindName)(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) noexcept override {
    return E_NOTIMPL;
  }
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR*) noexcept override {}

  ULONG references = 1;

 private:
  volatile LONG* Count() { return reinterpret_cast<volatile LONG*>(&references); }

 public:
 private:
  ITypeInfo* m_typeInfo;
};
