#pragma once
// The registrar: keeps the replacement pairs that the registration driver
// supplies and applies registry scripts with them.
#include <windows.h>

#include "registrar/RegistrarBase.h"
#include "registrar/ReplacementMap.h"
#include "registrar/ScriptFaultRecord.h"

// Not reference counted: its owner makes it in a local scope, applies one
// script and destroys it. AddRef and Release change nothing.
class CRegObject : public IRegistrarBase {
 public:
  CRegObject() noexcept = default;
  CRegObject(const CRegObject&) = delete;
  CRegObject& operator=(const CRegObject&) = delete;

  // E_NOTIMPL for every interface; *object becomes null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;   // always 1
  ULONG STDMETHODCALLTYPE Release() noexcept override;  // always 0
  HRESULT STDMETHODCALLTYPE AppendReplacement(LPCOLESTR name, LPCOLESTR value) noexcept override;
  HRESULT STDMETHODCALLTYPE ResetReplacements() noexcept override;
  virtual ~CRegObject();

  // Loads the script resourceId of type resourceType (MAKEINTRESOURCEW(id),
  // L"REGISTRY") from the module file at modulePath, converts it from the
  // thread's ANSI code page, and registers (registering != 0) or unregisters
  // it through ApplyScript. Loading failures give the HRESULT of the last
  // error (E_FAIL where the platform left none), E_OUTOFMEMORY when the text
  // buffer cannot be had; otherwise ApplyScript's result.
  HRESULT ApplyResourceScript(LPCOLESTR modulePath, LPCOLESTR resourceId, LPCOLESTR resourceType,
                              BOOL registering) noexcept;

  const CReplacementMap& Replacements() const noexcept { return m_replacements; }

  // Where the first fault of the scripts applied through this object is kept;
  // null (the DLL's case) for none. Not owned; the caller empties it first.
  void SetFaultRecord(ScriptFaultRecord* record) noexcept { m_faultRecord = record; }
  ScriptFaultRecord* FaultRecord() const noexcept { return m_faultRecord; }

 private:
  CReplacementMap m_replacements;
  ScriptFaultRecord* m_faultRecord = nullptr;
};

// Applies a script held as size bytes of 8-bit text in codePage, without a
// terminating NUL, as a script resource is held: converts it with
// MultiByteToWideChar and applies it with ApplyScript. The HRESULT of the last
// error when the conversion fails (also for 0 bytes), E_OUTOFMEMORY when the
// text buffer cannot be had; otherwise ApplyScript's result.
HRESULT ApplyScriptBytes(CRegObject& registrar, LPCCH bytes, DWORD size, UINT codePage,
                         BOOL registering) noexcept;
