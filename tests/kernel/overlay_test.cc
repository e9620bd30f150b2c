// Overlay slots of kernel bitmaps: filling, reading back, ownership through
// copies, lists and frees, and burning planes into every depth.
#include <gtest/gtest.h>
#include <zdicom/kernel.h>

#include <cstring>
#include <vector>

#include "kernel_test_util.h"

namespace zd::kernel::testing {
namespace {

// Aggregate initialisation fills the fields in declaration order, so the arguments must follow
// that order. Bit -1 is what non-bit-plane records pass.
ZARN_OVERLAY Record(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags = ZK_OVERLAY_VISIBLE,
                    uint32_t color = 0xFFFFFF, int32_t bit = -1) {
  return ZARN_OVERLAY{sizeof(ZARN_OVERLAY), x, y, w, h, color, flags, bit};
}

// A 1-bit plane whose set pixels are those where pattern[y][x] != '.'; the
// palette may put white first, so the brighter colour marks the set pixels.
void MakePlane(OwnedBitmap& plane, const std::vector<const char*>& pattern, bool whiteFirst = false) {
  // Width comes from the first pattern string, so every row must be at least that long.
  const int32_t h = static_cast<int32_t>(pattern.size()), w = static_cast<int32_t>(std::strlen(pattern[0]));
  const ZARN_RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
  const ZARN_RGBQUAD palette[2] = {whiteFirst ? white : black, whiteFirst ? black : white};
  ASSERT_EQ(Z_KernelAllocBitmap(plane.get(), sizeof(struct_ZARN_Bitmap), ZK_MEMORY_FAMILY_1, w, h, 1,
                                ZK_ORDER_PALETTE, palette, ZK_VIEW_TOP_LEFT, nullptr, 0),
            ZK_SUCCESS);
  for (int32_t y = 0; y < h; ++y) {
    // Rows start zeroed and bits are packed most significant first: x = 0 sets 0x80 of byte 0, and
    // x = 9 sets 0x40 of byte 1.
    std::vector<uint8_t> row(static_cast<size_t>(plane->bytesPerLine), 0);
    for (int32_t x = 0; x < w; ++x) {
      const bool set = pattern[y][x] != '.';
      // With white first, a set pixel must index entry 0, so set pixels stay 0 bits and clear
      // pixels become 1 bits.
      if (set != whiteFirst) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    // Each row write is bracketed by access and release, the same pairing ReadRow uses.
    Z_KernelAccessBitmap(plane.get());
    Z_KernelPutRow(plane.get(), row.data(), y, static_cast<uint32_t>(row.size()));
    Z_KernelReleaseBitmap(plane.get());
  }
}

// The plane copy goes into an OwnedBitmap so it is freed on return. Bit 1 renders as '#'. The
// round-trip test feeds in a white-first plane and expects the same pattern here, so the stored
// plane must use 1 bits for the bright pixels.
std::vector<std::string> PlanePixels(struct_ZARN_Bitmap* bmp, uint32_t slot) {
  ZARN_OVERLAY o;
  OwnedBitmap plane;
  EXPECT_EQ(Z_KernelGetOverlay(bmp, slot, &o, plane.get(), sizeof(struct_ZARN_Bitmap)), ZK_SUCCESS);
  std::vector<std::string> out;
  for (int32_t y = 0; y < plane->height; ++y) {
    const std::vector<uint8_t> row = ReadRow(plane.get(), y);
    std::string line;
    for (int32_t x = 0; x < plane->width; ++x) line += (row[x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
    out.push_back(line);
  }
  return out;
}

// A cell is two bytes at offset 2 * x, copied in host byte order.
uint16_t Cell(struct_ZARN_Bitmap* bmp, int32_t x, int32_t y) {
  const std::vector<uint8_t> row = ReadRow(bmp, y);
  uint16_t v;
  std::memcpy(&v, &row[2 * x], 2);
  return v;
}

// Read-modify-write of the whole stored row, so the other cells keep their values.
void PutCell(struct_ZARN_Bitmap* bmp, int32_t x, int32_t y, uint16_t v) {
  std::vector<uint8_t> row = ReadRow(bmp, y);
  std::memcpy(&row[2 * x], &v, 2);
  Z_KernelAccessBitmap(bmp);
  Z_KernelPutRow(bmp, row.data(), y, static_cast<uint32_t>(row.size()));
  Z_KernelReleaseBitmap(bmp);
}

// A negative origin (x = -1) is accepted, and the record read back must match byte for byte.
// Asking for an empty slot gives no-overlay.
TEST(KernelOverlay, PlaneRoundTripsAndFollowsItsBitmap) {
  LeakProbe probe;
  {
    OwnedBitmap image, plane, copy;
    ASSERT_EQ(Alloc(image, 8, 6, 8), ZK_SUCCESS);
    MakePlane(plane, {"#..#.", ".##..", "....#"}, /*whiteFirst=*/true);
    const ZARN_OVERLAY in = Record(-1, 2, 5, 3, ZK_OVERLAY_VISIBLE, 0x102030);
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 3, &in, plane.get(), 0), ZK_SUCCESS);
    ZARN_OVERLAY out;
    ASSERT_EQ(Z_KernelGetOverlay(image.get(), 3, &out, nullptr, 0), ZK_SUCCESS);
    EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in));
    EXPECT_EQ(PlanePixels(image.get(), 3), (std::vector<std::string>{"#..#.", ".##..", "....#"}));
    EXPECT_EQ(Z_KernelGetOverlay(image.get(), 2, &out, nullptr, 0), ZK_ERROR_NO_OVERLAY);

    // Copies own their planes: freeing the original leaves the copy's intact.
    ASSERT_EQ(Z_KernelCopyBitmap(copy.get(), image.get(), sizeof(struct_ZARN_Bitmap), 0), ZK_SUCCESS);
    // Freeing a bitmap drops its overlays with it, so the freed record reports no overlay in slot
    // 3.
    ASSERT_EQ(Z_KernelFreeBitmap(image.get()), ZK_SUCCESS);
    EXPECT_EQ(Z_KernelGetOverlay(image.get(), 3, &out, nullptr, 0), ZK_ERROR_NO_OVERLAY);
    EXPECT_EQ(PlanePixels(copy.get(), 3), (std::vector<std::string>{"#..#.", ".##..", "....#"}));

    // A list takes the planes with the bitmap and frees them on destroy.
    ZARN_BITMAPLIST list = nullptr;
    ASSERT_EQ(Z_KernelListCreate(&list), ZK_SUCCESS);
    // The insert moves the copy's planes into the list with its pixels, and the borrowed item view
    // still shows slot 3.
    ASSERT_EQ(Z_KernelListInsertItem(list, -1, copy.get()), ZK_SUCCESS);
    struct_ZARN_Bitmap item;
    ASSERT_EQ(Z_KernelListGetItem(list, 0, &item, sizeof item), ZK_SUCCESS);
    EXPECT_EQ(Z_KernelGetOverlay(&item, 3, &out, nullptr, 0), ZK_SUCCESS);
    Z_KernelListDestroy(list);

    // Replacing and emptying a slot frees what it held.
    ASSERT_EQ(Alloc(image, 8, 6, 8), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 0, &in, plane.get(), 0), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 0, &in, plane.get(), 0), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 0, nullptr, nullptr, 0), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 1, &in, plane.get(), 0), ZK_SUCCESS);
  }
  EXPECT_TRUE(probe.Balanced());
}

// The image has 12 stored bits (0 to 11), so bit 15 lies outside them. Plane column p maps to
// image column p + 1: cell (1,0) gives plane (0,0) and cell (3,2) gives plane (2,2). Plane column
// 3 would be image column 4, past the width, so it stays clear. Cell (0,2) lies left of the plane
// and is never touched.
TEST(KernelOverlay, BitPlaneIsTakenFromTheCellsAndCleared) {
  OwnedBitmap image;
  ASSERT_EQ(Alloc(image, 4, 3, 16), ZK_SUCCESS);
  image->lowBit = 0;
  image->highBit = 11;
  PutCell(image.get(), 1, 0, 0x8123);  // bit 15 set over value 0x123
  PutCell(image.get(), 3, 2, 0x8001);
  PutCell(image.get(), 0, 2, 0x0FFF);  // no bit 15
  // The plane starts one column in and reaches past the right edge.
  const ZARN_OVERLAY in = Record(1, 0, 4, 3, ZK_OVERLAY_VISIBLE | ZK_OVERLAY_BIT_PLANE, 0xFFFFFF, 15);
  ASSERT_EQ(Z_KernelSetOverlay(image.get(), 0, &in, nullptr, ZK_SETOVERLAY_CLEAR_BITS), ZK_SUCCESS);
  EXPECT_EQ(PlanePixels(image.get(), 0), (std::vector<std::string>{"#...", "....", "..#."}));
  EXPECT_EQ(Cell(image.get(), 1, 0), 0x123);
  EXPECT_EQ(Cell(image.get(), 3, 2), 0x001);
  EXPECT_EQ(Cell(image.get(), 0, 2), 0xFFF);

  // Without the clear flag the cells keep the bit.
  PutCell(image.get(), 2, 1, 0x4000);
  // Bit 14 is also above highBit. Cell (2,1) = 0x4000 is the only cell with it, so only plane
  // (2,1) is set. The visible flag is absent, which still reads back fine.
  const ZARN_OVERLAY second = Record(0, 0, 4, 3, ZK_OVERLAY_BIT_PLANE, 0xFFFFFF, 14);
  ASSERT_EQ(Z_KernelSetOverlay(image.get(), 1, &second, nullptr, 0), ZK_SUCCESS);
  EXPECT_EQ(PlanePixels(image.get(), 1), (std::vector<std::string>{"....", "..#.", "...."}));
  EXPECT_EQ(Cell(image.get(), 2, 1), 0x4000);
}

// Every bad call must fail with its own code and leave slot 0 empty. Slots run 0 to 15, records of
// size 31 are refused, and record width or height must equal the plane's. Flags 0x4 in the record
// and 0x2 on the call are refused. A slot needs a 1-bpp plane or a bit plane, and a bit plane
// needs a cell bit below the cell width: only 16-bit images here.
TEST(KernelOverlay, Errors) {
  OwnedBitmap image, plane, deep;
  ASSERT_EQ(Alloc(image, 8, 8, 24), ZK_SUCCESS);
  ASSERT_EQ(Alloc(deep, 8, 8, 16), ZK_SUCCESS);
  MakePlane(plane, {"#.", ".#"});
  const ZARN_OVERLAY good = Record(0, 0, 2, 2);
  ZARN_OVERLAY wrongSize = good;
  wrongSize.structSize = 31;
  const ZARN_OVERLAY otherSize = Record(0, 0, 3, 2), zeroSize = Record(0, 0, 0, 2),
                     unknownFlag = Record(0, 0, 2, 2, 0x4),
                     bit16 = Record(0, 0, 2, 2, ZK_OVERLAY_BIT_PLANE, 0xFFFFFF, 16);
  const struct {
    struct_ZARN_Bitmap* bmp;
    uint32_t index;
    const ZARN_OVERLAY* record;
    const struct_ZARN_Bitmap* plane;
    uint32_t flags;
    int32_t code;
  } cases[] = {
      {image.get(), 16, &good, plane.get(), 0, ZK_ERROR_INDEX},
      {image.get(), 0, &wrongSize, plane.get(), 0, ZK_ERROR_STRUCT_SIZE},
      {image.get(), 0, &otherSize, plane.get(), 0, ZK_ERROR_BAD_PARAMETER},
      {image.get(), 0, &zeroSize, plane.get(), 0, ZK_ERROR_BAD_PARAMETER},
      {image.get(), 0, &unknownFlag, plane.get(), 0, ZK_ERROR_BAD_PARAMETER},
      {image.get(), 0, &good, plane.get(), 0x2, ZK_ERROR_BAD_PARAMETER},
      {image.get(), 0, &good, nullptr, 0, ZK_ERROR_BAD_PARAMETER},   // no pixels and no bit plane
      {image.get(), 0, &bit16, nullptr, 0, ZK_ERROR_BAD_PARAMETER},  // 24 bpp has no cells
      {deep.get(), 0, &bit16, nullptr, 0, ZK_ERROR_BAD_PARAMETER},   // bit 16 of a 16-bit cell
      {image.get(), 0, &good, image.get(), 0, ZK_ERROR_BAD_PARAMETER},  // not 1 bpp
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Z_KernelSetOverlay(c.bmp, c.index, c.record, c.plane, c.flags), c.code) << c.index << " " << c.flags;
    ZARN_OVERLAY out;
    EXPECT_EQ(Z_KernelGetOverlay(c.bmp, 0, &out, nullptr, 0), ZK_ERROR_NO_OVERLAY);
  }
  ZARN_OVERLAY out;
  OwnedBitmap got;
  ASSERT_EQ(Z_KernelSetOverlay(image.get(), 0, &good, plane.get(), 0), ZK_SUCCESS);
  // The plane record size is checked even when the overlay exists.
  EXPECT_EQ(Z_KernelGetOverlay(image.get(), 0, &out, got.get(), 12), ZK_ERROR_STRUCT_SIZE);
  EXPECT_EQ(Z_KernelGetOverlay(image.get(), 16, &out, nullptr, 0), ZK_ERROR_INDEX);
  // Burn refuses flag 1 and a short record size.
  EXPECT_EQ(Z_KernelBurnOverlays(image.get(), sizeof(struct_ZARN_Bitmap), 1), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelBurnOverlays(image.get(), 12, 0), ZK_ERROR_STRUCT_SIZE);
}

// One plane (a 2 x 2 diagonal at displayed (1, 1)) burned into each depth:
// what a set pixel becomes, and that clear pixels and pixels outside the
// plane keep their values.
TEST(KernelOverlay, BurnInkPerDepth) {
  struct Case {
    const char* name;
    int32_t bpp;
    uint32_t color;
    int32_t lowBit, highBit;
    bool isSigned, invertedLut;
    uint32_t background, expected;
  };
  // Worked numbers for the 16-bit cases: bits 0 to 11 of 0xF005 become 0xFFF and the top nibble
  // stays, giving 0xFFFF. Bits 4 to 15 become 0xFFF0 and the low 0x3 stays, giving 0xFFF3. With
  // the falling LUT, white maps to entry 0.
  const Case cases[] = {
      {"colour", 24, 0x112233, -1, -1, false, false, 0x000000, 0x112233},   // read back as a little-endian B, G, R word
      {"colour 32", 32, 0xFF0000, -1, -1, false, false, 0x7F000000, 0x7FFF0000},  // fourth byte kept
      {"gray ramp", 8, 0xFFFFFF, -1, -1, false, false, 5, 255},
      {"gray ramp dark", 8, 0x000000, -1, -1, false, false, 5, 0},
      {"bits", 1, 0xFFFFFF, -1, -1, false, false, 0, 1},
      {"12 of 16", 16, 0xFFFFFF, 0, 11, false, false, 0xF005, 0xFFFF},   // high bits kept
      {"signed 12", 16, 0xFFFFFF, 0, 11, true, false, 0x0005, 0x07FF},   // largest positive
      {"shifted", 16, 0xFFFFFF, 4, 15, false, false, 0x0003, 0xFFF3},    // low bits kept
      {"inverted LUT", 16, 0xFFFFFF, 0, 7, false, true, 0x0080, 0x0000}, // white is value 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap image, plane;
    ASSERT_EQ(Alloc(image, 4, 4, c.bpp), ZK_SUCCESS);
    image->lowBit = c.lowBit;
    image->highBit = c.highBit;
    if (c.isSigned) image->flags |= ZK_FLAG_SIGNED;
    if (c.invertedLut) {
      std::vector<ZARN_RGBQUAD> lut(256);
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(255 - i);
        lut[i] = {v, v, v, 0};
      }
      ASSERT_EQ(Z_KernelSetDisplayLUT(image.get(), lut.data(), 256), ZK_SUCCESS);
    }
    const int32_t cellBits = c.bpp == 16 ? 16 : c.bpp;
    auto pixel = [&](int32_t x, int32_t y) {
      const std::vector<uint8_t> row = ReadRow(image.get(), y);
      // One-bit rows hold the four pixels in the top bits of byte 0, most significant first.
      if (c.bpp == 1) return static_cast<uint32_t>((row[0] >> (7 - x)) & 1);
      uint32_t v = 0;
      // v starts at 0, so the 8- and 24-bit reads leave its upper bytes clear.
      std::memcpy(&v, &row[static_cast<size_t>(x) * cellBits / 8], static_cast<size_t>(cellBits) / 8);
      return v;
    };
    for (int32_t y = 0; y < 4; ++y) {
      // One-bit rows stay zero, which matches that case's background of 0.
      std::vector<uint8_t> row(static_cast<size_t>(image->bytesPerLine), 0);
      for (int32_t x = 0; x < 4 && c.bpp != 1; ++x)
        std::memcpy(&row[static_cast<size_t>(x) * cellBits / 8], &c.background, static_cast<size_t>(cellBits) / 8);
      Z_KernelAccessBitmap(image.get());
      Z_KernelPutRow(image.get(), row.data(), y, static_cast<uint32_t>(row.size()));
      Z_KernelReleaseBitmap(image.get());
    }
    MakePlane(plane, {"#.", ".#"});
    // The diagonal "#." / ".#" at (1,1) covers displayed (1,1) and (2,2). The hidden plane at
    // (0,0) lacks the visible flag, so if burning ignored that flag, pixel (0,0) would change.
    const ZARN_OVERLAY visible = Record(1, 1, 2, 2, ZK_OVERLAY_VISIBLE, c.color);
    const ZARN_OVERLAY hidden = Record(0, 0, 2, 2, 0, c.color);
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 5, &visible, plane.get(), 0), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 0, &hidden, plane.get(), 0), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelBurnOverlays(image.get(), sizeof(struct_ZARN_Bitmap), 0), ZK_SUCCESS);
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        const bool set = (x == 1 && y == 1) || (x == 2 && y == 2);
        EXPECT_EQ(pixel(x, y), set ? c.expected : c.background) << x << "," << y;
      }
    }
  }
}

// Planes lie over the displayed image: a transposed bitmap gets the plane
// where it shows, and a plane hanging over any edge is clipped.
TEST(KernelOverlay, BurnFollowsPerspectiveAndClips) {
  // Overlay coordinates are in displayed space, so the upright copy must show the same pattern for
  // every perspective. The '#' test relies on a white burn into 8 bpp giving 255.
  for (const int32_t perspective : {ZK_VIEW_TOP_LEFT, ZK_VIEW_LEFT_TOP, ZK_VIEW_BOTTOM_RIGHT}) {
    SCOPED_TRACE(perspective);
    OwnedBitmap image, plane, upright;
    ASSERT_EQ(Alloc(image, 5, 3, 8, perspective), ZK_SUCCESS);
    MakePlane(plane, {"###", "#.#", "###"});
    // The corner ring at (-1,-1) shows plane cells (1..2, 1..2): '.', '#' on row 0 and '#', '#' on
    // row 1.
    const ZARN_OVERLAY corner = Record(-1, -1, 3, 3);  // only its lower right 2 x 2 shows
    // The edge ring at (3,1) keeps columns 3 and 4 and rows 1 and 2: "##" on row 1 and "#." on row
    // 2.
    const ZARN_OVERLAY edge = Record(3, 1, 3, 3);      // hangs over the right and bottom edges
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 0, &corner, plane.get(), 0), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelSetOverlay(image.get(), 1, &edge, plane.get(), 0), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelBurnOverlays(image.get(), sizeof(struct_ZARN_Bitmap), 0), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelCopyBitmap(upright.get(), image.get(), sizeof(struct_ZARN_Bitmap), ZK_COPY_TOP_LEFT),
              ZK_SUCCESS);
    const char* expected[] = {".#...", "##.##", "...#."};
    for (int32_t y = 0; y < 3; ++y) {
      const std::vector<uint8_t> row = ReadRow(upright.get(), y);
      std::string line;
      for (int32_t x = 0; x < 5; ++x) line += row[x] == 255 ? '#' : '.';
      EXPECT_EQ(line, expected[y]) << y;
    }
  }
}

}  // namespace
}  // namespace zd::kernel::testing
