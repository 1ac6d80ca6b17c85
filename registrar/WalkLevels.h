#pragma once
// The open blocks of one walk of a script, one level each.
#include <windows.h>

#include <cstddef>

#include "registrar/GrowableArray.h"
#include "registrar/RegistryKey.h"

// The deepest block nesting the walk follows, level 1 being a root block: the
// registry holds no deeper keys. Registering a deeper block fails with
// DISP_E_EXCEPTION, and so does ApplyScript's unregistering, which checks the
// script first; a walk that only unregisters reads it through and changes
// nothing.
constexpr int kMaxBlockLevel = 512;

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

  HKEY parent;             // borrowed, never closed here
  bool recovery;           // below a key that could not be opened: only read
  bool isTolerant;         // a fault of the grammar is passed over where it stands
  bool isParentNew;        // register: parent was made by this block
  size_t parentPathUnits;  // the start of the walk's path that is parent's path
  LPCWSTR openedAt;        // the parser's cursor behind the block's opening brace
  CRegistryKey currentKey;
  size_t currentPathUnits = 0;  // the start of the walk's path that is currentKey's path
  bool isCurrentNew = false;    // register: currentKey was made by this block
  LONG opened = ERROR_SUCCESS;  // unregister: result of opening the entry's key
  LPCWSTR entryAt = nullptr;    // unregister: the parser's cursor behind the entry's key name
  bool remove = true;
  bool childRecovery = false;
  KeyNameCopy keyName;  // unregister: the name to delete once the block is done
};

// A level holds a key object and plain fields, no pointer into itself, and
// no one keeps its address past the next Push: it moves as its bytes.
template <>
struct IsTriviallyRelocatable<WalkLevel> : std::true_type {};

// The open levels of one walk, on the heap, so that the depth of a script
// costs no machine stack. Levels may move when the array grows: a reference
// to one lasts until the next Push.
class CWalkLevels {
 public:
  int Count() const noexcept { return static_cast<int>(m_levels.Count()); }
  WalkLevel& Top() noexcept { return m_levels.Back(); }

  // False when the level cannot be stored: no memory, or kMaxBlockLevel
  // levels are open already.
  bool Push(HKEY parent, bool recovery, bool isParentNew, size_t parentPathUnits,
            LPCWSTR openedAt) noexcept {
    if (Count() >= kMaxBlockLevel) return false;
    // The first block has room for the levels of most scripts.
    if (!m_levels.Reserve(m_levels.Count() < kFirstLevels ? kFirstLevels : m_levels.Count() + 1)) {
      return false;
    }
    return m_levels.Add(parent, recovery, isParentNew, parentPathUnits, openedAt);
  }

  // Drops the top level, closing its current key.
  void Pop() noexcept { m_levels.Truncate(m_levels.Count() - 1); }

 private:
  static constexpr size_t kFirstLevels = 16;

  CGrowableArray<WalkLevel> m_levels;
};
