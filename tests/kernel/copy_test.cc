/*
 * Tests for Z_KernelCopyBitmap. The first test stores one 3 x 2 image in each of the eight view
 * perspectives at five depths, copies it with ZK_COPY_TOP_LEFT, and compares each copied row with
 * the upright image; Pack builds both the source bytes and the expected bytes. The second test
 * makes a plain copy (flag 0), checks it keeps layout and metadata but owns separate pixels,
 * palette and display LUT, and checks the probe balances once both bitmaps leave scope. The third
 * covers the calls that must fail.
 */
#include <gtest/gtest.h>
#include <zdicom/kernel.h>

#include <vector>

#include "kernel_test_util.h"

namespace zd::kernel::testing {
namespace {

// The displayed image, 3 wide and 2 high, numbered 1..6:
//   1 2 3
//   4 5 6
// and how each view perspective stores it (stored rows, by displayed number).
struct Layout {
  int32_t perspective;
  std::vector<std::vector<int>> stored;
};
// In every layout the first stored pixel is the displayed corner the perspective names, such as 6
// for BOTTOM_RIGHT. The last four store displayed columns as rows, so they hold 3 rows of 2, yet
// the test still allocates them as width 3 and height 2.
const Layout kLayouts[] = {
    {ZK_VIEW_TOP_LEFT, {{1, 2, 3}, {4, 5, 6}}},
    {ZK_VIEW_TOP_RIGHT, {{3, 2, 1}, {6, 5, 4}}},
    {ZK_VIEW_BOTTOM_RIGHT, {{6, 5, 4}, {3, 2, 1}}},
    {ZK_VIEW_BOTTOM_LEFT, {{4, 5, 6}, {1, 2, 3}}},
    {ZK_VIEW_LEFT_TOP, {{1, 4}, {2, 5}, {3, 6}}},
    {ZK_VIEW_RIGHT_TOP, {{3, 6}, {2, 5}, {1, 4}}},
    {ZK_VIEW_RIGHT_BOTTOM, {{6, 3}, {5, 2}, {4, 1}}},
    {ZK_VIEW_LEFT_BOTTOM, {{4, 1}, {5, 2}, {6, 3}}},
};

// Packs stored rows of displayed numbers at a depth; `value` turns a number
// into a pixel value.
std::vector<std::uint8_t> Pack(const std::vector<std::vector<int>>& rows, int32_t bpp,
                               uint32_t (*value)(int)) {
  std::vector<std::uint8_t> out;
  for (const auto& row : rows) {
    // Bytes per stored row, rounded up; 12 bpp uses two bytes per pixel. For 3 pixels: 1 bpp gives
    // (3 + 7) / 8 = 1 byte, and 24 bpp gives 9 bytes.
    std::vector<std::uint8_t> bytes((row.size() * (bpp == 12 ? 16 : bpp) + 7) / 8, 0);
    for (std::size_t c = 0; c < row.size(); ++c) {
      const uint32_t v = value(row[c]);
      if (bpp == 1) {
        // Bits are filled most significant first, so column 0 is 0x80 and column 2 is 0x20.
        if (v) bytes[c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
      } else {
        // Little-endian, low byte first; at 24 bpp number 2 gives 0x020406, written as 06 04 02.
        const std::size_t n = bpp == 12 ? 2 : bpp / 8;
        for (std::size_t i = 0; i < n; ++i)
          bytes[c * n + i] = static_cast<std::uint8_t>(v >> (8 * i));
      }
    }
    // Rows are joined with no padding between them, which is why callers split the result by a
    // computed row length.
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

TEST(KernelCopy, TopLeftFlagUprightsEveryPerspective) {
  struct Depth {
    int32_t bpp;
    uint32_t (*value)(int);
  };
  const Depth depths[] = {
      {1, [](int n) -> uint32_t { return n == 1 || n == 4 || n == 5; }},  // asymmetric bits
      {8, [](int n) -> uint32_t { return 10u * n; }},
      {16, [](int n) -> uint32_t { return 1000u * n + 7; }},
      {24, [](int n) -> uint32_t { return 0x010203u * n; }},
      {32, [](int n) -> uint32_t { return 0x01020304u * n; }},
  };
  const std::vector<std::vector<int>> upright = {{1, 2, 3}, {4, 5, 6}};
  for (const Depth& d : depths) {
    const std::vector<std::uint8_t> expected = Pack(upright, d.bpp, d.value);
    // expected always has two rows, so half its size is one row; at 24 bpp that is 18 / 2 = 9
    // bytes.
    const std::size_t packed_row = expected.size() / 2;
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(::testing::Message()
                   << "bpp " << d.bpp << " perspective " << layout.perspective);
      OwnedBitmap src, copy;
      ASSERT_EQ(Alloc(src, 3, 2, d.bpp, layout.perspective, Pack(layout.stored, d.bpp, d.value)),
                ZK_SUCCESS);
      ASSERT_EQ(
          Z_KernelCopyBitmap(copy.get(), src.get(), sizeof(struct_ZARN_Bitmap), ZK_COPY_TOP_LEFT),
          ZK_SUCCESS);
      EXPECT_EQ(copy->viewPerspective, ZK_VIEW_TOP_LEFT);
      EXPECT_EQ(copy->width, 3);
      EXPECT_EQ(copy->height, 2);
      for (int r = 0; r < 2; ++r) {
        const auto row = ReadRow(copy.get(), r);
        // ReadRow may return more bytes than the packed row, so only that leading part is
        // compared.
        ASSERT_GE(row.size(), packed_row);
        EXPECT_EQ(std::vector<std::uint8_t>(row.begin(), row.begin() + packed_row),
                  std::vector<std::uint8_t>(expected.begin() + r * packed_row,
                                            expected.begin() + (r + 1) * packed_row));
      }
    }
  }
}

TEST(KernelCopy, PlainCopyIsDeepAndKeepsLayout) {
  const LeakProbe probe;
  {
    OwnedBitmap src, copy;
    // kLayouts[5] is the RIGHT_TOP layout, matching the perspective passed, and each pixel value
    // equals its displayed number.
    ASSERT_EQ(Alloc(src, 3, 2, 8, ZK_VIEW_RIGHT_TOP,
                    Pack(kLayouts[5].stored, 8, [](int n) -> uint32_t { return n; })),
              ZK_SUCCESS);
    const ZARN_RGBQUAD lut[4] = {{0, 0, 0, 0}, {9, 9, 9, 0}, {99, 99, 99, 0}, {255, 255, 255, 0}};
    ASSERT_EQ(Z_KernelSetDisplayLUT(src.get(), lut, 4), ZK_SUCCESS);
    src->flags |= ZK_FLAG_SIGNED;
    src->lowBit = 0;
    src->highBit = 7;
    // Filling the destination with 0xEE shows the copy does not depend on the destination being
    // initialised beforehand.
    std::memset(&copy.rec, 0xEE, sizeof copy.rec);  // garbage destination is fine
    ASSERT_EQ(Z_KernelCopyBitmap(copy.get(), src.get(), sizeof(struct_ZARN_Bitmap), 0), ZK_SUCCESS);
    EXPECT_EQ(copy->viewPerspective, ZK_VIEW_RIGHT_TOP);
    EXPECT_EQ(copy->flags, src->flags);
    EXPECT_EQ(copy->highBit, 7);
    EXPECT_EQ(copy->accessCount, 0);
    EXPECT_NE(copy->pixels, src->pixels);
    EXPECT_NE(copy->colorTable, src->colorTable);
    ASSERT_NE(copy->displayLut, nullptr);
    EXPECT_NE(copy->displayLut, src->displayLut);
    EXPECT_EQ(copy->displayLut[2].red, 99);
    // Stored row 1 of RIGHT_TOP holds the displayed numbers {2, 5}.
    EXPECT_EQ(ReadRow(copy.get(), 1), ReadRow(src.get(), 1));

    // Changing the source afterwards leaves the copy alone.
    std::vector<std::uint8_t> zero(4, 0);
    Z_KernelAccessBitmap(src.get());
    Z_KernelPutRow(src.get(), zero.data(), 1, 4);
    Z_KernelReleaseBitmap(src.get());
    // The source row was zeroed, yet the copy's row still starts with 2, so the copy's pixels are
    // not shared with the source.
    EXPECT_EQ(ReadRow(copy.get(), 1)[0], 2);
    EXPECT_EQ(probe.Family1Delta(), 2);  // two pixel blocks
    EXPECT_EQ(probe.Family2Delta(), 4);  // two palettes, two LUTs
  }
  // Both bitmaps are destroyed when the inner scope ends, so every allocation the probe counted
  // must have been freed.
  EXPECT_TRUE(probe.Balanced());
}

TEST(KernelCopy, Errors) {
  OwnedBitmap src, empty, copy;
  ASSERT_EQ(Alloc(src, 2, 2, 8), ZK_SUCCESS);
  // empty is initialised but never given pixels, so it is not allocated.
  ASSERT_EQ(Z_KernelInitBitmap(empty.get(), sizeof(struct_ZARN_Bitmap), 2, 2, 8), ZK_SUCCESS);
  const uint32_t size = sizeof(struct_ZARN_Bitmap);
  EXPECT_EQ(Z_KernelCopyBitmap(copy.get(), empty.get(), size, 0), ZK_ERROR_NOT_ALLOCATED);
  EXPECT_EQ(copy->pixels, nullptr);
  // Copying a bitmap onto itself is rejected.
  EXPECT_EQ(Z_KernelCopyBitmap(src.get(), src.get(), size, 0), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(src->flags & ZK_FLAG_ALLOCATED, ZK_FLAG_ALLOCATED);  // source untouched
  // A flag value of 0x2 is refused.
  EXPECT_EQ(Z_KernelCopyBitmap(copy.get(), src.get(), size, 0x2), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelCopyBitmap(copy.get(), nullptr, size, 0), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelCopyBitmap(nullptr, src.get(), size, 0), ZK_ERROR_BAD_PARAMETER);
}

}  // namespace
}  // namespace zd::kernel::testing
