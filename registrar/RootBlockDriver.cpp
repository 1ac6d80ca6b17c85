#include "registrar/RootBlockDriver.h"

#include "base/ResultMacros.h"
#include "registrar/UndoJournal.h"

namespace {

constexpr size_t kRootNameUnits = 32;

HRESULT RegisterRootBlock(CScriptParser& parser, TokenBuffer& token, HKEY root,
                          LPCWSTR rootName) noexcept {
  // A block that cannot be read to its end, or whose value texts do not
  // convert, writes nothing.
  LPCWSTR blockStart = parser.Cursor();
  RETURN_IF_FAILED(CBlockWalk(parser, token, WalkMode::Check, nullptr, rootName).Walk(root, false));
  parser.SetCursor(blockStart);
  // A registry call that fails on the way is undone exactly: what the block
  // made goes, what it overwrote comes back.
  CUndoJournal journal;
  if (!journal.Reserve()) {
    return parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, nullptr,
                         E_OUTOFMEMORY);
  }
  const HRESULT result =
      CBlockWalk(parser, token, WalkMode::Register, &journal, rootName).Walk(root, false);
  if (FAILED(result)) journal.Undo(root);
  return result;
}

}  // namespace

// Reads the root blocks from the parser's cursor to the end of the text and
// applies each in mode: Register checks and registers each block in turn,
// CheckGrammar only reads, Unregister deletes as it reads.
HRESULT WalkRootBlocks(CScriptParser& parser, TokenBuffer& token, WalkMode mode) noexcept {
  for (;;) {
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::RootKeyName));
    const HKEY root = RootKeyFromName(token);
    if (!root) {
      return parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::RootKeyName, token,
                           DISP_E_EXCEPTION);
    }
    // Root key names are short: the table's longest has 21 units.
    wchar_t rootName[kRootNameUnits];
    lstrcpynW(rootName, token, static_cast<int>(kRootNameUnits));
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::RootBlock));
    if (token[0] != L'{') {
      return parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::RootBlock, token,
                           DISP_E_EXCEPTION);
    }
    if (mode == WalkMode::Register) {
      RETURN_IF_FAILED(RegisterRootBlock(parser, token, root, rootName));
    } else {
      RETURN_IF_FAILED(CBlockWalk(parser, token, mode, nullptr, rootName).Walk(root, false));
    }
    parser.SkipBlanks();
    if (parser.IsAtEnd()) return S_OK;
  }
}
