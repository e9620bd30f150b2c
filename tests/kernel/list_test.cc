/*
 * Tests the bitmap list: ordered insertion, replacement, borrowed item views and the ownership
 * hand-over between caller records and the list. Each item is a 1 x 1 bitmap whose only pixel byte
 * is a tag, so reading the tags back in index order shows the list's order. The fixture creates a
 * list before every test and destroys it afterwards. A leak probe, built with the fixture before
 * the list exists, then checks that destroying the list returned every block its items held.
 */
#include <gtest/gtest.h>
#include <zdicom/kernel.h>

#include <vector>

#include "kernel_test_util.h"

namespace zd::kernel::testing {
namespace {

// Record size passed to every allocation and item fetch, so the kernel sees the full current
// record.
constexpr uint32_t kSize = sizeof(struct_ZARN_Bitmap);

// A 1 x 1 8-bit bitmap whose only pixel is `tag`.
void MakeTagged(struct_ZARN_Bitmap* bmp, std::uint8_t tag) {
  // The tag is the first byte of a four-byte data buffer, and four is the data size handed to the
  // allocator.
  const std::uint8_t pixel[4] = {tag, 0, 0, 0};
  ASSERT_EQ(Z_KernelAllocBitmap(bmp, kSize, ZK_MEMORY_FAMILY_1, 1, 1, 8, ZK_ORDER_PALETTE, nullptr,
                                1, pixel, 4),
            ZK_SUCCESS);
}

// Fetched items are borrowed views into the list, so they are read but never freed here.
std::vector<int> Tags(ZARN_BITMAPLIST list) {
  uint32_t count = 0;
  // The status is not checked; if counting fails, count stays 0 and the result is empty.
  Z_KernelListCount(list, &count);
  std::vector<int> tags;
  for (uint32_t i = 0; i < count; ++i) {
    struct_ZARN_Bitmap item;
    EXPECT_EQ(Z_KernelListGetItem(list, i, &item, kSize), ZK_SUCCESS);
    tags.push_back(item.pixels[0]);
  }
  return tags;
}

class KernelList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Z_KernelListCreate(&list_), ZK_SUCCESS); }
  void TearDown() override {
    EXPECT_EQ(Z_KernelListDestroy(list_), ZK_SUCCESS);
    EXPECT_TRUE(probe_.Balanced());  // destroy freed every bitmap
  }
  // Index -1 appends. A successful insert moves the pixels into the list and leaves the caller's
  // record empty.
  void Insert(int32_t index, std::uint8_t tag) {
    struct_ZARN_Bitmap bmp;
    MakeTagged(&bmp, tag);
    ASSERT_EQ(Z_KernelListInsertItem(list_, index, &bmp), ZK_SUCCESS);
    // The list owns the memory now; the caller's record is empty.
    EXPECT_EQ(bmp.pixels, nullptr);
    // Freeing the emptied record must still succeed, so the caller can free it either way.
    EXPECT_EQ(Z_KernelFreeBitmap(&bmp), ZK_SUCCESS);
  }

  LeakProbe probe_;
  ZARN_BITMAPLIST list_ = nullptr;
};

// Tracing the inserts: [1], then [1,3], then tag 2 at index 1 gives [1,2,3], then tag 0 at index 0
// gives [0,1,2,3], then tag 4 at index 4 == count gives [0,1,2,3,4].
TEST_F(KernelList, InsertAppendAndOrder) {
  Insert(-1, 1);
  Insert(-1, 3);
  Insert(1, 2);
  Insert(0, 0);
  Insert(4, 4);  // index == count appends
  EXPECT_EQ(Tags(list_), (std::vector<int>{0, 1, 2, 3, 4}));
}

// The family-1 count is taken after both inserts, so an unchanged count after the set means the
// new pixels moved in and the old ones were freed.
TEST_F(KernelList, SetReplacesAndFreesTheOldBitmap) {
  Insert(-1, 1);
  Insert(-1, 2);
  const auto family1 = probe_.Family1Delta();
  struct_ZARN_Bitmap replacement;
  MakeTagged(&replacement, 9);
  ASSERT_EQ(Z_KernelListSetItem(list_, 0, &replacement), ZK_SUCCESS);
  EXPECT_EQ(replacement.pixels, nullptr);
  EXPECT_EQ(probe_.Family1Delta(), family1);  // the old pixels went back
  EXPECT_EQ(Tags(list_), (std::vector<int>{9, 2}));
}

// The multi-frame path fetches an item, edits its fields and sets it back:
// memory the record still points at must survive.
TEST_F(KernelList, SetBackAnEditedItemKeepsItsMemory) {
  // The fetched record points into the list's own memory. Setting it back at the same index must
  // not free that memory, or the later row read would fail to return the tag 5.
  Insert(-1, 5);
  struct_ZARN_Bitmap item;
  ASSERT_EQ(Z_KernelListGetItem(list_, 0, &item, kSize), ZK_SUCCESS);
  item.flags |= ZK_FLAG_SIGNED;
  ASSERT_EQ(Z_KernelListSetItem(list_, 0, &item), ZK_SUCCESS);
  struct_ZARN_Bitmap again;
  ASSERT_EQ(Z_KernelListGetItem(list_, 0, &again, kSize), ZK_SUCCESS);
  EXPECT_EQ(again.flags & ZK_FLAG_SIGNED, ZK_FLAG_SIGNED);
  EXPECT_EQ(ReadRow(&again, 0)[0], 5);
}

// With one item, fetch accepts only index 0. Insert accepts indexes 0 to count or -1, so 2 and -2
// are refused, and set refuses index == count. Every refusal leaves the pixels with the caller.
TEST_F(KernelList, BadIndexesAndArguments) {
  Insert(-1, 1);
  struct_ZARN_Bitmap bmp;
  uint32_t count = 0;
  EXPECT_EQ(Z_KernelListGetItem(list_, 1, &bmp, kSize), ZK_ERROR_INDEX);
  EXPECT_EQ(Z_KernelListGetItem(list_, 0, nullptr, kSize), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelListCount(nullptr, &count), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelListCreate(nullptr), ZK_ERROR_BAD_PARAMETER);

  MakeTagged(&bmp, 7);
  EXPECT_EQ(Z_KernelListInsertItem(list_, 2, &bmp), ZK_ERROR_INDEX);
  EXPECT_EQ(Z_KernelListInsertItem(list_, -2, &bmp), ZK_ERROR_INDEX);
  EXPECT_EQ(Z_KernelListSetItem(list_, 1, &bmp), ZK_ERROR_INDEX);
  EXPECT_NE(bmp.pixels, nullptr);  // refused: still the caller's
  EXPECT_EQ(Z_KernelFreeBitmap(&bmp), ZK_SUCCESS);
  // A record already freed is refused as not allocated rather than inserted empty.
  EXPECT_EQ(Z_KernelListInsertItem(list_, -1, &bmp), ZK_ERROR_NOT_ALLOCATED);

  // A borrowed item inserted again would be freed twice.
  struct_ZARN_Bitmap borrowed;
  ASSERT_EQ(Z_KernelListGetItem(list_, 0, &borrowed, kSize), ZK_SUCCESS);
  EXPECT_EQ(Z_KernelListInsertItem(list_, -1, &borrowed), ZK_ERROR_BAD_PARAMETER);
  ASSERT_EQ(Z_KernelListCount(list_, &count), ZK_SUCCESS);
  EXPECT_EQ(count, 1u);
}

// Destroying a null list is a no-op that reports success.
TEST(KernelListDestroy, NullIsAccepted) {
  EXPECT_EQ(Z_KernelListDestroy(nullptr), ZK_SUCCESS);
}

}  // namespace
}  // namespace zd::kernel::testing
