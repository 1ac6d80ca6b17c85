#pragma once
// The open blocks of one walk of a script, one level each.
#include <windows.h>

#include <cstddef>
#include <new>

#include "base/PlatformHooks.h"
#include "registrar/RegistryKey.h"
#include "registrar/ScriptWalker.h"

constexpr size_t kKeyNameCopyUnits = 260;

using KeyNameCopy = wchar_t[kKeyNameCopyUnits];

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
