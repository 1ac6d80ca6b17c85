// The shared owners of base/: a BSTR that moves like a COM reference, a
// critical section that is deleted once and only when it was made, and the
// handle owner that closes each handle once.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <utility>

#include "base/Bstr.h"
#include "base/CriticalSection.h"
#include "base/TestSeams.h"
#include "base/UniqueHandle.h"

namespace {

// A handle that counts its closes: each handle is the counter it bumps.
void CloseCounted(int* closes) noexcept { ++*closes; }
using CountedHandle = CUniqueHandle<int*, CloseCounted>;

// Each counter is owned twice. The first is closed by reset and by the destructor, the second by
// put and by the move assignment, so both end at 2. A double close or a missed one would change
// these numbers.
TEST(Owners, HandleOwnerClosesEachHandleOnceAndHandsItOverOnRelease) {
  int first = 0;
  int second = 0;
  {
    CountedHandle owner(&first);
    CountedHandle moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), &first);
    owner = std::move(moved);  // into an empty owner: nothing to close
    EXPECT_EQ(first, 0);
    owner.reset(&second);
    EXPECT_EQ(first, 1) << "reset closes what was held";
    *owner.put() = &first;
    EXPECT_EQ(second, 1) << "put closes what was held";
    // After release the owner is empty, so the next reset closes nothing and the first counter
    // stays at 1.
    int* released = owner.release();
    EXPECT_EQ(released, &first);
    EXPECT_FALSE(owner.isValid());
    owner.reset(&second);
    CountedHandle other(&first);
    owner = std::move(other);
    EXPECT_EQ(second, 2) << "assigning closes what was held";
  }
  EXPECT_EQ(first, 2) << "the destructor closes what is held";
  EXPECT_EQ(second, 2);
}

// CreateFileW reports failure with INVALID_HANDLE_VALUE and not with null, so that value has to
// count as empty for a file owner.
TEST(Owners, FileOwnerIsEmptyAtAnInvalidHandle) {
  CUniqueFile file;
  EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(file);
  file.reset(CreateFileW(L"NUL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file) << GetLastError();
  const HANDLE held = file.release();
  EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
  // Closing succeeds because release gave the handle up without closing it. From there on the
  // caller must do it.
  EXPECT_TRUE(CloseHandle(held));
}

// Compares pointers, not characters: a move hands over the same allocation and leaves the source
// null, so two owners cannot free one string.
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
  // The string left its owner through release, so it is freed by hand.
  SysFreeString(released);
}

// One answer of the platform, the error code it leaves behind, and the result that Create must
// turn them into.
struct LockCase {
  const char* name;
  BOOL platformAnswer;
  DWORD lastError;
  HRESULT expected;
};

DWORD s_lastErrorToLeave = 0;
// Leaves the row's error code behind. With 0 there is no code to convert, and Create must still
// fail, with E_FAIL.
BOOL WINAPI RefuseCriticalSection(LPCRITICAL_SECTION, DWORD, DWORD) {
  SetLastError(s_lastErrorToLeave);
  return FALSE;
}

TEST(Owners, CriticalSectionFailsOnEveryRefusalAndOnlyAMadeOneIsDeleted) {
  const LockCase cases[] = {
      {"made", TRUE, 0, S_OK},
      {"refused with an error", FALSE, ERROR_NOT_ENOUGH_MEMORY,
       HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
      {"refused without an error", FALSE, 0, E_FAIL},
  };
  for (const LockCase& c : cases) {
    s_lastErrorToLeave = c.lastError;
    if (!c.platformAnswer) g_testSeams.initializeCriticalSectionEx = RefuseCriticalSection;
    CCriticalSection lock;
    EXPECT_FALSE(lock.IsCreated()) << c.name;
    const HRESULT hr = lock.Create();
    g_testSeams.initializeCriticalSectionEx = nullptr;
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
