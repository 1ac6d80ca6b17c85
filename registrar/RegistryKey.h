#pragma once
// The registry key layer of the script engine: one owning key wrapper and the
// subkey test (base/ResultMacros.h turns its Win32 codes into HRESULTs). The
// layer adds no policy: every operation returns the Win32 code of the registry
// call it makes and the caller decides what a failure means.
#include <windows.h>

#include <utility>

#include "base/ResultMacros.h"
#include "registrar/GrowableArray.h"

class CKeyPath;

// Room for any key name and its NUL: Windows holds names of up to 255 units,
// Wine of 256. A name that did not fit would stop a walk of subkeys short of it.
constexpr DWORD kEnumNameUnits = 512;

// True when the key can be queried and has at least one subkey.
bool HasChildren(HKEY key) noexcept;

// Owns one open registry key (or nothing). Also used around a handle it does
// not own, through CBorrowedRegistryKey. Every operation returns a Win32 code.
class CRegistryKey {
 public:
  CRegistryKey() noexcept = default;
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;
  // Moving hands the key and its view bits over; the source then holds
  // nothing. Assigning closes the key held before. Not for a borrowed key.
  CRegistryKey(CRegistryKey&& other) noexcept
      : m_handle(std::exchange(other.m_handle, nullptr)),
        m_viewBits(std::exchange(other.m_viewBits, 0)) {}
  CRegistryKey& operator=(CRegistryKey&& other) noexcept {
    if (this != &other) {
      Close();
      m_handle = std::exchange(other.m_handle, nullptr);
      m_viewBits = std::exchange(other.m_viewBits, 0);
    }
    return *this;
  }

  // Opens parent\name (a null name: a second handle to parent itself). On
  // success the handle held before is closed (its close result is not the
  // open's) and the view bits become access & 0x300. On failure nothing changes.
  LONG Open(HKEY parent, LPCWSTR name, REGSAM access) noexcept;
  // Opens or creates parent\name for reading and writing. On success the
  // handle held before is closed (a failing close is returned, the new handle
  // kept all the same) and the view bits become 0; isNew, when given, tells
  // whether the key was made by this call. On failure nothing changes.
  LONG Create(HKEY parent, LPCWSTR name, bool* isNew = nullptr) noexcept;
  // Closes the held handle, if any; ERROR_SUCCESS when nothing is held.
  LONG Close() noexcept;
  // Hands the held handle (or null) to the caller, who closes it; the object
  // then holds nothing and its view bits are 0.
  HKEY Release() noexcept {
    m_viewBits = 0;
    return std::exchange(m_handle, nullptr);
  }

  // Value writers; a null name is the key's default value.
  LONG WriteString(LPCWSTR name, LPCWSTR text) noexcept;
  LONG WriteNumber(LPCWSTR name, DWORD number) noexcept;
  LONG WriteBytes(LPCWSTR name, const BYTE* bytes, DWORD count) noexcept;
  // Stores the NUL-terminated strings of list up to and including the first
  // empty one; whatever follows that empty string is not stored.
  LONG WriteStringList(LPCWSTR name, LPCWSTR list) noexcept;
  // ERROR_FILE_NOT_FOUND when there is no such value.
  LONG DeleteValue(LPCWSTR name) noexcept;

  // Deletes the child key name, which must have no subkeys, in the view of
  // the last Open. Uses RegDeleteKeyExW where the platform has it.
  LONG DeleteChild(LPCWSTR name) noexcept;
  // Deletes the child key name with all its descendants, children first,
  // without recursion, so any depth the registry holds costs no machine stack.
  // Where the path cannot grow for lack of memory, the rest is deleted
  // holding no memory, more slowly. A failure of the registry stops at once;
  // what was deleted stays deleted, and failedKey, when given, gets the path
  // below this key (name first) of the key that could not be opened or
  // deleted; where the rest went the slow way, of the subkey below which it
  // failed. The path is cut short where it finds no memory.
  LONG DeleteTree(LPCWSTR name, CKeyPath* failedKey = nullptr) noexcept;

  HKEY Handle() const noexcept { return m_handle; }
  DWORD ViewBits() const noexcept { return m_viewBits; }

 private:
  friend class CBorrowedRegistryKey;

  HKEY m_handle = nullptr;
  DWORD m_viewBits = 0;  // KEY_WOW64_64KEY | KEY_WOW64_32KEY of the last Open
};

// A key object is its handle and its view bits, and no one keeps its address:
// it moves as its bytes.
template <>
struct IsTriviallyRelocatable<CRegistryKey> : std::true_type {};

// A key object set to a handle it does not own (a parent key or a predefined
// root). Dropping it leaves the handle open.
class CBorrowedRegistryKey {
 public:
  explicit CBorrowedRegistryKey(HKEY handle) noexcept { m_key.m_handle = handle; }
  ~CBorrowedRegistryKey() { m_key.Release(); }
  CBorrowedRegistryKey(const CBorrowedRegistryKey&) = delete;
  CBorrowedRegistryKey& operator=(const CBorrowedRegistryKey&) = delete;

  CRegistryKey& operator*() noexcept { return m_key; }
  CRegistryKey* operator->() noexcept { return &m_key; }

 private:
  CRegistryKey m_key;
};

// One level of a walk down a key tree: the open key and a number the walk
// keeps with it (the index of its next subkey, or where its name starts).
struct KeyTreeLevel {
  KeyTreeLevel(CRegistryKey&& openedKey, size_t levelNumber) noexcept
      : key(std::move(openedKey)), number(levelNumber) {}
  CRegistryKey key;
  size_t number;
};

template <>
struct IsTriviallyRelocatable<KeyTreeLevel> : std::true_type {};  // a key object and a number

// The levels of one walk down a key tree, from its top; shallow trees fit in
// the object.
using CKeyTreeLevels = CGrowableArray<KeyTreeLevel, 8>;
