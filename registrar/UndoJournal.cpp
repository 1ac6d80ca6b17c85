#include "registrar/UndoJournal.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include "base/ResultMacros.h"
#include "base/TestSeams.h"
#include "registrar/GrowableArray.h"
#include "registrar/RegistryKey.h"

namespace {
enum class RecordKind : unsigned char { Value, CreatedKey, RemovedTree };
}  // namespace

// One change, in a single heap block: the header, then the path and the name
// (each with its NUL), then the old value's data.
struct CUndoJournal::Record {
  Record* older;
  RecordKind kind;  // CreatedKey, RemovedTree: a key below path named name; else a value of path
  bool hadValue;    // a value: it existed before, with oldType and the data behind
  DWORD oldType;
  DWORD dataBytes;
  size_t pathUnits;
  TreeItem* items;         // a removed tree: its keys and values, every key before its subkeys
  CRegistryKey* openKeys;  // a removed tree: one key owner per level of it, for the restore

  wchar_t* Path() noexcept { return reinterpret_cast<wchar_t*>(this + 1); }
  wchar_t* Name() noexcept { return Path() + pathUnits + 1; }
  BYTE* Data() noexcept { return reinterpret_cast<BYTE*>(Name() + std::wcslen(Name()) + 1); }
};

// A key or a value of a removed tree, in a block of its own: the header, the
// name (nameCapacity units, NUL included), then a value's data.
struct CUndoJournal::TreeItem {
  TreeItem* next;
  bool isKey;   // else a value of the latest key before it
  DWORD depth;  // a key: 0 for the removed key, 1 for its subkeys, ...
  DWORD type;
  DWORD dataBytes;
  DWORD nameCapacity;

  wchar_t* Name() noexcept { return reinterpret_cast<wchar_t*>(this + 1); }
  BYTE* Data() noexcept { return reinterpret_cast<BYTE*>(Name() + nameCapacity); }
};

struct CUndoJournal::Chunk {
  Chunk* previous;
  size_t used;
  size_t capacity;

  BYTE* Data() noexcept { return reinterpret_cast<BYTE*>(this + 1); }
};

namespace {
constexpr size_t kChunkBytes = 16 * 1024;
constexpr size_t kAlignment = alignof(std::max_align_t);

size_t Aligned(size_t bytes) noexcept { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

// The name parent's subkey name has in the registry, whose letters the
// script may write in another case: a removed tree comes back under its own
// name. False when no subkey matches (it went in between).
bool FindStoredName(HKEY parent, LPCWSTR name, wchar_t (&stored)[kEnumNameUnits]) noexcept {
  for (DWORD index = 0;; ++index) {
    DWORD units = kEnumNameUnits;
    if (RegEnumKeyExW(parent, index, stored, &units, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    if (CompareStringOrdinal(stored, static_cast<int>(units), name, -1, TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
}
}  // namespace

// The open keys of a removed tree being read, from its top down to the key
// being read, each with the index of its next subkey; on the heap, so that
// the depth of the tree costs no machine stack.
class CUndoJournal::CTreeReader {
 public:
  size_t Depth() const noexcept { return m_levels.Count(); }
  // The top key; its number is the index of its next subkey.
  KeyTreeLevel& Top() noexcept { return m_levels.Back(); }

  // Takes key over as the new top; false (key closed) when there is no room.
  bool Push(CRegistryKey&& key) noexcept {
    if (m_levels.Add(std::move(key), 0)) return true;
    key.Close();
    return false;
  }
  void Pop() noexcept { m_levels.Truncate(m_levels.Count() - 1); }

 private:
  CKeyTreeLevels m_levels;
};

CUndoJournal::~CUndoJournal() { FreeChunks(); }

void CUndoJournal::FreeChunks() noexcept {
  while (m_chunk) {
    Chunk* previous = m_chunk->previous;
    FreeHeap(m_chunk);
    m_chunk = previous;
  }
  m_newest = nullptr;
  m_prepared = nullptr;
}

bool CUndoJournal::Reserve() noexcept {
  return m_chunk || Allocate(0);  // with no chunk yet, this makes the first
}

void* CUndoJournal::Allocate(size_t bytes) noexcept {
  bytes = Aligned(bytes);
  if (!m_chunk || m_chunk->capacity - m_chunk->used < bytes) {
    const size_t capacity = bytes > kChunkBytes ? bytes : kChunkBytes;
    auto* chunk = static_cast<Chunk*>(AllocateHeap(sizeof(Chunk) + capacity));
    if (!chunk) return nullptr;
    chunk->previous = m_chunk;
    chunk->used = 0;
    chunk->capacity = capacity;
    m_chunk = chunk;
  }
  void* block = m_chunk->Data() + m_chunk->used;
  m_chunk->used += bytes;
  return block;
}

void CUndoJournal::Shrink(void* block, size_t bytes) noexcept {
  m_chunk->used = static_cast<size_t>(static_cast<BYTE*>(block) - m_chunk->Data()) + Aligned(bytes);
}

CUndoJournal::Record* CUndoJournal::NewRecord(LPCWSTR path, size_t pathUnits, LPCWSTR name,
                                              size_t dataBytes) noexcept {
  const size_t nameUnits = name ? std::wcslen(name) : 0;
  const size_t bytes =
      sizeof(Record) + (pathUnits + 1 + nameUnits + 1) * sizeof(wchar_t) + dataBytes;
  auto* record = static_cast<Record*>(Allocate(bytes));
  if (!record) return nullptr;
  *record = Record{nullptr, RecordKind::Value, false, REG_NONE, 0, pathUnits, nullptr, nullptr};
  std::wmemcpy(record->Path(), path, pathUnits);
  record->Path()[pathUnits] = L'\0';
  std::wmemcpy(record->Name(), name ? name : L"", nameUnits + 1);
  return record;
}

HRESULT CUndoJournal::NoteValue(HKEY key, LPCWSTR keyPath, size_t keyPathUnits,
                                LPCWSTR name) noexcept {
  for (;;) {
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    LONG code = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
    const bool exists = code == ERROR_SUCCESS;
    if (!exists && code != ERROR_FILE_NOT_FOUND) return HresultFromWin32(code);
    Record* record = NewRecord(keyPath, keyPathUnits, name, exists ? bytes : 0);
    if (!record) return E_OUTOFMEMORY;
    if (exists) {
      DWORD read = bytes;
      code = RegQueryValueExW(key, name, nullptr, &type, record->Data(), &read);
      if (code != ERROR_SUCCESS) {
        Shrink(record, 0);
        if (code == ERROR_MORE_DATA) continue;  // the value grew meanwhile
        return HresultFromWin32(code);
      }
      record->hadValue = true;
      record->oldType = type;
      record->dataBytes = read;
    }
    record->older = m_newest;
    m_newest = record;
    return S_OK;
  }
}

bool CUndoJournal::PrepareKey(LPCWSTR parentPath, size_t parentPathUnits, LPCWSTR name) noexcept {
  DropPreparedKey();
  m_prepared = NewRecord(parentPath, parentPathUnits, name, 0);
  if (!m_prepared) return false;
  m_prepared->kind = RecordKind::CreatedKey;
  return true;
}

CUndoJournal::TreeItem* CUndoJournal::NewTreeItem(bool isKey, DWORD nameCapacity,
                                                  DWORD dataBytes) noexcept {
  auto* item = static_cast<TreeItem*>(
      Allocate(sizeof(TreeItem) + size_t{nameCapacity} * sizeof(wchar_t) + dataBytes));
  if (!item) return nullptr;
  *item = TreeItem{nullptr, isKey, 0, REG_NONE, dataBytes, nameCapacity};
  return item;
}

HRESULT CUndoJournal::NoteTreeKey(TreeItem**& tail, LPCWSTR name, size_t depth) noexcept {
  const size_t units = std::wcslen(name) + 1;
  TreeItem* item = NewTreeItem(true, static_cast<DWORD>(units), 0);
  if (!item) return E_OUTOFMEMORY;
  item->depth = static_cast<DWORD>(depth);
  std::wmemcpy(item->Name(), name, units);
  *tail = item;
  tail = &item->next;
  return S_OK;
}

HRESULT CUndoJournal::NoteTreeValues(TreeItem**& tail, HKEY key) noexcept {
  DWORD nameCapacity = 0;
  DWORD dataCapacity = 0;
  LONG code = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &nameCapacity, &dataCapacity, nullptr, nullptr);
  if (code != ERROR_SUCCESS) return HresultFromWin32(code);
  ++nameCapacity;  // the NUL
  for (DWORD index = 0;;) {
    TreeItem* item = NewTreeItem(false, nameCapacity, dataCapacity);
    if (!item) return E_OUTOFMEMORY;
    DWORD nameUnits = nameCapacity;
    DWORD dataBytes = dataCapacity;
    code = RegEnumValueW(key, index, item->Name(), &nameUnits, nullptr, &item->type, item->Data(),
                         &dataBytes);
    if (code != ERROR_SUCCESS) {
      Shrink(item, 0);
      if (code == ERROR_NO_MORE_ITEMS) return S_OK;
      if (code != ERROR_MORE_DATA) return HresultFromWin32(code);
      // The value grew meanwhile: read it again with more room.
      nameCapacity *= 2;
      dataCapacity = dataCapacity > dataBytes ? dataCapacity * 2 : dataBytes;
      continue;
    }
    item->dataBytes = dataBytes;
    Shrink(item, sizeof(TreeItem) + size_t{nameCapacity} * sizeof(wchar_t) + dataBytes);
    *tail = item;
    tail = &item->next;
    ++index;
  }
}

HRESULT CUndoJournal::NoteRemovedTree(HKEY parent, LPCWSTR parentPath, size_t parentPathUnits,
                                      LPCWSTR name) noexcept {
  CRegistryKey top;
  if (top.Open(parent, name, KEY_READ) != ERROR_SUCCESS) return S_OK;
  CTreeReader reader;
  if (!reader.Push(std::move(top))) return E_OUTOFMEMORY;
  wchar_t stored[kEnumNameUnits];
  if (FindStoredName(parent, name, stored)) name = stored;
  // The record is filed only once the whole tree is kept.
  Record* record = NewRecord(parentPath, parentPathUnits, name, 0);
  if (!record) return E_OUTOFMEMORY;
  record->kind = RecordKind::RemovedTree;
  TreeItem** tail = &record->items;
  size_t deepest = 0;
  wchar_t subkey[kEnumNameUnits];
  LPCWSTR pushed = name;  // the name of the key just pushed, still to be kept
  for (;;) {
    if (pushed) {
      const size_t depth = reader.Depth() - 1;
      if (depth > deepest) deepest = depth;
      RETURN_IF_FAILED(NoteTreeKey(tail, pushed, depth));
      RETURN_IF_FAILED(NoteTreeValues(tail, reader.Top().key.Handle()));
      pushed = nullptr;
    }
    if (reader.Depth() == 0) break;
    KeyTreeLevel& level = reader.Top();
    DWORD units = kEnumNameUnits;
    const LONG code = RegEnumKeyExW(level.key.Handle(), static_cast<DWORD>(level.number), subkey,
                                    &units, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_NO_MORE_ITEMS) {
      reader.Pop();
      continue;
    }
    if (code != ERROR_SUCCESS) return HresultFromWin32(code);
    ++level.number;
    CRegistryKey child;
    // A key that cannot be read cannot be deleted either: it stays where it is.
    if (child.Open(level.key.Handle(), subkey, KEY_READ) != ERROR_SUCCESS) continue;
    if (!reader.Push(std::move(child))) return E_OUTOFMEMORY;
    pushed = subkey;
  }
  // The restore needs no memory of its own: the owners of its open keys, one
  // per level, have their room here. They hold no key outside RestoreTree, so
  // the chunks go without running their destructors.
  void* room = Allocate((deepest + 1) * sizeof(CRegistryKey));
  if (!room) return E_OUTOFMEMORY;
  record->openKeys = static_cast<CRegistryKey*>(room);
  for (size_t index = 0; index <= deepest; ++index) new (&record->openKeys[index]) CRegistryKey();
  record->older = m_newest;
  m_newest = record;
  return S_OK;
}

void CUndoJournal::RestoreTree(HKEY root, Record& record) noexcept {
  CRegistryKey parent;
  if (parent.Open(root, record.Path(), KEY_CREATE_SUB_KEY) != ERROR_SUCCESS) return;
  CRegistryKey* const open = record.openKeys;
  size_t depth = 0;
  for (TreeItem* item = record.items; item; item = item->next) {
    if (!item->isKey) {
      if (depth > 0 && open[depth - 1].Handle()) {
        RegSetValueExW(open[depth - 1].Handle(), item->Name(), 0, item->type, item->Data(),
                       item->dataBytes);
      }
      continue;
    }
    while (depth > item->depth) open[--depth].Close();
    const HKEY above = depth == 0 ? parent.Handle() : open[depth - 1].Handle();
    // A key that cannot come back keeps its subkeys and values out too.
    if (above) open[depth].Create(above, item->Name());
    ++depth;
  }
  while (depth > 0) open[--depth].Close();
}

void CUndoJournal::KeepPreparedKey() noexcept {
  if (!m_prepared) return;
  m_prepared->older = m_newest;
  m_newest = m_prepared;
  m_prepared = nullptr;
}

void CUndoJournal::DropPreparedKey() noexcept {
  if (!m_prepared) return;
  Shrink(m_prepared, 0);  // the prepared record is the chunk's last
  m_prepared = nullptr;
}

void CUndoJournal::Undo(HKEY root) noexcept {
  DropPreparedKey();
  while (m_newest) {
    Record* record = m_newest;
    m_newest = record->older;
    CRegistryKey key;
    if (record->kind == RecordKind::RemovedTree) {
      RestoreTree(root, *record);
    } else if (record->kind == RecordKind::CreatedKey) {
      // Everything below a key the block made is the block's too.
      if (key.Open(root, record->Path(), KEY_READ | KEY_WRITE) == ERROR_SUCCESS) {
        key.DeleteTree(record->Name());
      }
    } else if (key.Open(root, record->Path(), KEY_SET_VALUE) == ERROR_SUCCESS) {
      if (record->hadValue) {
        RegSetValueExW(key.Handle(), record->Name(), 0, record->oldType, record->Data(),
                       record->dataBytes);
      } else {
        key.DeleteValue(record->Name());
      }
    }
  }
  FreeChunks();
}
