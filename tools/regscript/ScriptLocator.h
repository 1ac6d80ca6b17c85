#pragma once
// Turns the fault the engine recorded into a line, a column and a message
// about the script as its writer wrote it.
#include <windows.h>

#include <string>
#include <vector>

#include "registrar/ReplacementMap.h"
#include "registrar/ReplacementScan.h"
#include "registrar/ScriptFaultRecord.h"
#include "tools/common/SystemMessage.h"

// The outcome of applying one script. line and column count from 1 (a column
// counts characters, a tab as one); both are 0 when the failure has no place
// in the text (the text could not be converted, memory ran out, ...).
struct ScriptVerdict {
  HRESULT result = S_OK;
  int line = 0;
  int column = 0;
  std::wstring message;  // empty on success

  bool IsLocated() const { return line > 0; }
};

// A place in a text: line and column from 1.
struct TextPosition {
  int line;
  int column;
};

// Where offset (clamped to the text, or to its first NUL) falls in text. LF,
// CR LF and a lone CR each end a line; a column counts characters as CharNextW
// steps over them, a tab as one.
TextPosition FindTextPosition(const std::wstring& text, size_t offset);

// "FILE: OK", "FILE:LINE:COLUMN: message (0x80020009)" or "FILE: message (0x...)".
std::wstring FormatVerdict(const std::wstring& file, const ScriptVerdict& verdict);

// The reader of one application of one script. Takes the fault the engine
// recorded, and maps positions in the expanded text back to the text as
// written, through the same reading of replacement references as the
// expansion.
class CScriptLocator final {
 public:
  // map: the replacements the script is expanded with; it must outlive this.
  explicit CScriptLocator(const CReplacementMap& map) : m_map(map) {}

  // Reads what the engine recorded while it applied source, the script text
  // as the engine converted it.
  void Read(const ScriptFaultRecord& record, const std::wstring& source);

  // The verdict on the application that returned result.
  ScriptVerdict Verdict(HRESULT result) const;

  // Where each piece of the expanded text came from.
  struct Piece {
    size_t sourceStart;
    size_t sourceEnd;
    size_t expandedStart;
    size_t expandedEnd;
    bool isReference;  // a %NAME% or %% replaced by a value
  };

 private:
  struct Report {
    bool isPending = false;
    bool isReplacement = false;  // a fault of a reference, at sourceOffset
    ReplacementFault replacementFault = ReplacementFault::Unclosed;
    ScriptFault fault = ScriptFault::EndOfScript;
    ScriptExpectation expected = ScriptExpectation::Unknown;
    bool hasSubject = false;
    std::wstring subject;
    std::wstring keyPath;  // of a failing registry call
    size_t offset = 0;     // in the expanded text, or in the source for a reference
    HRESULT result = S_OK;
    bool hasBlockStart = false;  // an unclosed block: where it opened
    size_t blockOffset = 0;      // in the expanded text, behind the opening brace
  };

  size_t SourceOffset(size_t expandedOffset) const;
  // The start of the token that ends at expandedOffset, or expandedOffset.
  size_t TokenStart(size_t expandedOffset) const;
  void Locate(size_t sourceOffset, ScriptVerdict& verdict) const;
  std::wstring DescribeReplacementFault() const;
  std::wstring DescribeScriptFault() const;
  // The failing key's path from its root, or the name the engine gave.
  const std::wstring& KeyOrSubject() const;
  // " of key 'HKCR\A'" for a value, or nothing without a path.
  std::wstring OfKeyText() const;

  const CReplacementMap& m_map;
  bool m_isExpanded = false;  // the engine had the text and expanded it
  std::wstring m_source;
  std::wstring m_expanded;
  std::vector<Piece> m_pieces;
  Report m_report;
};
