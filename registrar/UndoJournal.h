#pragma once
// What a registration of one root block changed, so that a failed block can
// be taken back exactly: the keys it created go, the values it added go, the
// values it overwrote get their old type and data back, and the trees that
// ForceRemove and Delete removed come back with every key and value. Keys
// that existed before are never deleted. Paths are relative to the block's
// root key, their components joined with backslashes (key names hold none).
#include <windows.h>

#include <cstddef>

class CUndoJournal {
 public:
  CUndoJournal() noexcept = default;
  ~CUndoJournal();
  CUndoJournal(const CUndoJournal&) = delete;
  CUndoJournal& operator=(const CUndoJournal&) = delete;

  // Makes room for the first notes before anything is changed; false when
  // there is no memory for it.
  bool Reserve() noexcept;

  // Keeps the old state of value name (null: the default value) of key, found
  // at keyPath, before it is written. E_OUTOFMEMORY when the note cannot be
  // kept, the HRESULT of a failing query; the value must not be written then.
  HRESULT NoteValue(HKEY key, LPCWSTR keyPath, size_t keyPathUnits, LPCWSTR name) noexcept;

  // Prepares the note of the key parentPath\name before it is created; false
  // when the note cannot be kept, and nothing may be created then. Once the
  // creation is done, KeepPreparedKey files the note (the key is new) or
  // DropPreparedKey drops it (it existed, or was not made).
  bool PrepareKey(LPCWSTR parentPath, size_t parentPathUnits, LPCWSTR name) noexcept;
  void KeepPreparedKey() noexcept;
  void DropPreparedKey() noexcept;

  // Keeps the tree parent\name, found at parentPath\name, before the caller
  // deletes it: every key to any depth and every value with its type and
  // data, read without recursion. S_OK also when there is no such key or it
  // cannot be opened for reading (then it cannot be deleted either; a subkey
  // that cannot be opened is left out for the same reason). E_OUTOFMEMORY when
  // the tree cannot be kept, the HRESULT of a failing read; nothing may be
  // deleted then.
  HRESULT NoteRemovedTree(HKEY parent, LPCWSTR parentPath, size_t parentPathUnits,
                          LPCWSTR name) noexcept;

  // Takes back every change noted, newest first, below root, allocating
  // nothing. Failures are ignored: what cannot be restored stays as it is.
  // The journal is empty then.
  void Undo(HKEY root) noexcept;

 private:
  struct Record;
  struct TreeItem;
  struct Chunk;
  class CTreeReader;

  // Records live in a few large chunks: one heap call per many changes.
  void* Allocate(size_t bytes) noexcept;
  // Cuts the chunk's newest block, which begins at block, to bytes (0: gives it back).
  void Shrink(void* block, size_t bytes) noexcept;
  Record* NewRecord(LPCWSTR path, size_t pathUnits, LPCWSTR name, size_t dataBytes) noexcept;
  void FreeChunks() noexcept;
  TreeItem* NewTreeItem(bool isKey, DWORD nameCapacity, DWORD dataBytes) noexcept;
  HRESULT NoteTreeKey(TreeItem**& tail, LPCWSTR name, size_t depth) noexcept;
  HRESULT NoteTreeValues(TreeItem**& tail, HKEY key) noexcept;
  static void RestoreTree(HKEY root, Record& record) noexcept;

  Chunk* m_chunk = nullptr;  // the newest; each links to the one before
  Record* m_newest = nullptr;
  Record* m_prepared = nullptr;
};
