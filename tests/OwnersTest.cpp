// The shared owners of base/: a BSTR that moves like a COM reference, and a
// critical section that is deleted once and only when it was made.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <utility>

#include "base/Bstr.h"
#include "base/CriticalSection.h"
#include "base/PlatformHooks.h"

namespace {

TEST(Owners, BstrMovesItsStringAndTakesOverOnReset) {
  const BSTR text = SysAllocString(L"moved");
  ASSERT_NE(text, nullptr);
  CBstr first(text);
  CBstr second(std::move(first));
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), text);

  CBstr third;
  third = std::move(second);
  EXPECT_EQ(second.get(), nullptr);
  EXPECT_EQ(third.get(), text);

  const BSTR other = SysAllocString(L"other");
  third.reset(other);
  EXPECT_EQ(third.get(), other);
  BSTR released = third.release();
  EXPECT_EQ(third.get(), nullptr);
  SysFreeString(released);
}

struct LockCase {
  const char* name;
  BOOL platformAnswer;
  DWORD lastError;
  HRESULT expected;
};

DWORD s_lastErrorToLeave = 0;
BOOL WINAPI RefuseCriticalSection(LPCRITICAL_SECTION, DWORD, DWORD) {
  SetLastError(s_lastErrorToLeave);
  return FALSE;
}

TEST(Owners, CriticalSectionFailsOnEveryRefusalAndOnlyAMadeOneIsDeleted) {
  const LockCase cases[] = {
      {"made", TRUE, 0, S_OK},
      {"refused with an error", FALSE, ERROR_NOT_ENOUGH_MEMORY, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
      {"refused without an error", FALSE, 0, E_FAIL},
  };
  for (const LockCase& c : cases) {
    s_lastErrorToLeave = c.lastError;
    if (!c.platformAnswer) g_platformHooks.initializeCriticalSectionEx = RefuseCriticalSection;
    CCriticalSection lock;
    EXPECT_FALSE(lock.IsCreated()) << c.name;
    const HRESULT hr = lock.Create();
    g_platformHooks.initializeCriticalSectionEx = nullptr;
    EXPECT_EQ(hr, c.expected) << c.name;
    EXPECT_EQ(lock.IsCreated(), c.platformAnswer == TRUE) << c.name;
    if (c.platformAnswer) {
      CLockGuard guard(lock);
      EXPECT_TRUE(TryEnterCriticalSection(&lock.get())) << "re-entrant on its thread";
      LeaveCriticalSection(&lock.get());
    }
    lock.Delete();
    EXPECT_FALSE(lock.IsCreated()) << c.name;
    lock.Delete();  // a second delete does nothing
  }
}

}  // namespace
