#include "registrar/ApplyScript.h"

#include "base/ResultMacros.h"
#include "registrar/BlockWalk.h"
#include "registrar/RegObject.h"
#include "registrar/ScriptBuffer.h"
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
  // made goes, what it overwrote or removed comes back.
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

// Reads the root blocks from the parser's cursor to the end of the text and
// applies each in mode: Register checks and registers each block in turn,
// Check only reads, Unregister deletes as it reads.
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

}  // namespace

HRESULT ApplyScript(CRegObject& registrar, LPCOLESTR text, BOOL registering) noexcept {
  CScriptBuffer expanded;  // frees the text in every case
  const HRESULT expansion = ExpandScriptInto(registrar.Replacements(), text, expanded);
  ScriptFaultRecord* record = registrar.FaultRecord();
  if (record) record->hasText = true;
  RETURN_IF_FAILED(expansion);
  CScriptParser parser(expanded.Text(), &registrar, record);
  if (parser.IsAtEnd()) return S_OK;
  TokenBuffer token;
  if (registering) return WalkRootBlocks(parser, token, WalkMode::Register);
  // Unregistering deletes as it reads, and a fault found on the way could
  // not be taken back: the whole script is first checked as registering
  // checks it, value texts included, so that unregistering refuses what
  // registering would.
  RETURN_IF_FAILED(WalkRootBlocks(parser, token, WalkMode::Check));
  parser.SetCursor(expanded.Text());
  return WalkRootBlocks(parser, token, WalkMode::Unregister);
}
