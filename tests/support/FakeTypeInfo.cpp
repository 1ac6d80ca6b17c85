#include "support/FakeTypeInfo.h"

HRESULT FakeTypeInfo::QueryInterface(REFIID id, void** out) noexcept {
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ITypeInfo)) {
    *out = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT FakeTypeInfo::GetTypeAttr(TYPEATTR** attributes) noexcept {
  auto result = new TYPEATTR{};
  result->typekind = TKIND_DISPATCH;
  // Bounds the caller's walk: with three members cFuncs is 3, indexes 0 to 2 succeed and index 3
  // gets TYPE_E_ELEMENTNOTFOUND from GetFuncDesc.
  result->cFuncs = static_cast<WORD>(m_members.size());
  ++outstandingDescriptions;
  *attributes = result;
  return S_OK;
}

void FakeTypeInfo::ReleaseTypeAttr(TYPEATTR* attributes) noexcept {
  --outstandingDescriptions;
  delete attributes;
}

HRESULT FakeTypeInfo::GetFuncDesc(UINT index, FUNCDESC** function) noexcept {
  if (index >= m_members.size()) return TYPE_E_ELEMENTNOTFOUND;
  auto result = new FUNCDESC{};
  result->memid = m_members[index].id;
  ++outstandingDescriptions;
  *function = result;
  return S_OK;
}

void FakeTypeInfo::ReleaseFuncDesc(FUNCDESC* function) noexcept {
  --outstandingDescriptions;
  delete function;
}

HRESULT FakeTypeInfo::GetDocumentation(MEMBERID member, BSTR* name, BSTR*, DWORD*, BSTR*) noexcept {
  for (const Member& m : m_members) {
    // A nameless member is passed over, not an end to the search: a later entry with the same id
    // and a name still answers.
    if (m.id != member || m.name.empty()) continue;
    if (name) *name = SysAllocString(m.name.c_str());
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT FakeTypeInfo::GetIDsOfNames(LPOLESTR*, UINT count, MEMBERID* ids) noexcept {
  ++getIdsCalls;
  // The names are not looked at: each gets 999, which shows that the id came from here as long as
  // no Member uses that number.
  for (UINT i = 0; i < count; ++i) ids[i] = 999;
  return S_OK;
}

HRESULT FakeTypeInfo::Invoke(PVOID instance, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                             UINT*) noexcept {
  ++invokeCalls;
  lastInstance = instance;
  return invokeResult;
}

HRESULT FakeTypeLib::QueryInterface(REFIID id, void** out) noexcept {
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ITypeLib)) {
    *out = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT FakeTypeLib::GetTypeInfoOfGuid(REFGUID, ITypeInfo** typeInfo) noexcept {
  // This reference belongs to the caller, who must release it.
  m_typeInfo->AddRef();
  *typeInfo = m_typeInfo;
  return S_OK;
}
