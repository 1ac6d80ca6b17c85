#pragma once
#include <windows.h>
#include <unknwn.h>

// The registrar's interface as the registration driver sees it: a replacement
// map that is filled before a script is applied.
struct IRegistrarBase : public IUnknown {
  // Appends the pair (name, value); E_INVALIDARG for a null argument,
  // E_OUTOFMEMORY when a copy cannot be stored. On failure the map is unchanged.
  virtual HRESULT STDMETHODCALLTYPE AppendReplacement(LPCOLESTR name, LPCOLESTR value) = 0;
  // Empties the map.
  virtual HRESULT STDMETHODCALLTYPE ResetReplacements() = 0;
};
