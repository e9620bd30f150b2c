#include <zdicom/global_memory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(GlobalMemory, SizeIsExactAndGrowthZeroFills) {
  ZHGLOBAL h = Z_GlobalAlloc(ZGMEM_MOVEABLE, 3);
  ASSERT_NE(h, 0);
  EXPECT_EQ(Z_GlobalSize(h), 3u);
  auto* p = static_cast<unsigned char*>(Z_GlobalLock(h));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 3);
  EXPECT_EQ(Z_GlobalUnlock(h), 0);

  // Many small growing steps keep earlier bytes and zero the new ones.
  for (uint32_t size = 4; size <= 100000; size += 997) {
    ASSERT_EQ(Z_GlobalReAlloc(h, size, ZGMEM_MOVEABLE), h);
    ASSERT_EQ(Z_GlobalSize(h), size);
  }
  p = static_cast<unsigned char*>(Z_GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "abc", 3), 0);
  uint32_t size = Z_GlobalSize(h);
  bool zero = true;
  for (uint32_t i = 3; i < size; ++i) zero = zero && p[i] == 0;
  EXPECT_TRUE(zero);
  Z_GlobalUnlock(h);

  ASSERT_EQ(Z_GlobalReAlloc(h, 2, 0), h);
  EXPECT_EQ(Z_GlobalSize(h), 2u);
  EXPECT_EQ(Z_GlobalFree(h), 0);
}

TEST(GlobalMemory, StaleAndBogusHandlesAreRefused) {
  ZHGLOBAL h = Z_GlobalAlloc(0, 8);
  ASSERT_NE(h, 0);
  ASSERT_EQ(Z_GlobalFree(h), 0);
  ZHGLOBAL again = Z_GlobalAlloc(0, 8);
  ASSERT_NE(again, 0);
#if defined(_WIN32)
  // The blocks are the system's: it may hand a freed handle out again.
  std::vector<ZHGLOBAL> refused = {ZHGLOBAL{0}, ZHGLOBAL{-5}, ZHGLOBAL{0x0FFFFF}};
#else
  // The slot is reused, but the old handle must not reach the new block.
  EXPECT_NE(again, h);
  std::vector<ZHGLOBAL> refused = {h, ZHGLOBAL{0}, ZHGLOBAL{-5}, ZHGLOBAL{0x0FFFFF}};
#endif
  for (ZHGLOBAL bad : refused) {
    EXPECT_EQ(Z_GlobalLock(bad), nullptr) << bad;
    EXPECT_EQ(Z_GlobalSize(bad), 0u) << bad;
    EXPECT_EQ(Z_GlobalReAlloc(bad, 16, 0), 0) << bad;
    EXPECT_EQ(Z_GlobalFree(bad), bad) << bad;
  }
  EXPECT_EQ(Z_GlobalSize(again), 8u);
  EXPECT_EQ(Z_GlobalFree(again), 0);
}

TEST(GlobalMemory, ZeroSizeBlockLocksToAnAddress) {
  ZHGLOBAL h = Z_GlobalAlloc(ZGMEM_MOVEABLE, 0);
  ASSERT_NE(h, 0);
  EXPECT_NE(Z_GlobalLock(h), nullptr);
  EXPECT_EQ(Z_GlobalSize(h), 0u);
  Z_GlobalUnlock(h);
  EXPECT_EQ(Z_GlobalFree(h), 0);
}
