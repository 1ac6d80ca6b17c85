#pragma once
// The first fault the engine finds in a script, for tools that tell script
// writers more than an HRESULT: filled by the parser, read by the tool once
// the script has been applied. The DLL keeps none, so without a record the
// engine pays a null test on its failure paths.
#include <windows.h>

#include <cstddef>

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
  EmptyKeyName,        // '' would stand for the key of the enclosing block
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

// Room for the text of a fault: a token, and a key's path (cut to fit).
constexpr size_t kFaultSubjectUnits = 4096;
constexpr size_t kFaultKeyPathUnits = 2048;

struct ScriptFaultRecord {
  // Set by ApplyScript: the text was had, and its expansion was tried. When
  // false the engine stopped before (the text could not be converted, or its
  // buffer could not be had).
  bool hasText = false;
  // A fault is recorded and not passed over. The first one counts; one that
  // the walk tolerates (unregistering below a key that could not be opened)
  // is forgotten again.
  bool isSet = false;
  // Units from the start of the expanded text: for the first three faults
  // where the token begins (the end of the text for EndOfScript), for the
  // others the parser's cursor, which stands behind the token concerned.
  size_t position = 0;
  ScriptFault fault = ScriptFault::EndOfScript;
  ScriptExpectation expected = ScriptExpectation::Unknown;
  bool hasSubject = false;                   // false: no token, or a key's default value
  wchar_t subject[kFaultSubjectUnits] = {};  // the token or name concerned
  // For a failing registry call, the key concerned (the key itself, or the
  // one that holds the value) from the root key's name as the script writes
  // it, names joined with backslashes; else empty.
  wchar_t keyPath[kFaultKeyPathUnits] = {};
  HRESULT result = S_OK;
  // For an EndOfScript inside a block: the innermost block still open, by the
  // parser's cursor behind its opening brace.
  bool hasBlockStart = false;
  size_t blockPosition = 0;
};
