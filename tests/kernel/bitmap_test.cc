/*
 * Tests the kernel bitmap record calls. Records are set up by Init or Alloc, and pixel rows move
 * only inside Access/Release brackets, which nest. Free returns every block to the memory family
 * it came from. Calls check the record's size field and its geometry against the allocation before
 * touching pixel memory; a size refusal leaves the record byte for byte as it was. The helpers
 * from kernel_test_util.h are used as given, with LeakProbe::Balanced checked after calls that
 * must leave allocations even.
 */
#include <gtest/gtest.h>
#include <zdicom/kernel.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel_test_util.h"

namespace zd::kernel::testing {
namespace {

// The one record size every call accepts; tests offer 4 bytes more or fewer to see them refused.
constexpr std::uint32_t kSize = sizeof(struct_ZARN_Bitmap);

TEST(KernelBitmap, InitLeavesAnEmptyRecord) {
  struct_ZARN_Bitmap bmp;
  // Filling with 0xAB first means each field checked below must have been written by Init, not
  // left over.
  std::memset(&bmp, 0xAB, sizeof bmp);
  ASSERT_EQ(Z_KernelInitBitmap(&bmp, kSize, 10, 20, 16), ZK_SUCCESS);
  EXPECT_EQ(bmp.structSize, kSize);
  EXPECT_EQ(bmp.width, 10);
  EXPECT_EQ(bmp.height, 20);
  EXPECT_EQ(bmp.bitsPerPixel, 16);
  EXPECT_EQ(bmp.flags & ZK_FLAG_ALLOCATED, 0u);
  EXPECT_EQ(bmp.pixels, nullptr);
  EXPECT_EQ(bmp.colorTable, nullptr);
  EXPECT_EQ(bmp.lowBit, -1);
  EXPECT_EQ(bmp.highBit, -1);
  EXPECT_EQ(bmp.viewPerspective, ZK_VIEW_TOP_LEFT);
  EXPECT_EQ(bmp.colorOrder, ZK_ORDER_GRAY);
  EXPECT_EQ(Z_KernelFreeBitmap(&bmp), ZK_SUCCESS);  // nothing to free is fine
  // Access needs allocated pixels, and an Init-only record has none.
  EXPECT_EQ(Z_KernelAccessBitmap(&bmp), ZK_ERROR_NOT_ALLOCATED);

  // A negative width is a bad parameter, 7 bpp has its own error code, and a null record is
  // refused.
  EXPECT_EQ(Z_KernelInitBitmap(&bmp, kSize, -1, 1, 8), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelInitBitmap(&bmp, kSize, 1, 1, 7), ZK_ERROR_BITS_PER_PIXEL);
  EXPECT_EQ(Z_KernelInitBitmap(nullptr, kSize, 1, 1, 8), ZK_ERROR_BAD_PARAMETER);
}

// Every entry point refuses a wrong size argument or record size field, and
// leaves the bitmap alone when it does.
TEST(KernelBitmap, WrongRecordSizeIsRefusedEverywhere) {
  struct Case {
    const char* name;
    bool takes_size;    // checks its size argument
    bool reads_record;  // checks the structSize field of an existing bitmap
    // Takes the record and the size argument; calls that take no size argument ignore the second
    // value.
    std::function<int32_t(struct_ZARN_Bitmap*, uint32_t)> call;
  };
  // Buffers big enough for the 4 x 4, 8-bit bitmap each case runs against.
  ZARN_RGBQUAD quads[256] = {};
  std::vector<std::uint8_t> row(64);
  const TempFile png("kernel_size.png");
  const TempFile pgm("kernel_size.pgm");
  const std::vector<Case> cases = {
      {"Init", true, false, [](auto* b, uint32_t s) { return Z_KernelInitBitmap(b, s, 4, 4, 8); }},
      {"Alloc", true, false,
       [](auto* b, uint32_t s) {
         return Z_KernelAllocBitmap(b, s, 1, 4, 4, 8, 0, nullptr, 1, nullptr, 0);
       }},
      {"Free", false, true, [](auto* b, uint32_t) { return Z_KernelFreeBitmap(b); }},
      {"Access", false, true, [](auto* b, uint32_t) { return Z_KernelAccessBitmap(b); }},
      {"Release", false, true, [](auto* b, uint32_t) { return Z_KernelReleaseBitmap(b); }},
      {"GetRow", false, true,
       [&](auto* b, uint32_t) { return Z_KernelGetRow(b, row.data(), 0, 4); }},
      {"PutRow", false, true,
       [&](auto* b, uint32_t) { return Z_KernelPutRow(b, row.data(), 0, 4); }},
      {"SetColorTable", false, true,
       [&](auto* b, uint32_t) { return Z_KernelSetColorTable(b, quads, 256); }},
      {"GetColors", false, true,
       [&](auto* b, uint32_t) { return Z_KernelGetColors(b, 0, 4, quads); }},
      {"SetDisplayLUT", false, true,
       [&](auto* b, uint32_t) { return Z_KernelSetDisplayLUT(b, quads, 4); }},
      {"IsGrayscale", false, true, [](auto* b, uint32_t) { return Z_KernelIsGrayscale(b); }},
      {"Copy", true, true,
       [](auto* b, uint32_t s) {
         struct_ZARN_Bitmap copy;
         // A copy that succeeds owns new memory, so it is freed to keep the leak check even.
         const int32_t rc = Z_KernelCopyBitmap(&copy, b, s, 0);
         if (rc == ZK_SUCCESS) Z_KernelFreeBitmap(&copy);
         return rc;
       }},
      {"SavePNG", true, true,
       [&](auto* b, uint32_t s) { return Z_KernelSavePNG(b, s, png.c_str()); }},
      {"SavePGM", true, true,
       [&](auto* b, uint32_t s) { return Z_KernelSavePGM(b, s, pgm.c_str()); }},
      {"ListGetItem", true, false,
       [](auto* b, uint32_t s) {
         ZARN_BITMAPLIST list = nullptr;
         Z_KernelListCreate(&list);
         struct_ZARN_Bitmap item;
         Z_KernelAllocBitmap(&item, kSize, 1, 2, 2, 8, 0, nullptr, 1, nullptr, 0);
         Z_KernelListInsertItem(list, -1, &item);
         // The list item is copied out into b, so the size argument is the one under test.
         const int32_t rc = Z_KernelListGetItem(list, 0, b, s);
         Z_KernelListDestroy(list);
         return rc;
       }},
      {"ListSetItem", false, true,
       [](auto* b, uint32_t) {
         ZARN_BITMAPLIST list = nullptr;
         Z_KernelListCreate(&list);
         struct_ZARN_Bitmap item;
         Z_KernelAllocBitmap(&item, kSize, 1, 2, 2, 8, 0, nullptr, 1, nullptr, 0);
         Z_KernelListInsertItem(list, -1, &item);
         const int32_t rc = Z_KernelListSetItem(list, 0, b);
         Z_KernelListDestroy(list);
         return rc;
       }},
      {"ListInsertItem", false, true,
       [](auto* b, uint32_t) {
         ZARN_BITMAPLIST list = nullptr;
         Z_KernelListCreate(&list);
         const int32_t rc = Z_KernelListInsertItem(list, -1, b);
         Z_KernelListDestroy(list);
         return rc;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh 4 x 4 bitmap per case, so one case's state cannot carry into the next.
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, 4, 4, 8), ZK_SUCCESS);
    Z_KernelAccessBitmap(bmp.get());  // so that row calls get past the access check
    const LeakProbe probe;
    // Snapshot for the byte-for-byte check that a refused call changed nothing.
    const struct_ZARN_Bitmap before = bmp.rec;
    if (c.takes_size) {
      EXPECT_EQ(c.call(bmp.get(), kSize - 4), ZK_ERROR_STRUCT_SIZE);
      EXPECT_EQ(c.call(bmp.get(), kSize + 4), ZK_ERROR_STRUCT_SIZE);
    }
    if (c.reads_record) {
      // Only the record's own size field is wrong here; the size argument is correct.
      bmp->structSize = kSize + 4;
      EXPECT_EQ(c.call(bmp.get(), kSize), ZK_ERROR_STRUCT_SIZE);
      // Restored before the comparison with the snapshot.
      bmp->structSize = kSize;
    }
    EXPECT_EQ(std::memcmp(&before, &bmp.rec, sizeof before), 0);
    EXPECT_TRUE(probe.Balanced());
    // Closes the Access above before the bitmap goes out of scope.
    Z_KernelReleaseBitmap(bmp.get());
  }
}

TEST(KernelBitmap, AllocRefusesBadRequests) {
  struct Case {
    const char* name;
    int32_t family, width, height, bpp, order, perspective;
    bool palette;
    uint32_t data_size;
    int32_t expected;
  };
  const Case cases[] = {
      {"family 0", 0, 4, 4, 8, 0, 1, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"family 3", 3, 4, 4, 8, 0, 1, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"zero width", 1, 0, 4, 8, 0, 1, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"negative height", 1, 4, -2, 8, 0, 1, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"bpp 4", 1, 4, 4, 4, 0, 1, false, 0, ZK_ERROR_BITS_PER_PIXEL},
      {"bpp 16 order 0", 1, 4, 4, 16, 0, 1, false, 0, ZK_ERROR_BITS_PER_PIXEL},
      {"bpp 24 order 2", 1, 4, 4, 24, 2, 1, false, 0, ZK_ERROR_BITS_PER_PIXEL},
      {"bpp 8 order 1", 1, 4, 4, 8, 1, 1, false, 0, ZK_ERROR_BITS_PER_PIXEL},
      {"perspective 0", 1, 4, 4, 8, 0, 0, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"perspective 9", 1, 4, 4, 8, 0, 9, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"palette on 16 bpp", 1, 4, 4, 16, 2, 1, true, 0, ZK_ERROR_BAD_PARAMETER},
      {"line over 2 GiB", 1, 0x7FFFFFFF, 1, 32, 1, 1, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"image over 4 GiB", 1, 70000, 70000, 8, 0, 1, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"transposed over 4 GiB", 1, 70000, 20000, 32, 1, 5, false, 0, ZK_ERROR_BAD_PARAMETER},
      {"data size neither padded nor packed", 1, 3, 2, 8, 0, 1, false, 7, ZK_ERROR_BAD_PARAMETER},
  };
  // 0x7FFFFFFF pixels of 4 bytes make one line of about 8 GiB. 70000 x 70000 at one byte is 4.9e9
  // bytes, over 2^32, and 70000 x 20000 at 4 bytes is 5.6e9. A 3 x 2 8-bit image is 6 bytes packed
  // and 8 padded, so 7 matches neither.
  const ZARN_RGBQUAD palette[256] = {};
  const std::vector<std::uint8_t> data(64, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LeakProbe probe;
    struct_ZARN_Bitmap bmp;
    // The 0xCD fill checks that even a refused allocation rewrites structSize and pixels.
    std::memset(&bmp, 0xCD, sizeof bmp);
    EXPECT_EQ(Z_KernelAllocBitmap(&bmp, kSize, c.family, c.width, c.height, c.bpp, c.order,
                                  c.palette ? palette : nullptr, c.perspective,
                                  c.data_size ? data.data() : nullptr, c.data_size),
              c.expected);
    // A failed allocation leaves an empty record that is safe to free.
    EXPECT_EQ(bmp.structSize, kSize);
    EXPECT_EQ(bmp.pixels, nullptr);
    EXPECT_EQ(Z_KernelFreeBitmap(&bmp), ZK_SUCCESS);
    EXPECT_TRUE(probe.Balanced());
  }
}

// Every depth: geometry, zeroed memory, and rows that come back as put.
TEST(KernelBitmap, RowsRoundTripAtEveryDepth) {
  struct Case {
    int32_t bpp, width, line, order;
  };
  // Lines are padded to a multiple of 4 bytes. 13 one-bit pixels take 2 bytes, padded to 4, and 33
  // take 5, padded to 8. 5 pixels at 24 bpp take 15, padded to 16, and 3 pixels at 32 bpp take
  // exactly 12.
  const Case cases[] = {
      {1, 13, 4, ZK_ORDER_PALETTE}, {1, 33, 8, ZK_ORDER_PALETTE}, {8, 5, 8, ZK_ORDER_PALETTE},
      {12, 3, 8, ZK_ORDER_GRAY},    {16, 2, 4, ZK_ORDER_GRAY},    {24, 5, 16, ZK_ORDER_BGR},
      {32, 3, 12, ZK_ORDER_BGR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, c.width, 3, c.bpp), ZK_SUCCESS);
    EXPECT_EQ(bmp->bytesPerLine, c.line);
    EXPECT_EQ(bmp->colorOrder, c.order);
    EXPECT_EQ(bmp->flags & ZK_FLAG_ALLOCATED, ZK_FLAG_ALLOCATED);
    // Only depths of 8 bits or fewer get a color table.
    EXPECT_EQ(bmp->colorTable != nullptr, c.bpp <= 8);
    // New pixel memory starts zeroed, checked here on the last row.
    EXPECT_EQ(ReadRow(bmp.get(), 2), std::vector<std::uint8_t>(c.line, 0));

    std::vector<std::uint8_t> rows[3];
    ASSERT_EQ(Z_KernelAccessBitmap(bmp.get()), ZK_SUCCESS);
    for (int r = 0; r < 3; ++r) {
      rows[r].resize(c.line);
      // r * 50 + i * 7 + 1 gives every row different bytes, so a row written to the wrong place
      // would show up.
      for (int i = 0; i < c.line; ++i) rows[r][i] = static_cast<std::uint8_t>(r * 50 + i * 7 + 1);
      EXPECT_EQ(Z_KernelPutRow(bmp.get(), rows[r].data(), r, c.line), c.line);
    }
    ASSERT_EQ(Z_KernelReleaseBitmap(bmp.get()), ZK_SUCCESS);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(ReadRow(bmp.get(), r), rows[r]);
  }
}

TEST(KernelBitmap, RowTransferCountsAndErrors) {
  OwnedBitmap bmp;
  ASSERT_EQ(Alloc(bmp, 5, 2, 24), ZK_SUCCESS);  // 15 data bytes, 16 per line
  std::vector<std::uint8_t> buffer(32, 0x11);

  // Rows move only between Access and Release, and Release without Access is refused too.
  EXPECT_EQ(Z_KernelPutRow(bmp.get(), buffer.data(), 0, 15), ZK_ERROR_NOT_ACCESSED);
  EXPECT_EQ(Z_KernelGetRow(bmp.get(), buffer.data(), 0, 15), ZK_ERROR_NOT_ACCESSED);
  EXPECT_EQ(Z_KernelReleaseBitmap(bmp.get()), ZK_ERROR_NOT_ACCESSED);

  ASSERT_EQ(Z_KernelAccessBitmap(bmp.get()), ZK_SUCCESS);
  EXPECT_EQ(Z_KernelPutRow(bmp.get(), buffer.data(), 0, 15), 15);  // a packed row
  // The return value is the count copied: 32 were requested, but a line holds 16.
  EXPECT_EQ(Z_KernelPutRow(bmp.get(), buffer.data(), 1, 32), 16);  // capped at the line
  EXPECT_EQ(Z_KernelGetRow(bmp.get(), buffer.data(), 0, 100), 16);
  EXPECT_EQ(buffer[15], 0);  // padding untouched by the 15-byte put
  // Height is 2, so only rows 0 and 1 exist.
  EXPECT_EQ(Z_KernelGetRow(bmp.get(), buffer.data(), 2, 16), ZK_ERROR_ROW_RANGE);
  EXPECT_EQ(Z_KernelPutRow(bmp.get(), buffer.data(), -1, 16), ZK_ERROR_ROW_RANGE);
  EXPECT_EQ(Z_KernelGetRow(bmp.get(), nullptr, 0, 16), ZK_ERROR_BAD_PARAMETER);

  // Access nests: the inner release does not end the outer bracket.
  ASSERT_EQ(Z_KernelAccessBitmap(bmp.get()), ZK_SUCCESS);
  ASSERT_EQ(Z_KernelReleaseBitmap(bmp.get()), ZK_SUCCESS);
  // Still inside the outer bracket after one Release.
  EXPECT_EQ(Z_KernelGetRow(bmp.get(), buffer.data(), 1, 16), 16);
  ASSERT_EQ(Z_KernelReleaseBitmap(bmp.get()), ZK_SUCCESS);
  // The second Release closes the bracket.
  EXPECT_EQ(Z_KernelGetRow(bmp.get(), buffer.data(), 1, 16), ZK_ERROR_NOT_ACCESSED);
}

TEST(KernelBitmap, TransposedPerspectivesStoreWidthRows) {
  OwnedBitmap bmp;
  ASSERT_EQ(Alloc(bmp, 3, 10, 8, ZK_VIEW_RIGHT_TOP), ZK_SUCCESS);
  EXPECT_EQ(bmp->bytesPerLine, 12);  // a stored row holds `height` pixels
  std::vector<std::uint8_t> row(12);
  Z_KernelAccessBitmap(bmp.get());
  // Stored rows number the width, 3, so rows 0 to 2 are valid and 3 is refused.
  EXPECT_EQ(Z_KernelPutRow(bmp.get(), row.data(), 2, 12), 12);
  EXPECT_EQ(Z_KernelPutRow(bmp.get(), row.data(), 3, 12), ZK_ERROR_ROW_RANGE);
  Z_KernelReleaseBitmap(bmp.get());
}

TEST(KernelBitmap, InitialDataPaddedOrPacked) {
  // 3 x 2 at 8 bpp: packed rows of 3 bytes, padded rows of 4.
  const std::vector<std::uint8_t> packed = {1, 2, 3, 4, 5, 6};
  const std::vector<std::uint8_t> padded = {1, 2, 3, 9, 4, 5, 6, 9};
  // Both layouts must give the same pixels; the padding byte 9 is skipped, not read as pixel data.
  for (const auto* data : {&packed, &padded}) {
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, 3, 2, 8, ZK_VIEW_TOP_LEFT, *data), ZK_SUCCESS);
    const auto row1 = ReadRow(bmp.get(), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(row1.begin(), row1.begin() + 3),
              (std::vector<std::uint8_t>{4, 5, 6}));
  }
}

// A record whose fields were edited past its memory is refused instead of
// read or written out of bounds.
TEST(KernelBitmap, EditedGeometryIsRefused) {
  struct Case {
    const char* name;
    void (*edit)(struct_ZARN_Bitmap&);
  };
  // Each edit makes the record claim a layout that does not match its 4 x 2, 24-bit allocation
  // with 12-byte lines and a 2-entry display LUT.
  const Case cases[] = {
      {"taller", [](struct_ZARN_Bitmap& b) { b.height += 1; }},
      {"wider", [](struct_ZARN_Bitmap& b) { b.width *= 2; }},
      {"deeper", [](struct_ZARN_Bitmap& b) { b.bitsPerPixel = 32; }},
      {"short line", [](struct_ZARN_Bitmap& b) { b.bytesPerLine -= 4; }},
      {"transposed", [](struct_ZARN_Bitmap& b) { b.viewPerspective = ZK_VIEW_LEFT_TOP; }},
      {"other family", [](struct_ZARN_Bitmap& b) { b.memoryFamily = ZK_MEMORY_FAMILY_2; }},
      {"longer LUT", [](struct_ZARN_Bitmap& b) { b.displayLutCount = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, 4, 2, 24), ZK_SUCCESS);
    const ZARN_RGBQUAD lut[2] = {};
    // A 2-entry display LUT, so the longer-LUT edit has a table to overstate.
    ASSERT_EQ(Z_KernelSetDisplayLUT(bmp.get(), lut, 2), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelAccessBitmap(bmp.get()), ZK_SUCCESS);
    // Kept so the real geometry can be restored before Release.
    const struct_ZARN_Bitmap good = bmp.rec;
    c.edit(bmp.rec);
    std::vector<std::uint8_t> buffer(64);
    // Row transfer, grayscale query, copy and save all check the edited fields before using
    // memory.
    EXPECT_EQ(Z_KernelGetRow(bmp.get(), buffer.data(), 1, 64), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(Z_KernelPutRow(bmp.get(), buffer.data(), 1, 64), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(Z_KernelIsGrayscale(bmp.get()), ZK_ERROR_BAD_PARAMETER);
    struct_ZARN_Bitmap copy;
    EXPECT_EQ(Z_KernelCopyBitmap(&copy, bmp.get(), kSize, ZK_COPY_TOP_LEFT),
              ZK_ERROR_BAD_PARAMETER);
    const TempFile path("kernel_edited.png");
    EXPECT_EQ(Z_KernelSavePNG(bmp.get(), kSize, path.c_str()), ZK_ERROR_BAD_PARAMETER);
    bmp.rec = good;
    Z_KernelReleaseBitmap(bmp.get());
  }
}

TEST(KernelBitmap, FreeReturnsEveryBlockToItsFamily) {
  const LeakProbe probe;
  struct_ZARN_Bitmap bmp;
  // Family 2, 8 x 8 at 8 bpp in palette order, with no palette or data passed in.
  ASSERT_EQ(Z_KernelAllocBitmap(&bmp, kSize, ZK_MEMORY_FAMILY_2, 8, 8, 8, ZK_ORDER_PALETTE, nullptr,
                                1, nullptr, 0),
            ZK_SUCCESS);
  EXPECT_EQ(bmp.memoryFamily, ZK_MEMORY_FAMILY_2);
  EXPECT_EQ(probe.Family2Delta(), 2);  // pixels and palette
  const ZARN_RGBQUAD lut[3] = {};
  // The display LUT adds another block, which Free must also return.
  ASSERT_EQ(Z_KernelSetDisplayLUT(&bmp, lut, 3), ZK_SUCCESS);
  EXPECT_EQ(Z_KernelFreeBitmap(&bmp), ZK_SUCCESS);
  EXPECT_TRUE(probe.Balanced());
  // Free clears the allocated flag but keeps the geometry, so width is still 8.
  EXPECT_EQ(bmp.flags & ZK_FLAG_ALLOCATED, 0u);
  EXPECT_EQ(bmp.width, 8);
  EXPECT_EQ(Z_KernelFreeBitmap(&bmp), ZK_SUCCESS);  // twice is harmless
  EXPECT_EQ(Z_KernelFreeBitmap(nullptr), ZK_ERROR_BAD_PARAMETER);
}

}  // namespace
}  // namespace zd::kernel::testing
