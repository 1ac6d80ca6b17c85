#include "registrar/BlockWalk.h"

#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <cwchar>

#include "base/ResultMacros.h"
#include "registrar/HresultException.h"
#include "registrar/InlineBuffer.h"
#include "registrar/UndoJournal.h"

// The walk keeps its nested levels on the heap, not on the machine stack, so
// that no script can exhaust the stack; blocks deeper than kMaxBlockLevel are
// only read through.

namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

// ForceRemove and Delete never delete a key of one of these names. One
// text, each name ended by its NUL and the list by an empty name: no table
// of pointers for the loader to relocate.
constexpr wchar_t kProtectedKeyNames[] =
    L"AppID\0CLSID\0Component Categories\0FileType\0Interface\0Hardware\0"
    L"Mime\0SAM\0SECURITY\0SYSTEM\0Software\0TypeLib\0";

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
  for (LPCWSTR protectedName = kProtectedKeyNames; *protectedName;
       protectedName += std::wcslen(protectedName) + 1) {
    if (lstrcmpiW(name, protectedName) == 0) return true;
  }
  return false;
}

// Copies name, cut to kKeyNameCopyUnits - 1 units.
void CopyKeyName(KeyNameCopy& copy, LPCWSTR name) noexcept {
  size_t units = 0;
  for (; units + 1 < kKeyNameCopyUnits && name[units]; ++units) copy[units] = name[units];
  copy[units] = L'\0';
}

constexpr size_t kInlineListBytes = 256;
constexpr size_t kInlineBytesBytes = 256;

size_t CountCharacters(LPCWSTR text) noexcept {
  size_t count = 0;
  for (LPCWSTR character = text; *character; character = CharNextW(character)) ++count;
  return count;
}

}  // namespace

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
// deleted, and the entry fails. A missing key, or a name no key can have, is
// no error; a tree that cannot be deleted whole fails the entry, naming the
// key that stayed, and the undo of the root block brings back what went.
HRESULT CBlockWalk::RemoveKeyTree(WalkLevel& level) noexcept {
  RETURN_IF_FAILED(CheckKeyName(level));
  if (!TouchesRegistry(level) || IsProtectedKeyName(m_token)) return S_OK;
  // Below a key this block made there is nothing of before to keep.
  if (m_journal && !level.isParentNew) {
    size_t relativeUnits = 0;
    LPCWSTR relative = RelativePath(level.parentPathUnits, relativeUnits);
    const HRESULT kept = m_journal->NoteRemovedTree(level.parent, relative, relativeUnits, m_token);
    if (FAILED(kept)) {
      const ScriptFault fault =
          kept == E_OUTOFMEMORY ? ScriptFault::OutOfMemory : ScriptFault::OpenKey;
      m_path.Set(level.parentPathUnits, m_token);
      return m_parser.Reject(fault, ScriptExpectation::Unknown, m_token, kept, m_path.Text());
    }
  }
  CBorrowedRegistryKey parentKey(level.parent);
  CKeyPath failedKey;
  const LONG code = parentKey->DeleteTree(m_token, &failedKey);
  // No tree to remove: the key is missing, or its name is one that no key can
  // have (too long for the registry).
  if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND || code == ERROR_INVALID_PARAMETER) {
    return S_OK;
  }
  if (code == ERROR_OUTOFMEMORY) return RejectOutOfMemory(m_token);
  m_path.Set(level.parentPathUnits, failedKey.Text());
  return RejectRegistryCall(m_parser, ScriptFault::DeleteKey, m_token, m_path.Text(), code);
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
    RETURN_IF_FAILED(WriteValue({*parentKey, level.isParentNew, level.parentPathUnits}, valueName,
                                touchesRegistry));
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
    RETURN_IF_FAILED(WriteValue({level.currentKey, level.isCurrentNew, m_path.Length()}, nullptr,
                                touchesRegistry));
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
  // An empty name is refused, but where that fault is passed over it would
  // open the parent itself: the parent is never deleted through it.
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
  if (m_rootName && m_mode != WalkMode::Check && !m_path.Set(0, m_rootName)) {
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
    return RejectRegistryCall(m_parser, ScriptFault::WriteValue, name, KeyPathAt(target.pathUnits),
                              code);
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
    return RejectRegistryCall(m_parser, ScriptFault::OutOfMemory, name, nullptr, ERROR_OUTOFMEMORY);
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
