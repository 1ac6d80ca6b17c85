#include "registrar/ScriptWalker.h"

#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "base/ResultMacros.h"
#include "registrar/ApplyScript.h"
#include "registrar/InlineBuffer.h"
#include "registrar/RegObject.h"
#include "registrar/ScriptBuffer.h"
#include "registrar/UndoJournal.h"

// The walk keeps its nested levels on the heap, not on the machine stack, so
// that no script can exhaust the stack; blocks deeper than kMaxBlockLevel are
// only read through.

namespace {

constexpr size_t kKeyNameCopyUnits = 260;
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;
constexpr size_t kInlineListBytes = 256;
constexpr size_t kInlineBytesBytes = 256;
constexpr size_t kRootNameUnits = 32;

// ForceRemove and Delete never delete a key of one of these names.
const LPCWSTR kProtectedKeyNames[] = {
    L"AppID", L"CLSID", L"Component Categories", L"FileType", L"Interface", L"Hardware",
    L"Mime",  L"SAM",   L"SECURITY",             L"SYSTEM",   L"Software",  L"TypeLib",
};

using KeyNameCopy = wchar_t[kKeyNameCopyUnits];

bool IsKeyword(LPCWSTR token, LPCWSTR keyword) noexcept { return lstrcmpiW(token, keyword) == 0; }

// Only a token that is exactly one opening brace opens the block of a key.
bool IsOpeningBrace(LPCWSTR token) noexcept { return token[0] == L'{' && token[1] == L'\0'; }

bool HasBackslash(LPCWSTR token) noexcept {
  for (LPCWSTR character = token; *character; character = CharNextW(character)) {
    if (*character == L'\\') return true;
  }
  return false;
}

bool IsProtectedKeyName(LPCWSTR name) noexcept {
  for (LPCWSTR protectedName : kProtectedKeyNames) {
    if (lstrcmpiW(name, protectedName) == 0) return true;
  }
  return false;
}

size_t CountCharacters(LPCWSTR text) noexcept {
  size_t count = 0;
  for (LPCWSTR character = text; *character; character = CharNextW(character)) ++count;
  return count;
}

// Copies name, cut to kKeyNameCopyUnits - 1 units.
void CopyKeyName(KeyNameCopy& copy, LPCWSTR name) noexcept {
  size_t units = 0;
  for (; units + 1 < kKeyNameCopyUnits && name[units]; ++units) copy[units] = name[units];
  copy[units] = L'\0';
}

// The HRESULT of a registry call's failing code, recorded with the path of
// the key concerned.
HRESULT RejectRegistryCall(CScriptParser& parser, ScriptFault fault, LPCWSTR name,
                           LPCWSTR keyPath, LONG code) noexcept {
  return parser.Reject(fault, ScriptExpectation::Unknown, name, HresultFromWin32(code), keyPath);
}

// Registering writes keys and values; checking reads a block as registering
// reads it, with every check on names and value texts, and touches nothing;
// checking the grammar does the same but only reads the value texts, as
// unregistering does; unregistering deletes what the block names.
enum class WalkMode { Register, Check, CheckGrammar, Unregister };

// The path of the key being walked, from the root key's name, for the undo
// journal and the fault record: names joined with backslashes. An empty name
// stands for its parent and adds nothing.
class CKeyPath {
 public:
  CKeyPath() noexcept = default;
  ~CKeyPath() { FreeHeap(m_units); }
  CKeyPath(const CKeyPath&) = delete;
  CKeyPath& operator=(const CKeyPath&) = delete;

  size_t Length() const noexcept { return m_length; }
  LPCWSTR Text() const noexcept { return m_units ? m_units : L""; }

  // Cuts the path to length units and appends name. False when there is no
  // room; the path is then cut to length.
  bool Set(size_t length, LPCWSTR name) noexcept {
    m_length = length;
    if (m_units) m_units[m_length] = L'\0';
    const size_t nameUnits = std::wcslen(name);
    if (nameUnits == 0) return true;
    const size_t separator = m_length > 0 ? 1 : 0;
    const size_t needed = m_length + separator + nameUnits + 1;
    if (needed > m_capacity) {
      size_t capacity = m_capacity ? m_capacity : 2048;
      while (capacity < needed) capacity *= 2;
      void* grown = ReallocateHeap(m_units, capacity * sizeof(wchar_t));
      if (!grown) return false;
      m_units = static_cast<wchar_t*>(grown);
      m_capacity = capacity;
    }
    if (separator) m_units[m_length++] = L'\\';
    std::wmemcpy(m_units + m_length, name, nameUnits + 1);
    m_length += nameUnits;
    return true;
  }

 private:
  wchar_t* m_units = nullptr;
  size_t m_length = 0;
  size_t m_capacity = 0;
};

// The state of one open block of the walk. Register mode keeps the key of
// the level's latest key entry open in currentKey; unregister mode closes it
// after each key entry. The remaining fields belong to the key entry whose
// block is being walked one level further down.
struct WalkLevel {
  WalkLevel(HKEY parentKey, bool isRecovery, bool isParentKeyNew, size_t parentPath,
            LPCWSTR blockStart) noexcept
      : parent(parentKey),
        recovery(isRecovery),
        isTolerant(isRecovery),
        isParentNew(isParentKeyNew),
        parentPathUnits(parentPath),
        openedAt(blockStart) {}

  HKEY parent;      // borrowed, never closed here
  bool recovery;    // below a key that could not be opened: only read
  bool isTolerant;  // a fault of the grammar is passed over where it stands
  bool isParentNew;        // register: parent was made by this block
  size_t parentPathUnits;  // the start of the walk's path that is parent's path
  LPCWSTR openedAt;        // the parser's cursor behind the block's opening brace
  CRegistryKey currentKey;
  size_t currentPathUnits = 0;  // the start of the walk's path that is currentKey's path
  bool isCurrentNew = false;  // register: currentKey was made by this block
  LONG opened = ERROR_SUCCESS;  // unregister: result of opening the entry's key
  LPCWSTR entryAt = nullptr;    // unregister: the parser's cursor behind the entry's key name
  bool remove = true;
  bool childRecovery = false;
  KeyNameCopy keyName;  // unregister: the name to delete once the block is done
};

// The open levels of one walk, on the heap in chunks that never move, so that
// the depth of a script costs no machine stack.
class CWalkLevels {
 public:
  CWalkLevels() noexcept = default;
  ~CWalkLevels() {
    while (m_count > 0) Pop();
    for (WalkLevel* chunk : m_chunks) FreeHeap(chunk);
  }
  CWalkLevels(const CWalkLevels&) = delete;
  CWalkLevels& operator=(const CWalkLevels&) = delete;

  int Count() const noexcept { return m_count; }
  WalkLevel& Top() noexcept { return At(m_count - 1); }

  // False when the level cannot be stored: no memory, or kMaxBlockLevel
  // levels are open already.
  bool Push(HKEY parent, bool recovery, bool isParentNew, size_t parentPathUnits,
            LPCWSTR openedAt) noexcept {
    if (m_count >= kMaxBlockLevel) return false;
    WalkLevel*& chunk = m_chunks[m_count / kChunkLevels];
    if (!chunk) {
      chunk = static_cast<WalkLevel*>(AllocateHeap(sizeof(WalkLevel) * kChunkLevels));
      if (!chunk) return false;
    }
    new (&chunk[m_count % kChunkLevels])
        WalkLevel(parent, recovery, isParentNew, parentPathUnits, openedAt);
    ++m_count;
    return true;
  }

  // Drops the top level, closing its current key.
  void Pop() noexcept {
    --m_count;
    At(m_count).~WalkLevel();
  }

 private:
  static constexpr int kChunkLevels = 16;
  static_assert(kMaxBlockLevel % kChunkLevels == 0, "whole chunks");

  WalkLevel& At(int index) noexcept { return m_chunks[index / kChunkLevels][index % kChunkLevels]; }

  WalkLevel* m_chunks[kMaxBlockLevel / kChunkLevels] = {};
  int m_count = 0;
};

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
  HRESULT ReadEntryToken() noexcept { return m_parser.ReadExpected(m_token, ScriptExpectation::Entry); }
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
  HRESULT WriteOrSkipValue(const ValueTarget& target, LPCWSTR name, bool touchesRegistry) noexcept;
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

HRESULT CBlockWalk::RejectBlock() noexcept {
  // A block after a Delete or a value entry has no key to be applied to.
  if (!IsOpeningBrace(m_token)) return S_OK;
  return m_parser.Reject(ScriptFault::BlockWithoutKey, ScriptExpectation::AfterValue, m_token,
                         DISP_E_EXCEPTION);
}

// A key entry names one key below its parent: not a path, and not the
// parent itself (which an empty name would open). Where faults are passed
// over, the entry is read on as a key entry.
HRESULT CBlockWalk::CheckKeyName(const WalkLevel& level) noexcept {
  if (HasBackslash(m_token)) {
    return Fault(level, ScriptFault::BackslashInKeyName, ScriptExpectation::KeyName,
                 DISP_E_EXCEPTION);
  }
  if (m_token[0] == L'\0') {
    return Fault(level, ScriptFault::EmptyKeyName, ScriptExpectation::KeyName, DISP_E_EXCEPTION);
  }
  return S_OK;
}

// ForceRemove and Delete in register mode: deletes parent\name with all its
// descendants unless the name is protected. With a journal the tree is kept
// first, so that the undo can bring it back; a tree that cannot be kept is not
// deleted, and the entry fails. Other results of the deletion, a missing key
// included, are ignored; one that ran out of memory is not.
HRESULT CBlockWalk::RemoveKeyTree(WalkLevel& level) noexcept {
  RETURN_IF_FAILED(CheckKeyName(level));
  if (!TouchesRegistry(level) || IsProtectedKeyName(m_token)) return S_OK;
  // Below a key this block made there is nothing of before to keep.
  if (m_journal && !level.isParentNew) {
    size_t relativeUnits = 0;
    LPCWSTR relative = RelativePath(level.parentPathUnits, relativeUnits);
    const HRESULT kept =
        m_journal->NoteRemovedTree(level.parent, relative, relativeUnits, m_token);
    if (FAILED(kept)) {
      const ScriptFault fault = kept == E_OUTOFMEMORY ? ScriptFault::OutOfMemory
                                                      : ScriptFault::OpenKey;
      m_path.Set(level.parentPathUnits, m_token);
      return m_parser.Reject(fault, ScriptExpectation::Unknown, m_token, kept, m_path.Text());
    }
  }
  CBorrowedRegistryKey parentKey(level.parent);
  if (parentKey->DeleteTree(m_token) == ERROR_OUTOFMEMORY) return RejectOutOfMemory(m_token);
  return S_OK;
}

// Unregister mode: deletes the value name of parent; a missing value is no
// error. A failure is told at entryAt, behind the value's name.
HRESULT CBlockWalk::DeleteNamedValue(const WalkLevel& level, LPCWSTR name,
                                     LPCWSTR entryAt) noexcept {
  CRegistryKey key;
  const LONG opened = key.Open(level.parent, nullptr, KEY_WRITE);
  if (opened != ERROR_SUCCESS) {
    LPCWSTR keyPath = KeyPathAt(level.parentPathUnits);
    return m_parser.RejectAt(entryAt, ScriptFault::OpenKey, keyPath, HresultFromWin32(opened),
                             keyPath);
  }
  const LONG code = key.DeleteValue(name);
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) {
    return m_parser.RejectAt(entryAt, ScriptFault::DeleteValue, name, HresultFromWin32(code),
                             KeyPathAt(level.parentPathUnits));
  }
  key.Close();
  return S_OK;
}

// Reads text as hexadecimal digit pairs, high digit first; a character that is
// no digit counts as 0. E_FAIL for an odd count or an unallocatable buffer.
HRESULT CBlockWalk::WriteBytesFromText(const ValueTarget& target, LPCWSTR name, LPCWSTR text,
                                       bool touchesRegistry) noexcept {
  const size_t characters = CountCharacters(text);
  if (characters % 2 != 0) {
    return m_parser.Reject(ScriptFault::OddBytesText, ScriptExpectation::ValueText, text, E_FAIL);
  }
  if (!touchesRegistry) return S_OK;
  const size_t count = characters / 2;
  try {
    CInlineBuffer<BYTE, kInlineBytesBytes> buffer;
    BYTE* bytes = buffer.Allocate(count);
    std::memset(bytes, 0, count);
    size_t index = 0;
    for (LPCWSTR character = text; *character; character = CharNextW(character), ++index) {
      const BYTE digit = HexDigitValue(*character);
      bytes[index / 2] |= index % 2 == 0 ? static_cast<BYTE>(digit << 4) : digit;
    }
    const LONG code = target.key.WriteBytes(name, bytes, static_cast<DWORD>(count));
    if (code == ERROR_SUCCESS) return S_OK;
    return RejectRegistryCall(m_parser, ScriptFault::WriteValue, name,
                              KeyPathAt(target.pathUnits), code);
  } catch (const CHresultException&) {
    return m_parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, name, E_FAIL);
  }
}

// Cuts text at every backslash-zero into the strings of a list ended by two
// NULs. Every other unit is copied as it stands.
HRESULT CBlockWalk::WriteStringListFromText(const ValueTarget& target, LPCWSTR name,
                                            LPCWSTR text) noexcept {
  LONG code = ERROR_SUCCESS;
  try {
    CInlineBuffer<wchar_t, kInlineListBytes> buffer;
    wchar_t* list = buffer.Allocate(std::wcslen(text) + 2);
    wchar_t* out = list;
    LPCWSTR unit = text;
    while (*unit) {
      if (*unit == L'\\' && *CharNextW(unit) == L'0') {
        *out++ = L'\0';
        unit = CharNextW(CharNextW(unit));
      } else {
        *out++ = *unit++;
      }
    }
    out[0] = L'\0';
    out[1] = L'\0';
    code = target.key.WriteStringList(name, list);
  } catch (const CHresultException&) {
    return RejectRegistryCall(m_parser, ScriptFault::OutOfMemory, name, nullptr,
                              ERROR_OUTOFMEMORY);
  }
  if (code == ERROR_SUCCESS) return S_OK;
  return RejectRegistryCall(m_parser, ScriptFault::WriteValue, name, KeyPathAt(target.pathUnits),
                            code);
}

HRESULT CBlockWalk::WriteValue(const ValueTarget& target, LPCWSTR name,
                               bool touchesRegistry) noexcept {
  TokenBuffer text;
  RETURN_IF_FAILED(m_parser.ReadExpected(text, ScriptExpectation::TypeLetter));
  const ValueKind kind = ValueKindFromLetter(text);
  if (kind == ValueKind::None) {
    return m_parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::TypeLetter, text,
                           DISP_E_EXCEPTION);
  }
  m_parser.SkipBlanks();
  RETURN_IF_FAILED(m_parser.ReadExpected(text, ScriptExpectation::ValueText));
  ULONG number = 0;
  if (kind == ValueKind::Number) {
    const HRESULT converted = VarUI4FromStr(text, 0, 0, &number);
    if (FAILED(converted)) {
      return m_parser.Reject(ScriptFault::BadNumber, ScriptExpectation::ValueText, text, converted);
    }
  }
  if (touchesRegistry && m_journal && !target.isKeyNew) {
    // The old state of a value in a key that was there before, for the undo.
    size_t relativeUnits = 0;
    LPCWSTR relative = RelativePath(target.pathUnits, relativeUnits);
    const HRESULT noted = m_journal->NoteValue(target.key.Handle(), relative, relativeUnits, name);
    if (FAILED(noted)) {
      return m_parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, name, noted);
    }
  }
  LONG code = ERROR_SUCCESS;
  switch (kind) {
    case ValueKind::String:
      if (touchesRegistry) code = target.key.WriteString(name, text);
      break;
    case ValueKind::Number:
      if (touchesRegistry) code = target.key.WriteNumber(name, number);
      break;
    case ValueKind::Bytes:
      RETURN_IF_FAILED(WriteBytesFromText(target, name, text, touchesRegistry));
      break;
    case ValueKind::StringList:
      if (touchesRegistry) RETURN_IF_FAILED(WriteStringListFromText(target, name, text));
      break;
    case ValueKind::None:
      break;
  }
  if (code != ERROR_SUCCESS) {
    return RejectRegistryCall(m_parser, ScriptFault::WriteValue, name, KeyPathAt(target.pathUnits),
                              code);
  }
  return m_parser.ReadExpected(m_token, ScriptExpectation::AfterValue);
}

// Checking the grammar reads a value text as unregistering does, without
// looking at it; the other modes of registering write it (or check it).
HRESULT CBlockWalk::WriteOrSkipValue(const ValueTarget& target, LPCWSTR name,
                                     bool touchesRegistry) noexcept {
  if (m_mode == WalkMode::CheckGrammar) return m_parser.SkipValueClause(m_token);
  return WriteValue(target, name, touchesRegistry);
}

// A value entry, from "Val" in the token to the token after it. opensBlock
// tells that a block follows, which names no key and is read through.
HRESULT CBlockWalk::WalkValueEntry(WalkLevel& level, bool remove, bool& opensBlock) noexcept {
  TokenBuffer valueName;
  RETURN_IF_FAILED(m_parser.ReadExpected(valueName, ScriptExpectation::ValueName));
  LPCWSTR const entryAt = m_parser.Cursor();
  RETURN_IF_FAILED(m_parser.ReadExpected(m_token, ScriptExpectation::ValueEquals));
  if (m_token[0] != L'=') {
    // Where faults are passed over, the token begins the next entry.
    return Fault(level, ScriptFault::UnexpectedToken, ScriptExpectation::ValueEquals,
                 DISP_E_EXCEPTION);
  }
  const bool touchesRegistry = TouchesRegistry(level);
  if (IsRegistering()) {
    // The value belongs to the key of the enclosing block.
    CBorrowedRegistryKey parentKey(level.parent);
    RETURN_IF_FAILED(WriteOrSkipValue({*parentKey, level.isParentNew, level.parentPathUnits},
                                      valueName, touchesRegistry));
    return RejectBlock();
  }
  if (touchesRegistry && remove) RETURN_IF_FAILED(DeleteNamedValue(level, valueName, entryAt));
  RETURN_IF_FAILED(m_parser.SkipValueClause(m_token));
  opensBlock = IsOpeningBrace(m_token);
  return S_OK;
}

HRESULT CBlockWalk::OpenOrCreateKey(WalkLevel& level) noexcept {
  // A key that can only be opened for reading stays so; writing into it later
  // fails with the platform's code.
  CRegistryKey& key = level.currentKey;
  level.isCurrentNew = level.isParentNew;
  if (key.Open(level.parent, m_token, kReadWrite) == ERROR_SUCCESS ||
      key.Open(level.parent, m_token, KEY_READ) == ERROR_SUCCESS) {
    return S_OK;
  }
  // The first key made below a key that was there before is what the undo
  // deletes; everything below it goes with it.
  const bool isNoted = m_journal && !level.isParentNew;
  size_t relativeUnits = 0;
  LPCWSTR relative = RelativePath(level.parentPathUnits, relativeUnits);
  if (isNoted && !m_journal->PrepareKey(relative, relativeUnits, m_token)) {
    return RejectOutOfMemory(m_token);
  }
  bool isNew = false;
  const LONG code = key.Create(level.parent, m_token, &isNew);
  if (isNoted) isNew ? m_journal->KeepPreparedKey() : m_journal->DropPreparedKey();
  level.isCurrentNew = level.isParentNew || isNew;
  if (code != ERROR_SUCCESS) {
    return RejectRegistryCall(m_parser, ScriptFault::CreateKey, m_token, m_path.Text(), code);
  }
  return S_OK;
}

HRESULT CBlockWalk::RegisterKeyEntry(WalkLevel& level, bool& opensBlock) noexcept {
  const bool touchesRegistry = TouchesRegistry(level);
  if (touchesRegistry) {
    if (!m_path.Set(level.parentPathUnits, m_token)) return RejectOutOfMemory(m_token);
    level.currentPathUnits = m_path.Length();
    RETURN_IF_FAILED(OpenOrCreateKey(level));
  }
  level.childRecovery = false;
  RETURN_IF_FAILED(m_parser.ReadExpected(m_token, ScriptExpectation::AfterKeyName));
  if (m_token[0] == L'=') {
    RETURN_IF_FAILED(WriteOrSkipValue({level.currentKey, level.isCurrentNew, m_path.Length()},
                                      nullptr, touchesRegistry));
  }
  opensBlock = IsOpeningBrace(m_token);
  return S_OK;
}

// The last part of an unregister key entry, after its block if it had one:
// deletes the key when it exists, has no subkeys and is not marked NoRemove.
HRESULT CBlockWalk::CompleteUnregisterKeyEntry(WalkLevel& level) noexcept {
  if (level.opened == ERROR_FILE_NOT_FOUND) return S_OK;  // a missing key is no error
  // A failure is told at the entry, not where the walk has read to by now.
  if (level.opened != ERROR_SUCCESS) {
    return m_parser.RejectAt(level.entryAt, ScriptFault::OpenKey, level.keyName,
                             HresultFromWin32(level.opened), KeyPathAt(level.currentPathUnits));
  }
  const bool hasChildren = HasChildren(level.currentKey.Handle());
  const LONG closed = level.currentKey.Close();
  if (closed != ERROR_SUCCESS) {
    return m_parser.RejectAt(level.entryAt, ScriptFault::CloseKey, level.keyName,
                             HresultFromWin32(closed), KeyPathAt(level.currentPathUnits));
  }
  if (!level.remove || hasChildren) return S_OK;
  CBorrowedRegistryKey parentKey(level.parent);
  const LONG deleted = parentKey->DeleteChild(level.keyName);
  if (deleted == ERROR_SUCCESS) return S_OK;
  return m_parser.RejectAt(level.entryAt, ScriptFault::DeleteKey, level.keyName,
                           HresultFromWin32(deleted), KeyPathAt(level.currentPathUnits));
}

HRESULT CBlockWalk::UnregisterKeyEntry(WalkLevel& level, bool remove, bool& opensBlock) noexcept {
  const bool touchesRegistry = TouchesRegistry(level);
  if (touchesRegistry) {
    if (!m_path.Set(level.parentPathUnits, m_token)) return RejectOutOfMemory(m_token);
    level.currentPathUnits = m_path.Length();
  }
  level.opened = touchesRegistry ? level.currentKey.Open(level.parent, m_token, KEY_READ)
                                 : ERROR_FILE_NOT_FOUND;
  // Below a key that could not be opened the script is only read.
  level.childRecovery = level.recovery || level.opened != ERROR_SUCCESS;
  // An empty name opens the parent itself: its block is walked, but the parent
  // is never deleted through it.
  level.remove = remove && m_token[0] != L'\0';
  level.entryAt = m_parser.Cursor();
  CopyKeyName(level.keyName, m_token);
  RETURN_IF_FAILED(m_parser.ReadExpected(m_token, ScriptExpectation::AfterKeyName));
  RETURN_IF_FAILED(m_parser.SkipValueClause(m_token));
  opensBlock = IsOpeningBrace(m_token);
  return opensBlock ? S_OK : CompleteUnregisterKeyEntry(level);
}

// Finishes the key entry of level whose block has been walked with the result
// childResult; the token after the block is still to be read.
HRESULT CBlockWalk::CompleteKeyEntryAfterBlock(WalkLevel& level, HRESULT childResult) noexcept {
  RETURN_IF_FAILED(childResult);
  RETURN_IF_FAILED(ReadEntryToken());
  return IsRegistering() ? S_OK : CompleteUnregisterKeyEntry(level);
}

// The key name behind ForceRemove, Delete or NoRemove. A closing brace there
// is no name: the block ends, and the keyword has nothing to apply to.
HRESULT CBlockWalk::ReadKeyNameAfterKeyword(WalkLevel& level, bool& isEntryDone) noexcept {
  RETURN_IF_FAILED(m_parser.ReadExpected(m_token, ScriptExpectation::KeyName));
  isEntryDone = m_token[0] == L'}';
  if (!isEntryDone) return S_OK;
  return Fault(level, ScriptFault::UnexpectedToken, ScriptExpectation::KeyName, DISP_E_EXCEPTION);
}

// One entry, from its first token to the token after it; or, when opensBlock
// comes back true, up to and including the opening brace of its block, which
// belongs to a value entry when isValueBlock is true.
HRESULT CBlockWalk::WalkEntry(WalkLevel& level, bool& opensBlock, bool& isValueBlock) noexcept {
  opensBlock = false;
  isValueBlock = false;
  bool remove = true;
  bool isEntryDone = false;
  const bool isDelete = IsKeyword(m_token, L"Delete");
  const bool isRemoving = isDelete || IsKeyword(m_token, L"ForceRemove");
  if (isRemoving) {
    RETURN_IF_FAILED(ReadKeyNameAfterKeyword(level, isEntryDone));
    if (isEntryDone) return S_OK;
  }
  // A NoRemove behind ForceRemove or Delete is the keyword in both modes: the
  // key removed is the one the entry names, and registering reads the entry
  // where unregistering does.
  if (IsKeyword(m_token, L"NoRemove")) {
    remove = false;
    RETURN_IF_FAILED(ReadKeyNameAfterKeyword(level, isEntryDone));
    if (isEntryDone) return S_OK;
  }
  // Unregister mode handles the name like any key entry.
  if (isRemoving && IsRegistering()) {
    // Val here starts a value entry, as unregistering reads it: it names no
    // key to remove, and Delete cannot apply to it.
    const bool isValueEntry = IsKeyword(m_token, L"Val");
    if (isDelete && isValueEntry) {
      return m_parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::KeyName, m_token,
                             DISP_E_EXCEPTION);
    }
    if (!isValueEntry) RETURN_IF_FAILED(RemoveKeyTree(level));
    if (isDelete) {
      RETURN_IF_FAILED(m_parser.ReadExpected(m_token, ScriptExpectation::AfterKeyName));
      RETURN_IF_FAILED(m_parser.SkipValueClause(m_token));
      return RejectBlock();
    }
  }
  if (IsKeyword(m_token, L"Val")) {
    RETURN_IF_FAILED(WalkValueEntry(level, remove, opensBlock));
    isValueBlock = opensBlock;
    return S_OK;
  }
  RETURN_IF_FAILED(CheckKeyName(level));
  if (IsRegistering()) return RegisterKeyEntry(level, opensBlock);
  return UnregisterKeyEntry(level, remove, opensBlock);
}

HRESULT CBlockWalk::Walk(HKEY parent, bool recovery) noexcept {
  const bool isChecking = m_mode == WalkMode::Check || m_mode == WalkMode::CheckGrammar;
  if (m_rootName && !isChecking && !m_path.Set(0, m_rootName)) {
    return RejectOutOfMemory(nullptr);
  }
  m_rootUnits = m_path.Length();
  CWalkLevels levels;
  if (!levels.Push(parent, recovery, false, m_rootUnits, m_parser.Cursor())) {
    return RejectOutOfMemory(nullptr);
  }
  HRESULT result = ReadEntryToken();
  for (;;) {
    WalkLevel& level = levels.Top();
    if (SUCCEEDED(result) && m_token[0] != L'}') {
      WalkLevel& reader = m_skipped > 0 ? m_readLevel : level;
      bool opensBlock = false;
      bool isValueBlock = false;
      result = WalkEntry(reader, opensBlock, isValueBlock);
      if (FAILED(result) || !opensBlock) continue;
      if (m_skipped > 0) {
        ++m_skipped;
      } else if (isValueBlock || levels.Count() == kMaxBlockLevel) {
        if (!isValueBlock && IsRegistering()) {
          // A block deeper than the registry can hold keys.
          result = m_parser.Reject(ScriptFault::TooDeep, ScriptExpectation::Unknown, m_token,
                                   DISP_E_EXCEPTION);
          continue;
        }
        // Unregistering reads the block through; a fault in it is passed over
        // where the block would have been walked in recovery.
        m_skipped = 1;
        m_isSkipAfterValue = isValueBlock;
        m_readLevel.isTolerant = isValueBlock ? level.recovery : level.childRecovery;
      } else if (!levels.Push(level.currentKey.Handle(), level.childRecovery, level.isCurrentNew,
                              m_path.Length(), m_parser.Cursor())) {
        // The walk cannot go on in step with the script.
        return RejectOutOfMemory(nullptr);
      }
      result = ReadEntryToken();
      continue;
    }
    if (m_skipped > 0) {
      // A block read through is done, closed by its brace.
      if (FAILED(result)) m_parser.NoteOpenBlock(level.openedAt);
      RETURN_IF_FAILED(result);
      if (--m_skipped > 0 || m_isSkipAfterValue) {
        result = ReadEntryToken();
      } else {
        result = CompleteKeyEntryAfterBlock(level, S_OK);
      }
      continue;
    }
    // The level is done: closed by its brace, or failed. Its key is closed.
    if (FAILED(result)) m_parser.NoteOpenBlock(level.openedAt);
    levels.Pop();
    if (levels.Count() == 0) return result;
    result = CompleteKeyEntryAfterBlock(levels.Top(), result);
  }
}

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

}  // namespace

HRESULT WalkKeyBlock(CScriptParser& parser, TokenBuffer& token, HKEY parent, bool registering,
                     bool recovery) noexcept {
  const WalkMode mode = registering ? WalkMode::Register : WalkMode::Unregister;
  return CBlockWalk(parser, token, mode, nullptr, nullptr).Walk(parent, recovery);
}

HRESULT WriteValue(CScriptParser& parser, CRegistryKey& key, LPCWSTR name,
                   TokenBuffer& token) noexcept {
  return CBlockWalk(parser, token, WalkMode::Register, nullptr, nullptr)
      .WriteValue({key, true, 0}, name, true);
}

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
  // not be taken back: the whole script is read first, by the same rules.
  RETURN_IF_FAILED(WalkRootBlocks(parser, token, WalkMode::CheckGrammar));
  parser.SetCursor(expanded.Text());
  return WalkRootBlocks(parser, token, WalkMode::Unregister);
}
