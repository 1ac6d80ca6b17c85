#pragma once
// The one reading of %NAME% references in a script. The expansion writes
// what it finds into the output text; tools use the same reading to learn
// where each piece of the expanded text came from and where a reference is
// wrong.
#include <windows.h>

#include <cstddef>
#include <cwchar>

#include "registrar/ReplacementMap.h"

// A reference name holds at most kReplacementNameUnits - 1 units.
constexpr size_t kReplacementNameUnits = 32;

enum class ReplacementFault {
  Unclosed,     // a percent sign without a closing one: DISP_E_EXCEPTION
  NameTooLong,  // a name of more than 31 units: E_FAIL
  UnknownName,  // a name that is not in the map: DISP_E_EXCEPTION
};

// Reads script from start to end and tells sink what it holds:
//   bool Copy(LPCOLESTR from, size_t units)       text that stays as it is
//   bool Replace(LPCOLESTR reference, LPCOLESTR end, LPCOLESTR value, size_t units)
//        the reference [reference, end) (%NAME%, or %% with the value "%")
//        stands for units units of value
//   HRESULT Fault(LPCOLESTR reference, ReplacementFault fault, HRESULT result)
//        the reference that begins at reference is wrong; returns result
// Copy and Replace answer false when the sink cannot take the text; the scan
// then stops with E_OUTOFMEMORY. Values are not scanned again.
template <class Sink>
HRESULT ScanReplacements(const CReplacementMap& map, LPCOLESTR script, Sink& sink) noexcept {
  LPCOLESTR cursor = script;
  while (*cursor) {
    if (*cursor != L'%') {
      // A run of whole characters up to the next percent sign, taken at once.
      LPCOLESTR runEnd = cursor;
      do {
        runEnd = CharNextW(runEnd);
      } while (*runEnd && *runEnd != L'%');
      if (!sink.Copy(cursor, static_cast<size_t>(runEnd - cursor))) return E_OUTOFMEMORY;
      cursor = runEnd;
      continue;
    }
    LPCOLESTR reference = cursor;
    cursor = CharNextW(cursor);
    if (*cursor == L'%') {
      LPCOLESTR end = CharNextW(cursor);
      if (!sink.Replace(reference, end, cursor, 1)) return E_OUTOFMEMORY;
      cursor = end;
      continue;
    }
    LPCOLESTR closing = cursor;
    while (*closing && *closing != L'%') closing = CharNextW(closing);
    if (!*closing) return sink.Fault(reference, ReplacementFault::Unclosed, DISP_E_EXCEPTION);
    const size_t nameUnits = static_cast<size_t>(closing - cursor);
    if (nameUnits >= kReplacementNameUnits) {
      return sink.Fault(reference, ReplacementFault::NameTooLong, E_FAIL);
    }
    OLECHAR name[kReplacementNameUnits];
    std::wmemcpy(name, cursor, nameUnits);
    name[nameUnits] = L'\0';
    LPCOLESTR value = LookupReplacement(map, name);
    if (!value) return sink.Fault(reference, ReplacementFault::UnknownName, DISP_E_EXCEPTION);
    cursor = CharNextW(closing);
    if (!sink.Replace(reference, cursor, value, std::wcslen(value))) return E_OUTOFMEMORY;
  }
  return S_OK;
}
