// Handles, pointers and MemError.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "platform/memory/MacMemory.h"

// Under AddressSanitizer, an allocation too large to be had answers NULL,
// as malloc does, instead of stopping the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// Growing keeps the old bytes at the front of the block; shrinking to two then reports size 2.
TEST(Handles, GrowKeepingContentsAndReportSize) {
  Handle h = NewHandle(4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MemError(), noErr);
  std::memcpy(*h, "abcd", 4);
  SetHandleSize(h, 1000);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 1000);
  EXPECT_EQ(std::memcmp(*h, "abcd", 4), 0);
  SetHandleSize(h, 2);
  EXPECT_EQ(GetHandleSize(h), 2);
  DisposeHandle(h);
}

TEST(Handles, ClearAndZeroSize) {
  Handle h = NewHandleClear(16);
  ASSERT_NE(h, nullptr);
  // NewHandleClear zero-fills its block.
  for (int i = 0; i < 16; ++i) EXPECT_EQ((*h)[i], 0);
  DisposeHandle(h);
  Handle empty = NewHandle(0);
  ASSERT_NE(empty, nullptr);
  // Allocate always makes a block one byte larger than asked for, so even a zero-size handle has a
  // non-null block.
  EXPECT_NE(*empty, nullptr);
  EXPECT_EQ(GetHandleSize(empty), 0);
  DisposeHandle(empty);
}

TEST(Handles, StateByteKeepsTheLockBit) {
  Handle h = NewHandle(8);
  EXPECT_EQ(HGetState(h) & kHandleLockedMask, 0);
  HLock(h);
  SInt8 locked = HGetState(h);
  EXPECT_NE(locked & kHandleLockedMask, 0);
  HUnlock(h);
  EXPECT_EQ(HGetState(h) & kHandleLockedMask, 0);
  // Restoring the saved state byte brings back the lock bit that HUnlock cleared.
  HSetState(h, locked);
  EXPECT_NE(HGetState(h) & kHandleLockedMask, 0);
  // A locked block cannot move, so it cannot grow.
  SetHandleSize(h, 4096);
  EXPECT_EQ(MemError(), memLockedErr);
  // A refused growth leaves the handle at its old size.
  EXPECT_EQ(GetHandleSize(h), 8);
  DisposeHandle(h);
}

TEST(Pointers, ZeroByteRequestStillGivesABlock) {
  Ptr p = NewPtr(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MemError(), noErr);
  // A zero-byte pointer still has its size header, so GetPtrSize reads 0.
  EXPECT_EQ(GetPtrSize(p), 0);
  DisposePtr(p);
  Ptr q = NewPtrClear(33);
  EXPECT_EQ(GetPtrSize(q), 33);
  DisposePtr(q);
}

TEST(MemErrorReporting, FailedAllocationsAreReported) {
  // After (1, 1), the first allocation (NewPtr) succeeds, the second (NewHandle) fails, and the
  // third succeeds because the one failure is used up.
  MacMemoryFailAllocations(1, 1);
  Ptr ok = NewPtr(10);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(NewHandle(10), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  Handle h = NewHandle(10);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(MemError(), noErr);
  // Growing counts as an allocation, so after (0, 1) this SetHandleSize fails and the size stays
  // 10.
  MacMemoryFailAllocations(0, 1);
  SetHandleSize(h, 100);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(h), 10);
  DisposeHandle(h);
  DisposePtr(ok);
  // A negative size gives paramErr, not memFullErr.
  EXPECT_EQ(NewPtr(-1), nullptr);
  EXPECT_EQ(MemError(), paramErr);
  GetHandleSize(nullptr);
  EXPECT_EQ(MemError(), nilHandleErr);
}

// The largest sizes cannot be had: memFullErr, nothing made, and a handle
// that was to grow keeps its bytes.
TEST(MemErrorReporting, TheLargestSizesAreMemFullErr) {
  // A failed allocation must not change the live-handle count, which is checked against this
  // baseline at the end.
  const long live = MacMemoryLiveHandles();
  const struct {
    const char* what;
    Size size;
  } rows[] = {{"largest Size", LONG_MAX}, {"one less", LONG_MAX - 1}, {"half", LONG_MAX / 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(NewHandle(row.size), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(NewHandleClear(row.size), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(NewPtr(row.size), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    Handle h = NewHandle(3);
    ASSERT_NE(h, nullptr);
    std::memcpy(*h, "abc", 3);
    // realloc fails and leaves the old block, so the three bytes and the size stay as they were.
    SetHandleSize(h, row.size);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 3);
    EXPECT_EQ(std::memcmp(*h, "abc", 3), 0);
    DisposeHandle(h);
  }
  EXPECT_EQ(MacMemoryLiveHandles(), live);
}

TEST(PtrToHandCopies, Bytes) {
  Handle h = nullptr;
  // The three bytes are copied into a new handle of exactly that size.
  ASSERT_EQ(PtrToHand("xyz", &h, 3), noErr);
  EXPECT_EQ(GetHandleSize(h), 3);
  EXPECT_EQ(std::memcmp(*h, "xyz", 3), 0);
  DisposeHandle(h);
}
