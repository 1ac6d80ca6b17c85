#include "registrar/UndoJournal.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "base/PlatformHooks.h"
#include "registrar/RegistryKey.h"

// One change, in a single heap block: the header, then the path and the name
// (each with its NUL), then the old value's data.
struct CUndoJournal::Record {
  Record* older;
  bool isKey;     // a key made below path, named name; else a value of the key at path
  bool hadValue;  // a value: it existed before, with oldType and the data behind
  DWORD oldType;
  DWORD dataBytes;
  size_t pathUnits;

  wchar_t* Path() noexcept { return reinterpret_cast<wchar_t*>(this + 1); }
  wchar_t* Name() noexcept { return Path() + pathUnits + 1; }
  BYTE* Data() noexcept { return reinterpret_cast<BYTE*>(Name() + std::wcslen(Name()) + 1); }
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
}  // namespace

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
  bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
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

CUndoJournal::Record* CUndoJournal::NewRecord(LPCWSTR path, size_t pathUnits, LPCWSTR name,
                                              size_t dataBytes) noexcept {
  const size_t nameUnits = name ? std::wcslen(name) : 0;
  const size_t bytes =
      sizeof(Record) + (pathUnits + 1 + nameUnits + 1) * sizeof(wchar_t) + dataBytes;
  auto* record = static_cast<Record*>(Allocate(bytes));
  if (!record) return nullptr;
  record->older = nullptr;
  record->isKey = false;
  record->hadValue = false;
  record->oldType = REG_NONE;
  record->dataBytes = 0;
  record->pathUnits = pathUnits;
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
    const size_t start = m_chunk ? m_chunk->used : 0;
    Record* record = NewRecord(keyPath, keyPathUnits, name, exists ? bytes : 0);
    if (!record) return E_OUTOFMEMORY;
    if (exists) {
      DWORD read = bytes;
      code = RegQueryValueExW(key, name, nullptr, &type, record->Data(), &read);
      if (code != ERROR_SUCCESS) {
        // The record is the chunk's last; give its room back.
        m_chunk->used = reinterpret_cast<BYTE*>(record) == m_chunk->Data() ? 0 : start;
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
  m_preparedStart = m_chunk ? m_chunk->used : 0;
  m_prepared = NewRecord(parentPath, parentPathUnits, name, 0);
  if (!m_prepared) return false;
  if (reinterpret_cast<BYTE*>(m_prepared) == m_chunk->Data()) m_preparedStart = 0;
  m_prepared->isKey = true;
  return true;
}

void CUndoJournal::KeepPreparedKey() noexcept {
  if (!m_prepared) return;
  m_prepared->older = m_newest;
  m_newest = m_prepared;
  m_prepared = nullptr;
}

void CUndoJournal::DropPreparedKey() noexcept {
  if (!m_prepared) return;
  m_chunk->used = m_preparedStart;  // the prepared record is the chunk's last
  m_prepared = nullptr;
}

void CUndoJournal::Undo(HKEY root) noexcept {
  DropPreparedKey();
  while (m_newest) {
    Record* record = m_newest;
    m_newest = record->older;
    CRegistryKey key;
    if (record->isKey) {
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
