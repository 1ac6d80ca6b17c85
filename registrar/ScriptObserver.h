#pragma once
// An optional listener to where and why the engine rejects a script, for tools
// that tell script writers more than an HRESULT. The DLL sets none. The engine
// calls it once per applied script and otherwise only where it returns a
// failure, so without an observer it pays a null test on its failure paths.
#include <windows.h>

// What the grammar wanted where the script was rejected.
enum class ScriptExpectation {
  Unknown,
  RootKeyName,   // HKCR, HKEY_CLASSES_ROOT, ...
  RootBlock,     // the '{' behind a root key name
  Entry,         // an entry of a block, or its '}'
  KeyName,       // the key name behind ForceRemove, Delete or NoRemove
  ValueName,     // the name behind Val
  ValueEquals,   // the '=' behind a value name
  TypeLetter,    // S, M, D or B
  ValueText,     // the text behind a type letter
  AfterKeyName,  // a default value '=', a block '{', the next entry or '}'
  AfterValue,    // what may follow a value: the next entry or '}' (or a key's '{')
};

// Why the script was rejected.
enum class ScriptFault {
  // A token could not be read. The reader then tells what it expected.
  EndOfScript,    // only blanks remain
  TokenTooLong,   // more than kTokenUnits - 2 units
  UnclosedQuote,  // a quoted token without its closing apostrophe
  // The token just read does not fit.
  UnexpectedToken,     // not what the grammar expects here
  BackslashInKeyName,  // a key entry names one key, not a path
  BlockWithoutKey,     // a block behind a Delete or a value entry (registering)
  TooDeep,             // blocks nested deeper than the walk follows (registering)
  OddBytesText,        // a B text with an odd number of characters
  BadNumber,           // a D text that does not convert; the conversion's HRESULT
  OutOfMemory,
  // A registry call failed; the HRESULT of its code.
  CreateKey,
  OpenKey,
  CloseKey,
  DeleteKey,
  WriteValue,
  DeleteValue,
};

class CScriptObserver {
 public:
  // Before a script is parsed: text as given and expanded, the text that the
  // parser reads (null when the expansion failed with result; the parse does
  // not start then). Positions of the reports below point into expanded; both
  // texts stay valid until the application of the script returns.
  virtual void OnScriptExpanded(LPCWSTR text, LPCWSTR expanded, HRESULT result) noexcept = 0;
  // The script is rejected with result. position: for the first three faults
  // where the token begins (the end of the text for EndOfScript), for the
  // others the parser's cursor, which stands behind the token concerned.
  // subject: the token or name concerned, or null (no token, or a key's
  // default value). keyPath: for a failing registry call, the key concerned
  // (the key itself, or the one that holds the value) from the root key's
  // name as the script writes it, names joined with backslashes; else null.
  // Both are valid during the call only.
  virtual void OnScriptFault(LPCWSTR position, ScriptFault fault, ScriptExpectation expected,
                             LPCWSTR subject, LPCWSTR keyPath, HRESULT result) noexcept = 0;
  // Follows a token fault: what the reader of the token expected.
  virtual void OnTokenExpected(ScriptExpectation expected) noexcept = 0;
  // The failure reported last is tolerated (unregistering below a key that
  // could not be opened): the walk reads on and it is not the script's result.
  virtual void OnFaultTolerated() noexcept = 0;

 protected:
  ~CScriptObserver() = default;
};
