#pragma once
// The one reader of the block grammar: a walk of one block of a script in
// one of its modes.
#include <windows.h>

#include <cstddef>

#include "registrar/KeyPath.h"
#include "registrar/RegistryKey.h"
#include "registrar/ScriptParser.h"
#include "registrar/WalkLevels.h"

class CUndoJournal;

// Registering writes keys and values; checking reads a block as registering
// reads it, with every check on names and value texts, and touches nothing;
// unregistering deletes what the block names.
enum class WalkMode { Register, Check, Unregister };

// Where a value goes: the key, whether this block made it, and the length of
// its path at the start of the walk's path (for the undo journal).
struct ValueTarget {
  CRegistryKey& key;
  bool isKeyNew;
  size_t pathUnits;
};

// One walk of one block, the one reader of the block grammar. Blocks that name
// no key of their own (after a value entry, or deeper than the registry holds
// keys) are read through by counting the levels being skipped.
class CBlockWalk {
 public:
  // rootName: the root key as the script names it, for the paths of the
  // fault record; may be null.
  CBlockWalk(CScriptParser& parser, TokenBuffer& token, WalkMode mode, CUndoJournal* journal,
             LPCWSTR rootName) noexcept
      : m_parser(parser), m_token(token), m_mode(mode), m_journal(journal), m_rootName(rootName) {}
  CBlockWalk(const CBlockWalk&) = delete;
  CBlockWalk& operator=(const CBlockWalk&) = delete;

  HRESULT Walk(HKEY parent, bool recovery) noexcept;
  HRESULT WriteValue(const ValueTarget& target, LPCWSTR name, bool touchesRegistry) noexcept;

 private:
  bool IsRegistering() const noexcept { return m_mode != WalkMode::Unregister; }
  bool TouchesRegistry(const WalkLevel& level) const noexcept {
    return (m_mode == WalkMode::Register || m_mode == WalkMode::Unregister) && !level.recovery;
  }
  HRESULT ReadEntryToken() noexcept {
    return m_parser.ReadExpected(m_token, ScriptExpectation::Entry);
  }
  HRESULT RejectOutOfMemory(LPCWSTR subject) noexcept {
    return m_parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, subject,
                           E_OUTOFMEMORY);
  }
  // The walk's path cut to its first units: the path of a key of the walk.
  LPCWSTR KeyPathAt(size_t units) noexcept {
    m_path.Set(units, L"");
    return m_path.Text();
  }
  // The part of the walk's first units behind the root's name, for the journal.
  LPCWSTR RelativePath(size_t units, size_t& relativeUnits) const noexcept {
    const size_t rootUnits = m_rootUnits + (m_rootUnits > 0 ? 1 : 0);
    if (units <= rootUnits) {
      relativeUnits = 0;
      return L"";
    }
    relativeUnits = units - rootUnits;
    return m_path.Text() + rootUnits;
  }

  // Returns result for a fault of the grammar; where the level is tolerant,
  // the fault is told, passed over, and S_OK comes back.
  HRESULT Fault(const WalkLevel& level, ScriptFault fault, ScriptExpectation expected,
                HRESULT result) noexcept {
    m_parser.Reject(fault, expected, m_token, result);
    if (!level.isTolerant) return result;
    m_parser.TolerateFailure();
    return S_OK;
  }

  HRESULT WalkEntry(WalkLevel& level, bool& opensBlock, bool& isValueBlock) noexcept;
  HRESULT CheckKeyName(const WalkLevel& level) noexcept;
  HRESULT ReadKeyNameAfterKeyword(WalkLevel& level, bool& isEntryDone) noexcept;
  HRESULT WalkValueEntry(WalkLevel& level, bool remove, bool& opensBlock) noexcept;
  HRESULT RejectBlock() noexcept;
  HRESULT RemoveKeyTree(WalkLevel& level) noexcept;
  HRESULT DeleteNamedValue(const WalkLevel& level, LPCWSTR name, LPCWSTR entryAt) noexcept;
  HRESULT RegisterKeyEntry(WalkLevel& level, bool& opensBlock) noexcept;
  HRESULT OpenOrCreateKey(WalkLevel& level) noexcept;
  HRESULT UnregisterKeyEntry(WalkLevel& level, bool remove, bool& opensBlock) noexcept;
  HRESULT CompleteUnregisterKeyEntry(WalkLevel& level) noexcept;
  HRESULT CompleteKeyEntryAfterBlock(WalkLevel& level, HRESULT childResult) noexcept;
  HRESULT WriteBytesFromText(const ValueTarget& target, LPCWSTR name, LPCWSTR text,
                             bool touchesRegistry) noexcept;
  HRESULT WriteStringListFromText(const ValueTarget& target, LPCWSTR name, LPCWSTR text) noexcept;

  CScriptParser& m_parser;
  TokenBuffer& m_token;
  const WalkMode m_mode;
  CUndoJournal* const m_journal;  // register mode: notes what the walk changes
  LPCWSTR const m_rootName;
  size_t m_rootUnits = 0;
  CKeyPath m_path;  // the path of the key whose entry is walked
  // The blocks being read through: their count, whether a fault in them is
  // passed over, and whether the outermost follows a value entry (else a key
  // entry of the top level, completed when it closes).
  int m_skipped = 0;
  bool m_isSkipAfterValue = false;
  WalkLevel m_readLevel{nullptr, true, false, 0, nullptr};  // the entries read through
};

// The HRESULT of a registry call's failing code, recorded with the path of
// the key concerned.
inline HRESULT RejectRegistryCall(CScriptParser& parser, ScriptFault fault, LPCWSTR name,
                                  LPCWSTR keyPath, LONG code) noexcept {
  return parser.Reject(fault, ScriptExpectation::Unknown, name, HresultFromWin32(code), keyPath);
}
