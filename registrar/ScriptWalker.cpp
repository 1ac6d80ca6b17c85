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

// The walk keeps its nested levels on the heap, not on the machine stack, so
// that no script can exhaust the stack; blocks deeper than kMaxBlockLevel are
// not descended into at all.

namespace {

constexpr size_t kKeyNameCopyUnits = 260;
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;
constexpr size_t kInlineListBytes = 256;
constexpr size_t kInlineBytesBytes = 256;

// ForceRemove and Delete never delete a key of one of these names.
const LPCWSTR kProtectedKeyNames[] = {
    L"AppID", L"CLSID", L"Component Categories", L"FileType", L"Interface", L"Hardware",
    L"Mime",  L"SAM",   L"SECURITY",             L"SYSTEM",   L"Software",  L"TypeLib",
};

using KeyNameCopy = wchar_t[kKeyNameCopyUnits];

// Frees the expanded script in every case.
class CTaskMemoryText {
 public:
  explicit CTaskMemoryText(LPOLESTR text) noexcept : m_text(text) {}
  ~CTaskMemoryText() { FreeTaskMemory(m_text); }
  CTaskMemoryText(const CTaskMemoryText&) = delete;
  CTaskMemoryText& operator=(const CTaskMemoryText&) = delete;

 private:
  LPOLESTR m_text;
};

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

// An entry that cannot carry a block (Delete, a value entry) followed by one:
// in register mode there is no key to apply it to, so the script is rejected.
HRESULT RejectBlock(CScriptParser& parser, LPCWSTR token) noexcept {
  if (!IsOpeningBrace(token)) return S_OK;
  return parser.Reject(ScriptFault::BlockWithoutKey, ScriptExpectation::AfterValue, token,
                       DISP_E_EXCEPTION);
}

// A key entry names one key below its parent, never a path.
HRESULT RejectKeyPath(CScriptParser& parser, LPCWSTR name) noexcept {
  if (!HasBackslash(name)) return S_OK;
  return parser.Reject(ScriptFault::BackslashInKeyName, ScriptExpectation::KeyName, name,
                       DISP_E_EXCEPTION);
}

// The HRESULT of a registry call's failing code, told to the observer.
HRESULT RejectRegistryCall(CScriptParser& parser, ScriptFault fault, LPCWSTR name,
                           LONG code) noexcept {
  return parser.Reject(fault, ScriptExpectation::Unknown, name, HresultFromWin32(code));
}

// ForceRemove and Delete in register mode: deletes parent\name with all its
// descendants unless the name is protected. The deletion's result, a missing
// key included, is ignored.
HRESULT RemoveKeyTree(CScriptParser& parser, HKEY parent, LPCWSTR name) noexcept {
  RETURN_IF_FAILED(RejectKeyPath(parser, name));
  // An empty name stands for the parent itself, which is not the entry's to delete.
  if (name[0] != L'\0' && !IsProtectedKeyName(name)) {
    CBorrowedRegistryKey parentKey(parent);
    parentKey->DeleteTree(name);
  }
  return S_OK;
}

// Unregister mode: deletes the value name of parent; a missing value is no error.
HRESULT DeleteNamedValue(CScriptParser& parser, HKEY parent, LPCWSTR name) noexcept {
  CRegistryKey key;
  LONG code = key.Open(parent, nullptr, KEY_WRITE);
  if (code != ERROR_SUCCESS) {
    return RejectRegistryCall(parser, ScriptFault::DeleteValue, name, code);
  }
  code = key.DeleteValue(name);
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) {
    return RejectRegistryCall(parser, ScriptFault::DeleteValue, name, code);
  }
  key.Close();
  return S_OK;
}

// Reads text as hexadecimal digit pairs, high digit first; a character that is
// no digit counts as 0. E_FAIL for an odd count or an unallocatable buffer.
HRESULT WriteBytesFromText(CScriptParser& parser, CRegistryKey& key, LPCWSTR name,
                           LPCWSTR text) noexcept {
  const size_t characters = CountCharacters(text);
  if (characters % 2 != 0) {
    return parser.Reject(ScriptFault::OddBytesText, ScriptExpectation::ValueText, text, E_FAIL);
  }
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
    const LONG code = key.WriteBytes(name, bytes, static_cast<DWORD>(count));
    if (code == ERROR_SUCCESS) return S_OK;
    return RejectRegistryCall(parser, ScriptFault::WriteValue, name, code);
  } catch (const CHresultException&) {
    return parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, name, E_FAIL);
  }
}

// Cuts text at every backslash-zero into the strings of a list ended by two
// NULs. Every other unit is copied as it stands.
HRESULT WriteStringListFromText(CScriptParser& parser, CRegistryKey& key, LPCWSTR name,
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
    code = key.WriteStringList(name, list);
  } catch (const CHresultException&) {
    return RejectRegistryCall(parser, ScriptFault::OutOfMemory, name, ERROR_OUTOFMEMORY);
  }
  if (code == ERROR_SUCCESS) return S_OK;
  return RejectRegistryCall(parser, ScriptFault::WriteValue, name, code);
}

// A value entry, from "Val" in token to the token after it.
HRESULT WalkValueEntry(CScriptParser& parser, TokenBuffer& token, HKEY parent, bool registering,
                       bool recovery, bool remove) noexcept {
  TokenBuffer valueName;
  RETURN_IF_FAILED(parser.ReadExpected(valueName, ScriptExpectation::ValueName));
  RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::ValueEquals));
  if (token[0] != L'=') {
    return parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::ValueEquals, token,
                         DISP_E_EXCEPTION);
  }
  if (registering) {
    // The value belongs to the key of the enclosing block.
    CBorrowedRegistryKey parentKey(parent);
    RETURN_IF_FAILED(WriteValue(parser, *parentKey, valueName, token));
    return RejectBlock(parser, token);
  }
  if (!recovery && remove) RETURN_IF_FAILED(DeleteNamedValue(parser, parent, valueName));
  RETURN_IF_FAILED(parser.SkipValueClause(token));
  if (!IsOpeningBrace(token)) return S_OK;
  // A block after a value entry names no key of its own: read it through, so
  // that unregistration stays in step with the script.
  const HRESULT skipped = SkipKeyBlock(parser, token);
  if (FAILED(skipped)) {
    if (!recovery) return skipped;
    parser.TolerateFailure();
  }
  return parser.ReadExpected(token, ScriptExpectation::Entry);
}

// The state of one open block of the walk. Register mode keeps the key of
// the level's latest key entry open in currentKey; unregister mode closes it
// after each key entry. The remaining fields belong to the key entry whose
// block is being walked one level further down.
struct WalkLevel {
  WalkLevel(HKEY parentKey, bool isRecovery) noexcept : parent(parentKey), recovery(isRecovery) {}

  HKEY parent;    // borrowed, never closed here
  bool recovery;  // below a key that could not be opened: only read
  CRegistryKey currentKey;
  LONG opened = ERROR_SUCCESS;  // unregister: result of opening the entry's key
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
  bool Push(HKEY parent, bool recovery) noexcept {
    if (m_count >= kMaxBlockLevel) return false;
    WalkLevel*& chunk = m_chunks[m_count / kChunkLevels];
    if (!chunk) {
      chunk = static_cast<WalkLevel*>(AllocateHeap(sizeof(WalkLevel) * kChunkLevels));
      if (!chunk) return false;
    }
    new (&chunk[m_count % kChunkLevels]) WalkLevel(parent, recovery);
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

HRESULT RegisterKeyEntry(CScriptParser& parser, TokenBuffer& token, WalkLevel& level,
                         bool& opensBlock) noexcept {
  // A key that can only be opened for reading stays so; writing into it later
  // fails with the platform's code.
  CRegistryKey& key = level.currentKey;
  if (key.Open(level.parent, token, kReadWrite) != ERROR_SUCCESS &&
      key.Open(level.parent, token, KEY_READ) != ERROR_SUCCESS) {
    const LONG code = key.Create(level.parent, token);
    if (code != ERROR_SUCCESS) {
      return RejectRegistryCall(parser, ScriptFault::CreateKey, token, code);
    }
  }
  level.childRecovery = false;
  RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::AfterKeyName));
  if (token[0] == L'=') RETURN_IF_FAILED(WriteValue(parser, key, nullptr, token));
  opensBlock = IsOpeningBrace(token);
  return S_OK;
}

// The last part of an unregister key entry, after its block if it had one:
// deletes the key when it exists, has no subkeys and is not marked NoRemove.
HRESULT CompleteUnregisterKeyEntry(CScriptParser& parser, WalkLevel& level) noexcept {
  if (level.opened == ERROR_FILE_NOT_FOUND) return S_OK;  // a missing key is no error
  if (level.opened != ERROR_SUCCESS) {
    return RejectRegistryCall(parser, ScriptFault::OpenKey, level.keyName, level.opened);
  }
  const bool hasChildren = HasChildren(level.currentKey.Handle());
  const LONG closed = level.currentKey.Close();
  if (closed != ERROR_SUCCESS) {
    return RejectRegistryCall(parser, ScriptFault::CloseKey, level.keyName, closed);
  }
  if (!level.remove || hasChildren) return S_OK;
  CBorrowedRegistryKey parentKey(level.parent);
  const LONG deleted = parentKey->DeleteChild(level.keyName);
  if (deleted == ERROR_SUCCESS) return S_OK;
  return RejectRegistryCall(parser, ScriptFault::DeleteKey, level.keyName, deleted);
}

HRESULT UnregisterKeyEntry(CScriptParser& parser, TokenBuffer& token, WalkLevel& level,
                           bool remove, bool& opensBlock) noexcept {
  level.opened =
      level.recovery ? ERROR_FILE_NOT_FOUND : level.currentKey.Open(level.parent, token, KEY_READ);
  // Below a key that could not be opened the script is only read.
  level.childRecovery = level.recovery || level.opened != ERROR_SUCCESS;
  // An empty name opens the parent itself: its block is walked, but the parent
  // is never deleted through it.
  level.remove = remove && token[0] != L'\0';
  CopyKeyName(level.keyName, token);
  RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::AfterKeyName));
  RETURN_IF_FAILED(parser.SkipValueClause(token));
  opensBlock = IsOpeningBrace(token);
  return opensBlock ? S_OK : CompleteUnregisterKeyEntry(parser, level);
}

// Finishes the key entry of level whose block has been walked with the result
// childResult; the token after the block is still to be read.
HRESULT CompleteKeyEntryAfterBlock(CScriptParser& parser, TokenBuffer& token, WalkLevel& level,
                                   bool registering, HRESULT childResult) noexcept {
  // A failure below a key that could not be opened is ignored.
  if (FAILED(childResult)) {
    if (!level.childRecovery) return childResult;
    parser.TolerateFailure();
  }
  RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::Entry));
  return registering ? S_OK : CompleteUnregisterKeyEntry(parser, level);
}

// One entry, from its first token to the token after it; or, when opensBlock
// comes back true, up to and including the opening brace of its block.
HRESULT WalkEntry(CScriptParser& parser, TokenBuffer& token, WalkLevel& level, bool registering,
                  bool& opensBlock) noexcept {
  opensBlock = false;
  bool remove = true;
  const bool isDelete = IsKeyword(token, L"Delete");
  const bool isRemoving = isDelete || IsKeyword(token, L"ForceRemove");
  if (isRemoving) RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::KeyName));
  // A NoRemove behind ForceRemove or Delete is the keyword in both modes: the
  // key removed is the one the entry names, and registering reads the entry
  // where unregistering does.
  if (IsKeyword(token, L"NoRemove")) {
    remove = false;
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::KeyName));
  }
  // Unregister mode handles the name like any key entry.
  if (isRemoving && registering) {
    // Val here starts a value entry, as unregistering reads it: it names no
    // key to remove, and Delete cannot apply to it.
    const bool isValueEntry = IsKeyword(token, L"Val");
    if (isDelete && isValueEntry) {
      return parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::KeyName, token,
                           DISP_E_EXCEPTION);
    }
    if (!isValueEntry) RETURN_IF_FAILED(RemoveKeyTree(parser, level.parent, token));
    if (isDelete) {
      RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::AfterKeyName));
      RETURN_IF_FAILED(parser.SkipValueClause(token));
      return RejectBlock(parser, token);
    }
  }
  if (IsKeyword(token, L"Val")) {
    return WalkValueEntry(parser, token, level.parent, registering, level.recovery, remove);
  }
  RETURN_IF_FAILED(RejectKeyPath(parser, token));
  if (registering) return RegisterKeyEntry(parser, token, level, opensBlock);
  return UnregisterKeyEntry(parser, token, level, remove, opensBlock);
}

// One entry read as an unregister walk in recovery reads it. opensBlock tells
// that the entry ends in a block, whose first token is still to be read.
HRESULT SkipEntry(CScriptParser& parser, TokenBuffer& token, bool& opensBlock) noexcept {
  opensBlock = false;
  if (IsKeyword(token, L"ForceRemove") || IsKeyword(token, L"Delete")) {
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::KeyName));
  }
  if (IsKeyword(token, L"NoRemove")) {
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::KeyName));
  }
  if (IsKeyword(token, L"Val")) {
    // The value name is not needed here.
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::ValueName));
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::ValueEquals));
    if (token[0] != L'=') {
      return parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::ValueEquals, token,
                           DISP_E_EXCEPTION);
    }
  } else {
    RETURN_IF_FAILED(RejectKeyPath(parser, token));
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::AfterKeyName));
  }
  RETURN_IF_FAILED(parser.SkipValueClause(token));
  opensBlock = IsOpeningBrace(token);
  return S_OK;
}

HRESULT RegisterRootBlock(CScriptParser& parser, TokenBuffer& token, HKEY root) noexcept {
  LPCWSTR blockStart = parser.Cursor();
  const HRESULT result = WalkKeyBlock(parser, token, root, true, false);
  if (SUCCEEDED(result)) return result;
  // Undo by unregistering the same block; the undo's own result is not
  // reported, to the caller or to the observer.
  CScriptObserver* observer = parser.Observer();
  parser.SetObserver(nullptr);
  parser.SetCursor(blockStart);
  WalkKeyBlock(parser, token, root, false, false);
  parser.SetObserver(observer);
  return result;
}

}  // namespace

HRESULT WalkKeyBlock(CScriptParser& parser, TokenBuffer& token, HKEY parent, bool registering,
                     bool recovery) noexcept {
  CWalkLevels levels;
  if (!levels.Push(parent, recovery)) {
    return parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, nullptr,
                         E_OUTOFMEMORY);
  }
  HRESULT result = parser.ReadExpected(token, ScriptExpectation::Entry);
  for (;;) {
    WalkLevel& level = levels.Top();
    if (SUCCEEDED(result) && token[0] != L'}') {
      bool opensBlock = false;
      result = WalkEntry(parser, token, level, registering, opensBlock);
      if (FAILED(result) || !opensBlock) continue;
      if (levels.Count() == kMaxBlockLevel) {
        // A block deeper than the registry can hold keys.
        const HRESULT deeper =
            registering ? parser.Reject(ScriptFault::TooDeep, ScriptExpectation::Unknown, token,
                                        DISP_E_EXCEPTION)
                        : SkipKeyBlock(parser, token);
        result = CompleteKeyEntryAfterBlock(parser, token, level, registering, deeper);
      } else if (!levels.Push(level.currentKey.Handle(), level.childRecovery)) {
        // The walk cannot go on in step with the script.
        return parser.Reject(ScriptFault::OutOfMemory, ScriptExpectation::Unknown, nullptr,
                             E_OUTOFMEMORY);
      } else {
        result = parser.ReadExpected(token, ScriptExpectation::Entry);
      }
      continue;
    }
    // The level is done: closed by its brace, or failed. Its key is closed.
    levels.Pop();
    if (levels.Count() == 0) return result;
    result = CompleteKeyEntryAfterBlock(parser, token, levels.Top(), registering, result);
  }
}

HRESULT SkipKeyBlock(CScriptParser& parser, TokenBuffer& token) noexcept {
  // depth counts the blocks open below the first one. A block below the first
  // is read in recovery, so its failure is ignored by the level above, which
  // reads on with the next token, as after a block that closed normally.
  size_t depth = 0;
  HRESULT result = parser.ReadExpected(token, ScriptExpectation::Entry);
  for (;;) {
    if (SUCCEEDED(result) && token[0] != L'}') {
      bool opensBlock = false;
      result = SkipEntry(parser, token, opensBlock);
      if (SUCCEEDED(result) && opensBlock) {
        ++depth;
        result = parser.ReadExpected(token, ScriptExpectation::Entry);
      }
      continue;
    }
    if (depth == 0) return result;
    --depth;
    if (FAILED(result)) parser.TolerateFailure();
    result = parser.ReadExpected(token, ScriptExpectation::Entry);
  }
}

HRESULT WriteValue(CScriptParser& parser, CRegistryKey& key, LPCWSTR name,
                   TokenBuffer& token) noexcept {
  TokenBuffer text;
  RETURN_IF_FAILED(parser.ReadExpected(text, ScriptExpectation::TypeLetter));
  const ValueKind kind = ValueKindFromLetter(text);
  if (kind == ValueKind::None) {
    return parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::TypeLetter, text,
                         DISP_E_EXCEPTION);
  }
  parser.SkipBlanks();
  RETURN_IF_FAILED(parser.ReadExpected(text, ScriptExpectation::ValueText));
  LONG code = ERROR_SUCCESS;
  switch (kind) {
    case ValueKind::String:
      code = key.WriteString(name, text);
      break;
    case ValueKind::Number: {
      ULONG number = 0;
      const HRESULT converted = VarUI4FromStr(text, 0, 0, &number);
      if (FAILED(converted)) {
        return parser.Reject(ScriptFault::BadNumber, ScriptExpectation::ValueText, text, converted);
      }
      code = key.WriteNumber(name, number);
      break;
    }
    case ValueKind::Bytes:
      RETURN_IF_FAILED(WriteBytesFromText(parser, key, name, text));
      break;
    case ValueKind::StringList:
      RETURN_IF_FAILED(WriteStringListFromText(parser, key, name, text));
      break;
    case ValueKind::None:
      break;
  }
  if (code != ERROR_SUCCESS) {
    return RejectRegistryCall(parser, ScriptFault::WriteValue, name, code);
  }
  return parser.ReadExpected(token, ScriptExpectation::AfterValue);
}

HRESULT ApplyScript(CRegObject& registrar, LPCOLESTR text, BOOL registering) noexcept {
  LPOLESTR expanded = nullptr;
  const HRESULT expansion = ExpandScript(registrar.Replacements(), text, &expanded);
  CScriptObserver* observer = registrar.ScriptObserver();
  if (observer) observer->OnScriptExpanded(text, expanded, expansion);
  RETURN_IF_FAILED(expansion);
  const CTaskMemoryText expandedOwner(expanded);
  CScriptParser parser(expanded, &registrar, observer);
  if (parser.IsAtEnd()) return S_OK;
  TokenBuffer token;
  for (;;) {
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::RootKeyName));
    const HKEY root = RootKeyFromName(token);
    if (!root) {
      return parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::RootKeyName, token,
                           DISP_E_EXCEPTION);
    }
    RETURN_IF_FAILED(parser.ReadExpected(token, ScriptExpectation::RootBlock));
    if (token[0] != L'{') {
      return parser.Reject(ScriptFault::UnexpectedToken, ScriptExpectation::RootBlock, token,
                           DISP_E_EXCEPTION);
    }
    if (registering) {
      RETURN_IF_FAILED(RegisterRootBlock(parser, token, root));
    } else {
      RETURN_IF_FAILED(WalkKeyBlock(parser, token, root, false, false));
    }
    parser.SkipBlanks();
    if (parser.IsAtEnd()) return S_OK;
  }
}
