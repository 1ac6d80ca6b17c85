#pragma once
// Owns the attributes that a type library or a type description lends out
// (GetLibAttr, GetTypeAttr) and hands them back when it goes.
#include <windows.h>
#include <oaidl.h>

template <class Lender, class Attributes>
class CAttributeLease {
 public:
  // lender must outlive the lease.
  explicit CAttributeLease(Lender* lender) noexcept : m_lender(lender) {}
  ~CAttributeLease() { reset(); }
  CAttributeLease(const CAttributeLease&) = delete;
  CAttributeLease& operator=(const CAttributeLease&) = delete;

  const Attributes* get() const noexcept { return m_attributes; }
  const Attributes* operator->() const noexcept { return m_attributes; }

  // Hands back the held attributes, if any.
  void reset() noexcept {
    if (m_attributes) GiveBack(m_lender, m_attributes);
    m_attributes = nullptr;
  }
  // Hands back the held attributes and returns the slot for the lender's out
  // parameter.
  Attributes** put() noexcept {
    reset();
    return &m_attributes;
  }

 private:
  static void GiveBack(ITypeLib* library, TLIBATTR* attributes) noexcept {
    library->ReleaseTLibAttr(attributes);
  }
  static void GiveBack(ITypeInfo* typeInfo, TYPEATTR* attributes) noexcept {
    typeInfo->ReleaseTypeAttr(attributes);
  }

  Lender* m_lender;
  Attributes* m_attributes = nullptr;
};

using CLibraryAttributes = CAttributeLease<ITypeLib, TLIBATTR>;
using CTypeAttributes = CAttributeLease<ITypeInfo, TYPEATTR>;
