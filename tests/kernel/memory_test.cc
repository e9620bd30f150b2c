/*
 * Exercises the two counted allocation families through the live-block and misdirected-call
 * counters. Allocation takes a count and an element size. Each test records the counters before
 * acting and checks the change, because the counters keep running totals across tests. Requests
 * the allocator refuses must leave the counters as they were.
 */
#include "kernel/memory.h"

#include <gtest/gtest.h>
#include <zdicom/kernel.h>

#include <cstring>

namespace zd::kernel {
namespace {

TEST(KernelMemory, FamiliesCountTheirOwnBlocks) {
  const auto first = LiveBlocks(1), second = LiveBlocks(2);
  // 4 x 8 = 32 bytes from family 1 and 1 x 100 bytes from family 2, one live block each.
  void* a = Z_KernelMemAlloc(ZK_MEMORY_FAMILY_1, 4, 8);
  void* b = Z_KernelMemAlloc(ZK_MEMORY_FAMILY_2, 1, 100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(LiveBlocks(1), first + 1);
  EXPECT_EQ(LiveBlocks(2), second + 1);
  EXPECT_EQ(Z_KernelMemFree(ZK_MEMORY_FAMILY_1, a), ZK_SUCCESS);
  EXPECT_EQ(Z_KernelMemFree(ZK_MEMORY_FAMILY_2, b), ZK_SUCCESS);
  EXPECT_EQ(LiveBlocks(1), first);
  EXPECT_EQ(LiveBlocks(2), second);
}

// A family-2 block handed to family 1 is refused by both free and realloc. Each refusal adds one
// misdirected call, and the block stays alive and counted under family 2.
TEST(KernelMemory, BlockFreedToTheOtherFamilyIsRefusedAndCounted) {
  void* block = Z_KernelMemAlloc(ZK_MEMORY_FAMILY_2, 1, 16);
  ASSERT_NE(block, nullptr);
  const auto misdirected = MisdirectedCalls();
  const auto second = LiveBlocks(2);
  EXPECT_EQ(Z_KernelMemFree(ZK_MEMORY_FAMILY_1, block), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelMemRealloc(ZK_MEMORY_FAMILY_1, block, 64), nullptr);
  EXPECT_EQ(MisdirectedCalls(), misdirected + 2);
  EXPECT_EQ(LiveBlocks(2), second);  // still alive, still family 2's
  EXPECT_EQ(Z_KernelMemFree(ZK_MEMORY_FAMILY_2, block), ZK_SUCCESS);
}

TEST(KernelMemory, ReallocKeepsContentAndOwnership) {
  auto* block = static_cast<char*>(Z_KernelMemAlloc(ZK_MEMORY_FAMILY_1, 1, 6));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "kernel", 6);
  const auto live = LiveBlocks(1);
  // Growing to 1 << 20 bytes keeps the first six bytes and trades one live block for one, so the
  // count is unchanged.
  auto* grown = static_cast<char*>(Z_KernelMemRealloc(ZK_MEMORY_FAMILY_1, block, 1 << 20));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "kernel", 6), 0);
  EXPECT_EQ(LiveBlocks(1), live);
  EXPECT_EQ(Z_KernelMemFree(ZK_MEMORY_FAMILY_1, grown), ZK_SUCCESS);

  void* fresh = Z_KernelMemRealloc(ZK_MEMORY_FAMILY_2, nullptr, 8);  // null block allocates
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Z_KernelMemFree(ZK_MEMORY_FAMILY_2, fresh), ZK_SUCCESS);
}

TEST(KernelMemory, RefusedRequests) {
  const auto first = LiveBlocks(1);
  EXPECT_EQ(Z_KernelMemAlloc(ZK_MEMORY_FAMILY_1, 0x10000, 0x10000), nullptr);  // 2^32 bytes
  // 0xFFFFFFFF x 2 overflows 32 bits and is refused instead of wrapping to a small block.
  EXPECT_EQ(Z_KernelMemAlloc(ZK_MEMORY_FAMILY_1, 0xFFFFFFFFu, 2), nullptr);
  // Only families 1 and 2 exist, so 0 and 3 are refused without counting a block.
  EXPECT_EQ(Z_KernelMemAlloc(0, 1, 1), nullptr);
  EXPECT_EQ(Z_KernelMemAlloc(3, 1, 1), nullptr);
  EXPECT_EQ(LiveBlocks(1), first);
  EXPECT_EQ(Z_KernelMemFree(ZK_MEMORY_FAMILY_1, nullptr), ZK_SUCCESS);
  // A null block with a valid family frees nothing and succeeds, but an unknown family is refused
  // even for null.
  EXPECT_EQ(Z_KernelMemFree(7, nullptr), ZK_ERROR_BAD_PARAMETER);

  // Zero bytes is not a failure: callers keep empty values in such blocks.
  void* empty = Z_KernelMemAlloc(ZK_MEMORY_FAMILY_1, 0, 0xFFFFFFFFu);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Z_KernelMemFree(ZK_MEMORY_FAMILY_1, empty), ZK_SUCCESS);
}

}  // namespace
}  // namespace zd::kernel
