// The stack measure that the deep-tree cases rely on (support/StackUse.h): a
// recursion grows with its depth, even one whose frames hold nothing but a
// pointer to a buffer on the heap, and a loop does not.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "support/StackUse.h"

namespace {

struct Walk {
  size_t levels;
  size_t sum = 0;
};

// One frame a level, its buffer on the heap, as a careful recursion keeps it;
// the work after the call keeps the compiler from making a loop of it.
__attribute__((noinline)) size_t SumRecursively(size_t levels) {
  const std::unique_ptr<char[]> buffer(new char[512]);
  buffer[0] = static_cast<char>(levels);
  const size_t below = levels ? SumRecursively(levels - 1) : 0;
  return below + static_cast<unsigned char>(buffer[0]);
}

__attribute__((noinline)) size_t SumInALoop(size_t levels) {
  size_t sum = 0;
  for (size_t level = 0; level <= levels; ++level) {
    const std::unique_ptr<char[]> buffer(new char[512]);
    buffer[0] = static_cast<char>(level);
    sum += static_cast<unsigned char>(buffer[0]);
  }
  return sum;
}

void WalkRecursively(void* context) {
  auto& walk = *static_cast<Walk*>(context);
  walk.sum = SumRecursively(walk.levels);
}

void WalkInALoop(void* context) {
  auto& walk = *static_cast<Walk*>(context);
  walk.sum = SumInALoop(walk.levels);
}

// The bytes of stack a walk of levels used, with its result checked.
SIZE_T MeasureWalk(void (*walkFunction)(void*), size_t levels) {
  Walk walk{levels};
  const SIZE_T bytesUsed = MeasureStackUse(walkFunction, &walk);
  size_t expected = 0;
  for (size_t level = 0; level <= levels; ++level) expected += level & 0xFF;
  EXPECT_EQ(walk.sum, expected) << levels << " levels";
  return bytesUsed;
}

TEST(StackUse, SeesARecursionOfHeapBufferFramesGrowAndALoopNot) {
  const SIZE_T recursionShallow = MeasureWalk(WalkRecursively, 50);
  const SIZE_T recursionDeep = MeasureWalk(WalkRecursively, 505);
  const SIZE_T loopShallow = MeasureWalk(WalkInALoop, 50);
  const SIZE_T loopDeep = MeasureWalk(WalkInALoop, 505);
  ASSERT_NE(recursionShallow, 0u);
  ASSERT_NE(loopShallow, 0u);
  // Each of the 455 levels more holds at least a return address (16 bytes aligned).
  EXPECT_GE(recursionDeep, recursionShallow + 455 * 16)
      << recursionShallow << " bytes at 50 levels, " << recursionDeep << " at 505";
  EXPECT_GT(recursionDeep, recursionShallow + kStackUseSlackBytes);
  EXPECT_LE(loopDeep, loopShallow + kStackUseSlackBytes)
      << loopShallow << " bytes at 50 levels, " << loopDeep << " at 505";
}

}  // namespace
