#pragma once
// The growing, always NUL-terminated output text of the script expansion, in
// task memory so that it can be handed to a receiver who frees it with
// CoTaskMemFree.
#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <cwchar>

#include "base/TestSeams.h"

class CScriptBuffer {
 public:
  CScriptBuffer() noexcept = default;
  ~CScriptBuffer() { FreeTaskMemory(m_text); }
  CScriptBuffer(const CScriptBuffer&) = delete;
  CScriptBuffer& operator=(const CScriptBuffer&) = delete;

  // Allocates an empty text for the expansion of a script of scriptLength
  // units: twice that length, or 1,000 units when twice is less than 100.
  // False when the block cannot be allocated.
  bool Initialize(size_t scriptLength) noexcept {
    const uint64_t doubled = static_cast<uint64_t>(scriptLength) * 2;
    const uint64_t capacity = doubled < 100 ? 1000 : doubled;
    if (scriptLength > UINT32_MAX || capacity * sizeof(wchar_t) > UINT32_MAX) return false;
    auto* text = static_cast<wchar_t*>(AllocateTaskMemory(capacity * sizeof(wchar_t)));
    if (!text) return false;
    FreeTaskMemory(m_text);
    m_text = text;
    m_text[0] = L'\0';
    m_length = 0;
    m_capacity = static_cast<int32_t>(capacity);
    return true;
  }

  // Appends count units, doubling the block while the text and its NUL would
  // not leave one unit free; a buffer without a block (new, or handed out)
  // starts one. On failure the text is unchanged.
  bool Append(const wchar_t* units, size_t count) noexcept {
    const uint64_t needed = static_cast<uint64_t>(m_length) + count + 1;
    if (needed > INT32_MAX) return false;
    if (needed >= static_cast<uint64_t>(m_capacity)) {
      int64_t capacity = m_capacity > 0 ? m_capacity : 1;
      while (static_cast<uint64_t>(capacity) <= needed) {
        if (capacity > 0x3FFFFFFF) return false;
        capacity *= 2;
      }
      if (static_cast<uint64_t>(capacity) * sizeof(wchar_t) > UINT32_MAX) return false;
      auto* grown = static_cast<wchar_t*>(
          ReallocateTaskMemory(m_text, static_cast<SIZE_T>(capacity) * sizeof(wchar_t)));
      if (!grown) return false;  // the old block stays with the buffer
      m_text = grown;
      m_capacity = static_cast<int32_t>(capacity);
    }
    std::wmemcpy(m_text + m_length, units, count);
    m_length += static_cast<int32_t>(count);
    m_text[m_length] = L'\0';
    return true;
  }

  // Hands the text out; the receiver frees it with CoTaskMemFree.
  wchar_t* Detach() noexcept {
    wchar_t* text = m_text;
    m_text = nullptr;
    m_length = 0;
    m_capacity = 0;
    return text;
  }

  int32_t Length() const noexcept { return m_length; }
  int32_t Capacity() const noexcept { return m_capacity; }
  const wchar_t* Text() const noexcept { return m_text; }

 private:
  int32_t m_length = 0;
  int32_t m_capacity = 0;
  wchar_t* m_text = nullptr;
};
