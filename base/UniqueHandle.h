#pragma once
// One owner for every kind of handle that a single call closes: a loaded
// module, a kernel object, a file, a registry key, a GDI object, a BSTR
// (base/Bstr.h), a COM reference (base/ComRef.h). Move-only;
// the destructor closes what is held and ignores the close result.
#include <windows.h>

#include <utility>

// The empty value of most handle kinds; files use INVALID_HANDLE_VALUE.
template <class Handle>
constexpr Handle NullHandle() noexcept {
  return nullptr;
}
inline HANDLE InvalidFileHandle() noexcept { return INVALID_HANDLE_VALUE; }

template <class Handle, auto CloseFunction, Handle (*EmptyValue)() noexcept = NullHandle<Handle>>
class CUniqueHandle {
 public:
  CUniqueHandle() noexcept = default;
  explicit CUniqueHandle(Handle handle) noexcept : m_handle(handle) {}
  ~CUniqueHandle() { reset(); }
  CUniqueHandle(const CUniqueHandle&) = delete;
  CUniqueHandle& operator=(const CUniqueHandle&) = delete;
  CUniqueHandle(CUniqueHandle&& other) noexcept : m_handle(other.release()) {}
  CUniqueHandle& operator=(CUniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const noexcept { return m_handle; }
  bool isValid() const noexcept { return m_handle != EmptyValue(); }
  explicit operator bool() const noexcept { return isValid(); }

  // Closes what is held and takes over handle (by default nothing).
  void reset(Handle handle = EmptyValue()) noexcept {
    const Handle previous = std::exchange(m_handle, handle);
    if (previous != EmptyValue()) CloseFunction(previous);
  }
  // Closes what is held and lends the empty slot to a function that fills it.
  Handle* put() noexcept {
    reset();
    return &m_handle;
  }
  // Hands the handle to the caller, who closes it; the owner then holds nothing.
  Handle release() noexcept { return std::exchange(m_handle, EmptyValue()); }

 private:
  Handle m_handle = EmptyValue();
};

using CUniqueModule = CUniqueHandle<HMODULE, FreeLibrary>;
// Threads, processes, events, mutexes, file mappings and pipes: null when empty.
using CUniqueKernelHandle = CUniqueHandle<HANDLE, CloseHandle>;
// What CreateFileW returns: INVALID_HANDLE_VALUE when empty.
using CUniqueFile = CUniqueHandle<HANDLE, CloseHandle, InvalidFileHandle>;
using CUniqueKey = CUniqueHandle<HKEY, RegCloseKey>;
// What FindFirstFileW returns: INVALID_HANDLE_VALUE when empty.
using CUniqueFind = CUniqueHandle<HANDLE, FindClose, InvalidFileHandle>;
using CUniqueBitmap = CUniqueHandle<HBITMAP, DeleteObject>;
// A device context made with CreateCompatibleDC (one from GetDC goes back with ReleaseDC).
using CUniqueMemoryDc = CUniqueHandle<HDC, DeleteDC>;
