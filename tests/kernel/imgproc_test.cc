// The value-mapping functions: ranges, modality rescales and LUTs, windows
// and VOI LUTs, and reading them back.
#include <gtest/gtest.h>
#include <zdicom/imgproc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_test_util.h"

namespace zd::kernel::testing {
namespace {

// A gray layout: the stored depth, the bit range lowBit..highBit holding the value, and whether
// the value is two's complement.
struct GrayFormat {
  std::int32_t bpp;
  std::int32_t lowBit;
  std::int32_t highBit;
  bool isSigned;
};

// A one-row deep gray bitmap with these 16-bit cells; the row padding is
// filled with ones so that reading it would show.
void MakeGray(OwnedBitmap& bmp, const GrayFormat& f, const std::vector<std::uint16_t>& cells) {
  const auto width = static_cast<std::int32_t>(cells.size());
  // One row only, width cells wide.
  ASSERT_EQ(Alloc(bmp, width, 1, f.bpp), ZK_SUCCESS);
  // The whole row, padding included, is set to ones first; the cells then overwrite its start, two
  // bytes each, at 12 bpp too.
  std::memset(bmp->pixels, 0xFF, static_cast<std::size_t>(bmp->bytesPerLine));
  // The cells are copied in host byte order, so they are read back the same way by Cells.
  std::memcpy(bmp->pixels, cells.data(), 2 * cells.size());
  bmp->lowBit = f.lowBit;
  bmp->highBit = f.highBit;
  // The signed flag is only ever added here; the fresh bitmap is expected to start unsigned.
  if (f.isSigned) bmp->flags |= ZK_FLAG_SIGNED;
}

std::vector<std::uint16_t> Cells(const struct_ZARN_Bitmap& bmp) {
  std::vector<std::uint16_t> cells(static_cast<std::size_t>(bmp.width));
  // Reads the first width cells of row 0 raw, overlay bits included.
  std::memcpy(cells.data(), bmp.pixels, 2 * cells.size());
  return cells;
}

// The values as the record describes them, read independently of the code
// under test.
std::vector<std::int32_t> Values(const struct_ZARN_Bitmap& bmp) {
  // A negative lowBit or highBit means unset: the value then spans bits 0..bpp-1, so {12, -1, -1}
  // reads bits 0..11.
  const int low = bmp.lowBit < 0 ? 0 : bmp.lowBit;
  const int high = bmp.highBit < 0 ? bmp.bitsPerPixel - 1 : bmp.highBit;
  const int bits = high - low + 1;
  std::vector<std::int32_t> out;
  for (std::uint16_t cell : Cells(bmp)) {
    // Shifts the value to bit 0 and masks away the bits above highBit (overlays).
    std::int32_t v = (cell >> low) & ((1 << bits) - 1);
    // Sign extension: in kS12, cell 0xF800 masks to 2048, which is at least 1 << 11, and becomes
    // -2048.
    if ((bmp.flags & ZK_FLAG_SIGNED) && v >= (1 << (bits - 1))) v -= 1 << bits;
    out.push_back(v);
  }
  return out;
}

// The display LUT's level for value v of a bitmap with low bit 0.
int Level(const struct_ZARN_Bitmap& bmp, std::int32_t v) {
  // Masking with count - 1 requires a power-of-two count and puts negative values in the upper
  // half: with 4096 entries, -1 reads entry 4095.
  return bmp.displayLut[static_cast<std::uint32_t>(v) & (bmp.displayLutCount - 1)].red;
}

// Z_GetMinMaxVal succeeds with this range.
void ExpectMinMax(struct_ZARN_Bitmap* bmp, std::int32_t min, std::int32_t max) {
  // Both outputs are seeded with 12345 so an output the call never writes fails the check.
  std::int32_t lo = 12345, hi = 12345;
  ASSERT_EQ(Z_GetMinMaxVal(bmp, &lo, &hi), ZK_SUCCESS);
  EXPECT_EQ(lo, min);
  EXPECT_EQ(hi, max);
}

// Struct size, entry count, first mapped value and bits per entry, in the descriptor's field
// order.
DICOMLUTDESCRIPTOR Descriptor(std::uint32_t entries, std::int32_t first, std::uint32_t bits) {
  return DICOMLUTDESCRIPTOR{sizeof(DICOMLUTDESCRIPTOR), entries, first, bits};
}

constexpr GrayFormat kU12{12, 0, 11, false};
constexpr GrayFormat kS12{12, 0, 11, true};
constexpr GrayFormat kU16{16, 0, 15, false};
constexpr GrayFormat kS16{16, 0, 15, true};

TEST(ImgprocMinMax, DeepGrayValuesFollowTheHeader) {
  struct Case {
    const char* name;
    GrayFormat format;
    std::vector<std::uint16_t> cells;
    std::int32_t min, max;
  };
  // Worked cases: kS12 0x0FFF is -1 and 0x0F00 is 3840 - 4096 = -256; bits 4..11 of 0xF80F are
  // 0x80, read as -128; with bits unset, 0xF001 counts as 1, its bits above 11 ignored.
  const Case cases[] = {
      // Overlay bits 12..15 set above the value must not count.
      {"signed 12 with overlays", kS12, {0xF800, 0x17FF, 0xFFFF, 0x1005}, -2048, 2047},
      {"signed 12 all negative", kS12, {0x0FFF, 0x0F00}, -256, -1},
      {"unsigned 12 with overlays", kU12, {0xF000, 0x1ABC}, 0, 0xABC},
      {"unsigned 16", kU16, {7, 65535, 300}, 7, 65535},
      {"signed 16", kS16, {0x8000, 0x7FFF, 0}, -32768, 32767},
      {"bits 4..11, signed", {16, 4, 11, true}, {0xF80F, 0x07F0, 0x0010}, -128, 127},
      {"unset bits of a 12-bit bitmap", {12, -1, -1, false}, {0x0FFF, 0xF001}, 1, 4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    MakeGray(bmp, c.format, c.cells);
    ExpectMinMax(bmp.get(), c.min, c.max);
  }
}

TEST(ImgprocMinMax, PaletteAndColourDepths) {
  struct Case {
    std::int32_t bpp;
    std::int32_t width;
    std::vector<std::uint8_t> row;  // unpadded stored row
    std::int32_t min, max;
  };
  // Width 3 uses the top three bits of 0xE0, all ones; width 9 adds the first bit of 0x00, giving
  // 0 and 1.
  const Case cases[] = {
      {1, 3, {0xE0}, 1, 1},  // the row's unused bits are not pixels
      {1, 9, {0xFF, 0x00}, 0, 1},
      {8, 3, {9, 200, 17}, 9, 200},
      // Blue, green and red all count.
      {24, 2, {40, 50, 60, 30, 250, 45}, 30, 250},
      // The fourth byte is unused.
      {32, 2, {40, 50, 60, 255, 41, 51, 61, 0}, 40, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, c.width, 1, c.bpp), ZK_SUCCESS);
    // The padding is filled with 0x1F at 1 bpp (both bit values present) and 0xFF otherwise, so
    // reading it would move min or max.
    std::memset(bmp->pixels, c.bpp == 1 ? 0x1F : 0xFF, static_cast<std::size_t>(bmp->bytesPerLine));
    std::memcpy(bmp->pixels, c.row.data(), c.row.size());
    ExpectMinMax(bmp.get(), c.min, c.max);
  }
}

TEST(ImgprocModality, RescaleResultsAndLayout) {
  struct Case {
    const char* name;
    GrayFormat format;
    std::vector<std::uint16_t> cells;
    double intercept, slope;
    std::uint32_t flags;
    std::vector<std::int32_t> values;
    bool isSigned;
    std::int32_t highBit;
  };
  // kExtended additionally asks for the full 16-bit width, as the extended cases' high bit 15
  // shows.
  const std::uint32_t kUpdate = ZK_MODALITY_UPDATE;
  const std::uint32_t kExtended = ZK_MODALITY_UPDATE | ZK_MODALITY_EXTENDED;
  // Worked cases: ct maps 4095 to 3071 and cell 0x1000 | 24 to 24 - 1024 = -1000, bit 12 being
  // above the value; signed to unsigned reads 0x0F9C as -100, giving 900, and no result is
  // negative; rounding gives 1 * 0.5 - 1 = -0.5 as -1 and 3 * 0.5 - 1 = 0.5 as 1.
  const Case cases[] = {
      // CT: 12-bit unsigned to Hounsfield units; 3071 needs a 13th bit.
      {"ct",
       kU12,
       {0, 1024, 4095, 0x1000 | 24},
       -1024,
       1,
       kUpdate,
       {-1024, 0, 3071, -1000},
       true,
       12},
      {"ct extended", kU12, {0, 1024, 4095}, -1024, 1, kExtended, {-1024, 0, 3071}, true, 15},
      // Never narrower than the stored width, even when the results are small.
      {"keeps width", kU12, {0, 10}, 0, 1, kUpdate, {0, 10}, false, 11},
      {"signed to unsigned", kS12, {0x0F9C, 50}, 1000, 1, kUpdate, {900, 1050}, false, 11},
      {"negative slope", kU12, {0, 100}, 0, -1, kUpdate, {0, -100}, true, 11},
      {"rounds half away from zero", kU12, {1, 3}, -1, 0.5, kUpdate, {-1, 1}, true, 11},
      {"clamps at 65535", kU16, {0, 40000}, 0, 2, kUpdate, {0, 65535}, false, 15},
      {"clamps signed at both ends", kU16, {0, 40000}, -1000, 1, kUpdate, {-1000, 32767}, true, 15},
      {"clamps at -32768", kS16, {0x8000, 100}, 0, 2, kUpdate, {-32768, 200}, true, 15},
      {"value bits 4..11",
       {16, 4, 11, false},
       {0xF010, 0x0FF0},
       100,
       1,
       kUpdate,
       {101, 355},
       false,
       8},
  };
  // More cases: 40000 * 2 = 80000 clamps to 65535; 40000 - 1000 = 39000 clamps to 32767 because
  // -1000 makes the result signed; the bits 4..11 cells hold 1 and 255, giving 101..355, nine
  // bits, so highBit 8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    MakeGray(bmp, c.format, c.cells);
    ASSERT_EQ(Z_ApplyLinearModalityLUT(bmp.get(), c.intercept, c.slope, c.flags), ZK_SUCCESS);
    // An update always moves the value down to bit 0.
    EXPECT_EQ(bmp->lowBit, 0);
    EXPECT_EQ(bmp->highBit, c.highBit);
    EXPECT_EQ((bmp->flags & ZK_FLAG_SIGNED) != 0, c.isSigned);
    EXPECT_EQ(Values(bmp.rec), c.values);
    // No bit above the new high bit is set: negative results are kept in two's complement within
    // the value bits, not extended through the cell, and old overlays are cleared.
    for (std::uint16_t cell : Cells(bmp.rec)) EXPECT_EQ(cell >> (c.highBit + 1), 0) << cell;
    EXPECT_EQ(bmp->minValue, *std::min_element(c.values.begin(), c.values.end()));
    EXPECT_EQ(bmp->maxValue, *std::max_element(c.values.begin(), c.values.end()));
    // Z_GetMinMaxVal must agree with the minValue and maxValue the rescale stored.
    ExpectMinMax(bmp.get(), bmp->minValue, bmp->maxValue);
  }
}

// Without ZK_MODALITY_UPDATE the record keeps its layout, the results are
// clamped into it and the bits around the value (overlays) stay.
TEST(ImgprocModality, WithoutUpdateTheLayoutStays) {
  OwnedBitmap bmp;
  // Value 1000 sits in bits 2..13 of the first cell, with bit 0 and bits 14..15 set around it;
  // after -1500 the values are -500, 500 and -1500.
  MakeGray(bmp, {16, 2, 13, false}, {0xC000 | (1000 << 2) | 1, 2000 << 2, 0});
  // Set beforehand to show that minValue is left untouched without an update.
  bmp->minValue = 5;
  ASSERT_EQ(Z_ApplyLinearModalityLUT(bmp.get(), -1500, 1, 0), ZK_SUCCESS);
  EXPECT_EQ(bmp->lowBit, 2);
  EXPECT_EQ(bmp->highBit, 13);
  EXPECT_EQ(bmp->flags & ZK_FLAG_SIGNED, 0u);
  EXPECT_EQ(bmp->minValue, 5);
  // -500 and -1500 are clamped to 0 in the unsigned layout, while 0xC000 and bit 0 of the first
  // cell survive.
  EXPECT_EQ(Cells(bmp.rec), (std::vector<std::uint16_t>{0xC001, 500 << 2, 0}));
}

TEST(ImgprocModality, UpdateDropsADisplayLutOfTheOldValues) {
  OwnedBitmap bmp;
  MakeGray(bmp, kU12, {0, 4095});
  ASSERT_EQ(Z_ApplyLinearVOILUT(bmp.get(), 2048, 4096, 0), ZK_SUCCESS);
  ASSERT_EQ(Z_ApplyLinearModalityLUT(bmp.get(), -1024, 1, ZK_MODALITY_UPDATE), ZK_SUCCESS);
  EXPECT_EQ(bmp->displayLut, nullptr);
  EXPECT_EQ(bmp->displayLutCount, 0u);
  // displayHighBit follows the new layout, 12 for the signed range -1024..3071.
  EXPECT_EQ(bmp->displayHighBit, 12);
}

TEST(ImgprocModality, LutClampsAtBothEnds) {
  struct Case {
    const char* name;
    GrayFormat format;
    std::vector<std::uint16_t> cells;
    DICOMLUTDESCRIPTOR descriptor;
    std::vector<std::uint16_t> lut;
    std::uint32_t flags;
    std::vector<std::int32_t> values;
    std::int32_t highBit;
  };
  // Values below the descriptor's first value take entry 0 and values past its last entry take the
  // final entry: unsigned 0 gives 100 and 4095 gives 60000; signed -5 gives 7 and 5 gives 9. 8-bit
  // entries yield high bit 7 and 300 clamps to 255; extended widens to 15.
  const Case cases[] = {
      {"unsigned",
       kU12,
       {0, 10, 11, 12, 4095},
       Descriptor(3, 10, 16),
       {100, 200, 60000},
       ZK_MODALITY_UPDATE,
       {100, 100, 200, 60000, 60000},
       15},
      {"signed input",
       kS12,
       {0x0FFB, 0x0FFE, 0x0FFF, 0, 5},
       Descriptor(3, -2, 16),
       {7, 8, 9},
       ZK_MODALITY_UPDATE,
       {7, 7, 8, 9, 9},
       15},
      // Entries beyond the declared bits are clamped to them.
      {"8-bit entries",
       kU12,
       {0, 1, 2},
       Descriptor(3, 0, 8),
       {5, 255, 300},
       ZK_MODALITY_UPDATE,
       {5, 255, 255},
       7},
      {"8-bit extended",
       kU12,
       {0, 1},
       Descriptor(2, 0, 8),
       {5, 6},
       ZK_MODALITY_UPDATE | ZK_MODALITY_EXTENDED,
       {5, 6},
       15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    MakeGray(bmp, c.format, c.cells);
    ASSERT_EQ(Z_ApplyModalityLUT(bmp.get(), c.lut.data(), &c.descriptor, c.flags), ZK_SUCCESS);
    EXPECT_EQ(bmp->lowBit, 0);
    EXPECT_EQ(bmp->highBit, c.highBit);
    // LUT results are expected unsigned in every case here.
    EXPECT_EQ(bmp->flags & ZK_FLAG_SIGNED, 0u);
    EXPECT_EQ(Values(bmp.rec), c.values);
    EXPECT_EQ(bmp->minValue, *std::min_element(c.values.begin(), c.values.end()));
    EXPECT_EQ(bmp->maxValue, *std::max_element(c.values.begin(), c.values.end()));
  }
}

// PS3.3 C.11.2.1.2.1 worked by hand for center 10, width 5: the ramp runs
// over 7.5 < x <= 11.5 as ((x - 9.5) / 4 + 0.5) * 255.
TEST(ImgprocWindow, LinearFunctionPoints) {
  OwnedBitmap bmp;
  MakeGray(bmp, kU12, {0});
  ASSERT_EQ(Z_ApplyLinearVOILUT(bmp.get(), 10, 5, 0), ZK_SUCCESS);
  // A 12-bit bitmap gets one display entry per stored value, 4096.
  ASSERT_EQ(bmp->displayLutCount, 4096u);
  // Traced through the ramp: x = 8 gives 0.125 * 255 = 31.9, so 32; x = 9 gives 95.6, so 96; x =
  // 10 gives 159.4, so 159; x = 11 gives 223.1, so 223; x = 7 is at most 7.5 and x = 12 above
  // 11.5.
  const int expected[] = {0, 32, 96, 159, 223, 255};
  for (int x = 7; x <= 12; ++x) EXPECT_EQ(Level(bmp.rec, x), expected[x - 7]) << x;
  EXPECT_EQ(Level(bmp.rec, 0), 0);
  EXPECT_EQ(Level(bmp.rec, 4095), 255);
  // Width 1 is a step at center - 0.5; inverted it falls.
  ASSERT_EQ(Z_ApplyLinearVOILUT(bmp.get(), 10, 1, ZK_VOI_INVERT), ZK_SUCCESS);
  // For width 1 both ramp ends meet at 9.5, so 9 is the black side and 10 the white side before
  // inversion swaps them.
  EXPECT_EQ(Level(bmp.rec, 9), 255);
  EXPECT_EQ(Level(bmp.rec, 10), 0);
}

TEST(ImgprocWindow, SignedValuesIndexByTheirBits) {
  OwnedBitmap bmp;
  MakeGray(bmp, kS12, {0});
  // Center 0, width 100: black for x <= -50 and white for x > 49; -49 gives ((-48.5 / 99) + 0.5) *
  // 255 = 2.6, so 3, and -1 gives 126.2, so 126.
  ASSERT_EQ(Z_ApplyLinearVOILUT(bmp.get(), 0, 100, 0), ZK_SUCCESS);
  // -2048 is read at entry 2048 through Level's mask, so the signed values do index the upper
  // half.
  EXPECT_EQ(Level(bmp.rec, -2048), 0);
  EXPECT_EQ(Level(bmp.rec, -50), 0);
  EXPECT_EQ(Level(bmp.rec, -49), 3);
  EXPECT_EQ(Level(bmp.rec, 49), 255);
  EXPECT_EQ(Level(bmp.rec, 2047), 255);
  EXPECT_EQ(Level(bmp.rec, -1), 126);
}

struct WindowCase {
  const char* name;
  // The existing note holds: bpp 8 cases make an 8-bit palette bitmap, not a MakeGray one.
  GrayFormat format;  // bpp 8: an 8-bit gray palette bitmap
  double center, width;
  std::uint32_t flags;
};

// The levels a bitmap shows for each of its values, in value order.
std::vector<int> Shown(const struct_ZARN_Bitmap& bmp, const GrayFormat& f) {
  std::vector<int> out;
  // An 8-bit gray bitmap shows its window through the 256-entry colour table, not a display LUT.
  if (f.bpp == 8) {
    for (int i = 0; i < 256; ++i) out.push_back(bmp.colorTable[i].red);
    return out;
  }
  const int bits = f.highBit - f.lowBit + 1;
  // Deep gray enumerates every value the bits can hold: -2048..2047 for kS12, 0..65535 for kU16.
  const int lo = f.isSigned ? -(1 << (bits - 1)) : 0;
  for (int v = lo; v < lo + (1 << bits); ++v) out.push_back(Level(bmp, v));
  return out;
}

TEST(ImgprocWindow, RoundTripGivesTheWindowBack) {
  // Unset bits, as on a plain 8-bit bitmap.
  const GrayFormat k8{8, -1, -1, false};
  const WindowCase cases[] = {
      {"ct brain, signed 12", kS12, 40, 80, 0},
      {"ct abdomen, signed 12", kS12, 40, 400, 0},
      {"ct lung, signed 16", kS16, -600, 1500, 0},
      {"ct bone, signed 16, inverted", kS16, 300, 1500, ZK_VOI_INVERT},
      {"mr, unsigned 12", kU12, 600, 1200, 0},
      {"mr, unsigned 16", kU16, 30000, 20000, 0},
      {"unsigned 16 narrow fractional", kU16, 1234.5, 37, ZK_VOI_INVERT},
      {"full range, unsigned 12", kU12, 2048, 4096, 0},
      {"below zero, unsigned 12", kU12, 40, 400, 0},
      {"width 1", kU12, 100, 1, 0},
      {"width 1 inverted, signed", kS12, -7, 1, ZK_VOI_INVERT},
      {"width 2", kU12, 100.3, 2, 0},
      {"width 3", kS12, -20, 3, 0},
      {"8-bit palette", k8, 127, 255, 0},
      {"8-bit palette narrow inverted", k8, 100, 50, ZK_VOI_INVERT},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    if (c.format.bpp == 8) {
      // Palette cases use a plain 2 x 2 8-bit bitmap, whose table the window rewrites.
      ASSERT_EQ(Alloc(bmp, 2, 2, 8), ZK_SUCCESS);
    } else {
      MakeGray(bmp, c.format, {0});
    }
    ASSERT_EQ(Z_ApplyLinearVOILUT(bmp.get(), c.center, c.width, c.flags), ZK_SUCCESS);
    const std::vector<int> shown = Shown(bmp.rec, c.format);
    double center = 0, width = 0;
    ASSERT_EQ(Z_GetLinearVOILUT(bmp.get(), &center, &width), ZK_SUCCESS);
    // 256 levels place the window to within one level's span of values.
    const double tolerance = std::max(0.5, c.width / 255);
    EXPECT_NEAR(center, c.center, tolerance);
    EXPECT_NEAR(width, c.width, tolerance);
    // The window read back shows the same picture, within one level.
    ASSERT_EQ(Z_ApplyLinearVOILUT(bmp.get(), center, width, c.flags), ZK_SUCCESS);
    const std::vector<int> again = Shown(bmp.rec, c.format);
    // Compares value by value, so a shift of the ramp by even one value past one level fails.
    for (std::size_t i = 0; i < shown.size(); ++i)
      ASSERT_LE(std::abs(shown[i] - again[i]), 1) << "value index " << i;
  }
}

// The insertion code writes a window for plain and inverted gray and a VOI
// LUT otherwise: a window over signed values must read as a window, although
// its negative values sit in the upper half of the LUT.
TEST(ImgprocWindow, SignedWindowReadsAsGray) {
  for (std::uint32_t flags : {0u, ZK_VOI_INVERT}) {
    OwnedBitmap bmp;
    MakeGray(bmp, kS12, {0});
    ASSERT_EQ(Z_ApplyLinearVOILUT(bmp.get(), 40, 400, flags), ZK_SUCCESS);
    // Flags 0 must read as normal gray and ZK_VOI_INVERT as inverted.
    EXPECT_EQ(Z_KernelIsGrayscale(bmp.get()), flags ? ZK_GRAY_INVERTED : ZK_GRAY_NORMAL);
  }
}

TEST(ImgprocWindow, CurvedOrMissingLutHasNoWindow) {
  OwnedBitmap bmp;
  MakeGray(bmp, kU12, {0});
  double center = 0, width = 0;
  // Without any display LUT there is no window to read.
  EXPECT_EQ(Z_GetLinearVOILUT(bmp.get(), &center, &width), ZK_ERROR_FORMAT);
  std::vector<ZARN_RGBQUAD> lut(4096);
  for (int i = 0; i < 4096; ++i) {
    // A square-root curve, so no straight ramp fits it and the read must fail.
    const auto l = static_cast<std::uint8_t>(std::sqrt(i / 4095.0) * 255);
    lut[i] = ZARN_RGBQUAD{l, l, l, 0};
  }
  ASSERT_EQ(Z_KernelSetDisplayLUT(bmp.get(), lut.data(), 4096), ZK_SUCCESS);
  EXPECT_EQ(Z_GetLinearVOILUT(bmp.get(), &center, &width), ZK_ERROR_FORMAT);
  // A flat LUT has no ramp at all and is refused as well.
  std::fill(lut.begin(), lut.end(), ZARN_RGBQUAD{90, 90, 90, 0});
  ASSERT_EQ(Z_KernelSetDisplayLUT(bmp.get(), lut.data(), 4096), ZK_SUCCESS);
  EXPECT_EQ(Z_GetLinearVOILUT(bmp.get(), &center, &width), ZK_ERROR_FORMAT);
}

TEST(ImgprocVoiLut, EntriesScaleToGrayLevels) {
  struct Case {
    const char* name;
    GrayFormat format;
    DICOMLUTDESCRIPTOR descriptor;
    std::vector<std::uint16_t> lut;
    std::uint32_t flags;
    std::vector<std::int32_t> values;
    std::vector<int> levels;
  };
  // Worked cases: with entries from 100, value 101 takes 32768, scaled 32768 / 65535 * 255 =
  // 127.5, so 128; inverted 8-bit entries give 255, 127 and 0; from -1, value 0 takes 4095 and
  // value 1 takes 9000, clamped to 4095, both giving 255.
  const Case cases[] = {
      {"16-bit entries",
       kU12,
       Descriptor(3, 100, 16),
       {0, 32768, 65535},
       0,
       {0, 100, 101, 102, 4095},
       {0, 0, 128, 255, 255}},
      {"8-bit entries inverted",
       kU12,
       Descriptor(3, 0, 8),
       {0, 128, 255},
       ZK_VOI_INVERT,
       {0, 1, 2, 3},
       {255, 127, 0, 0}},
      {"12-bit entries, clamped above",
       kS12,
       Descriptor(3, -1, 12),
       {0, 4095, 9000},
       0,
       {-2048, -1, 0, 1, 2047},
       {0, 0, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    MakeGray(bmp, c.format, {0});
    ASSERT_EQ(Z_ApplyVOILUT(bmp.get(), c.lut.data(), &c.descriptor, c.flags), ZK_SUCCESS);
    // Levels come through Level, so signed values index the upper half as stored.
    for (std::size_t i = 0; i < c.values.size(); ++i)
      EXPECT_EQ(Level(bmp.rec, c.values[i]), c.levels[i]) << c.values[i];
  }
}

TEST(ImgprocVoiLut, EightBitGrayGetsAPalette) {
  OwnedBitmap bmp;
  ASSERT_EQ(Alloc(bmp, 4, 1, 8), ZK_SUCCESS);
  const std::uint16_t lut[] = {10, 20};
  const DICOMLUTDESCRIPTOR d = Descriptor(2, 5, 8);
  // Entries start at index 5; indexes past the last entry repeat 20 and indexes below 5 are not
  // checked.
  ASSERT_EQ(Z_ApplyVOILUT(bmp.get(), lut, &d, 0), ZK_SUCCESS);
  EXPECT_EQ(bmp->colorCount, 256u);
  // 8-bit gray is changed through the colour table only; no display LUT is made.
  EXPECT_EQ(bmp->displayLut, nullptr);
  EXPECT_EQ(bmp->colorTable[5].red, 10);
  EXPECT_EQ(bmp->colorTable[6].green, 20);
  EXPECT_EQ(bmp->colorTable[255].blue, 20);
  // A colour palette is not a gray scale: it is refused and kept.
  ZARN_RGBQUAD colours[2] = {{0, 0, 255, 0}, {0, 255, 0, 0}};
  ASSERT_EQ(Z_KernelSetColorTable(bmp.get(), colours, 2), ZK_SUCCESS);
  EXPECT_EQ(Z_ApplyLinearVOILUT(bmp.get(), 100, 50, 0), ZK_ERROR_BITS_PER_PIXEL);
  // The first colour was written with 255 in its third byte, and that byte is read back as red, so
  // the palette is unchanged.
  EXPECT_EQ(bmp->colorTable[0].red, 255);
}

TEST(ImgprocCount, RangeOfTheRamp) {
  struct Case {
    const char* name;
    GrayFormat format;
    double center, width;
    std::uint32_t flags;
    std::int32_t count, first;
  };
  // The last case's ramp lies past 4095, so every value is black and the count is one colour from
  // value 0.
  const Case cases[] = {
      // Last black value 75, first white 124.
      {"unsigned", kU12, 100, 50, ZK_COUNT_UNSIGNED, 50, 75},
      // Last black -50, first white 49.
      {"signed", kS12, 0, 100, ZK_COUNT_SIGNED, 100, -50},
      {"signed by the bitmap's flag", kS12, 0, 100, 0, 100, -50},
      // In index order the negative values follow the positive ones, so the
      // table neither starts black nor ends white.
      {"signed read unsigned", kS12, 0, 100, ZK_COUNT_UNSIGNED, 4096, 0},
      {"window beyond the values", kU12, 5000, 10, ZK_COUNT_UNSIGNED, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    MakeGray(bmp, c.format, {0});
    // The LUT is always built with flags 0; only the count's flags vary.
    ASSERT_EQ(Z_ApplyLinearVOILUT(bmp.get(), c.center, c.width, 0), ZK_SUCCESS);
    std::int32_t first = 12345;
    EXPECT_EQ(Z_CountLUTColors(bmp.get(), c.flags, &first), c.count);
    EXPECT_EQ(first, c.first);
  }
}

// What the insertion code writes from the count (first value, the red
// levels as 8-bit entries) shows the same picture when read back as a VOI LUT.
TEST(ImgprocCount, WrittenVoiLutShowsTheSameLevels) {
  for (const GrayFormat& f : {kU12, kS12, kS16}) {
    SCOPED_TRACE(f.isSigned);
    OwnedBitmap bmp;
    MakeGray(bmp, f, {0});
    // Six 8-bit entries from value -2, applied inverted, so the count covers a stretch near zero.
    const std::uint16_t curve[] = {0, 3, 40, 41, 200, 255};
    const DICOMLUTDESCRIPTOR d = Descriptor(6, -2, 8);
    ASSERT_EQ(Z_ApplyVOILUT(bmp.get(), curve, &d, ZK_VOI_INVERT), ZK_SUCCESS);
    const std::vector<int> shown = Shown(bmp.rec, f);
    std::int32_t first = 0;
    const std::int32_t count =
        Z_CountLUTColors(bmp.get(), f.isSigned ? ZK_COUNT_SIGNED : ZK_COUNT_UNSIGNED, &first);
    ASSERT_GT(count, 0);
    std::vector<std::uint16_t> data;
    // Entries are rebuilt from the levels shown at first .. first + count - 1, walked in signed
    // order for signed formats.
    for (std::int32_t v = first; v < first + count; ++v)
      data.push_back(static_cast<std::uint16_t>(Level(bmp.rec, v)));
    const DICOMLUTDESCRIPTOR written = Descriptor(static_cast<std::uint32_t>(count), first, 8);
    // Applied without invert, because the captured levels are already inverted.
    ASSERT_EQ(Z_ApplyVOILUT(bmp.get(), data.data(), &written, 0), ZK_SUCCESS);
    EXPECT_EQ(Shown(bmp.rec, f), shown);
  }
}

TEST(ImgprocErrors, Codes) {
  OwnedBitmap gray, colour, empty, bad;
  MakeGray(gray, kU12, {1, 2});
  ASSERT_EQ(Alloc(colour, 2, 2, 24), ZK_SUCCESS);
  // Initialised without pixels, so every call on it expects NOT_ALLOCATED.
  ASSERT_EQ(Z_KernelInitBitmap(empty.get(), sizeof(struct_ZARN_Bitmap), 2, 2, 16), ZK_SUCCESS);
  MakeGray(bad, kU12, {1});
  // A wrong record size must give STRUCT_SIZE ahead of any pixel work.
  bad->structSize = 4;
  const std::uint16_t lut[] = {1, 2};
  const DICOMLUTDESCRIPTOR ok = Descriptor(2, 0, 16);
  const DICOMLUTDESCRIPTOR noEntries = Descriptor(0, 0, 16);
  const DICOMLUTDESCRIPTOR bits7 = Descriptor(2, 0, 7);
  const DICOMLUTDESCRIPTOR bits17 = Descriptor(2, 0, 17);
  DICOMLUTDESCRIPTOR wrongSize = ok;
  // A descriptor with the wrong size gives STRUCT_SIZE.
  wrongSize.structSize = 8;
  std::int32_t a = 0, b = 0;
  double c = 0, w = 0;
  struct Case {
    const char* name;
    std::int32_t got, expected;
  };
  const Case cases[] = {
      {"minmax null bitmap", Z_GetMinMaxVal(nullptr, &a, &b), ZK_ERROR_BAD_PARAMETER},
      {"minmax null out", Z_GetMinMaxVal(gray.get(), &a, nullptr), ZK_ERROR_BAD_PARAMETER},
      {"minmax struct size", Z_GetMinMaxVal(bad.get(), &a, &b), ZK_ERROR_STRUCT_SIZE},
      {"minmax no pixels", Z_GetMinMaxVal(empty.get(), &a, &b), ZK_ERROR_NOT_ALLOCATED},
      {"rescale null", Z_ApplyLinearModalityLUT(nullptr, 0, 1, 2), ZK_ERROR_BAD_PARAMETER},
      {"rescale colour", Z_ApplyLinearModalityLUT(colour.get(), 0, 1, 2), ZK_ERROR_BITS_PER_PIXEL},
      {"rescale struct size", Z_ApplyLinearModalityLUT(bad.get(), 0, 1, 2), ZK_ERROR_STRUCT_SIZE},
      {"rescale no pixels", Z_ApplyLinearModalityLUT(empty.get(), 0, 1, 2), ZK_ERROR_NOT_ALLOCATED},
      {"rescale nan", Z_ApplyLinearModalityLUT(gray.get(), NAN, 1, 2), ZK_ERROR_BAD_PARAMETER},
      {"mlut null lut", Z_ApplyModalityLUT(gray.get(), nullptr, &ok, 2), ZK_ERROR_BAD_PARAMETER},
      {"mlut null descriptor", Z_ApplyModalityLUT(gray.get(), lut, nullptr, 2),
       ZK_ERROR_BAD_PARAMETER},
      {"mlut no entries", Z_ApplyModalityLUT(gray.get(), lut, &noEntries, 2),
       ZK_ERROR_BAD_PARAMETER},
      {"mlut 7 bits", Z_ApplyModalityLUT(gray.get(), lut, &bits7, 2), ZK_ERROR_BAD_PARAMETER},
      {"mlut 17 bits", Z_ApplyModalityLUT(gray.get(), lut, &bits17, 2), ZK_ERROR_BAD_PARAMETER},
      {"mlut descriptor size", Z_ApplyModalityLUT(gray.get(), lut, &wrongSize, 2),
       ZK_ERROR_STRUCT_SIZE},
      {"mlut colour", Z_ApplyModalityLUT(colour.get(), lut, &ok, 2), ZK_ERROR_BITS_PER_PIXEL},
      {"window width", Z_ApplyLinearVOILUT(gray.get(), 10, 0.5, 0), ZK_ERROR_BAD_PARAMETER},
      {"window colour", Z_ApplyLinearVOILUT(colour.get(), 10, 5, 0), ZK_ERROR_BITS_PER_PIXEL},
      {"window no pixels", Z_ApplyLinearVOILUT(empty.get(), 10, 5, 0), ZK_ERROR_NOT_ALLOCATED},
      {"voi no entries", Z_ApplyVOILUT(gray.get(), lut, &noEntries, 0), ZK_ERROR_BAD_PARAMETER},
      {"voi 17 bits", Z_ApplyVOILUT(gray.get(), lut, &bits17, 0), ZK_ERROR_BAD_PARAMETER},
      {"voi descriptor size", Z_ApplyVOILUT(gray.get(), lut, &wrongSize, 0), ZK_ERROR_STRUCT_SIZE},
      {"voi struct size", Z_ApplyVOILUT(bad.get(), lut, &ok, 0), ZK_ERROR_STRUCT_SIZE},
      {"get window null out", Z_GetLinearVOILUT(gray.get(), &c, nullptr), ZK_ERROR_BAD_PARAMETER},
      {"get window colour", Z_GetLinearVOILUT(colour.get(), &c, &w), ZK_ERROR_BITS_PER_PIXEL},
      {"count null first", Z_CountLUTColors(gray.get(), 1, nullptr), ZK_ERROR_BAD_PARAMETER},
      {"count no lut", Z_CountLUTColors(gray.get(), 1, &a), ZK_ERROR_FORMAT},
      {"count both orders", Z_CountLUTColors(gray.get(), 3, &a), ZK_ERROR_BAD_PARAMETER},
      {"count colour", Z_CountLUTColors(colour.get(), 1, &a), ZK_ERROR_BITS_PER_PIXEL},
  };
  // All calls ran while cases was being built; only the codes are compared here.
  for (const Case& k : cases) EXPECT_EQ(k.got, k.expected) << k.name;
  // High bit beyond the cell or below the low bit names no value.
  gray->highBit = 16;
  EXPECT_EQ(Z_GetMinMaxVal(gray.get(), &a, &b), ZK_ERROR_BAD_PARAMETER);
  gray->lowBit = 5;
  gray->highBit = 4;
  EXPECT_EQ(Z_ApplyLinearModalityLUT(gray.get(), 0, 1, 2), ZK_ERROR_BAD_PARAMETER);
  // A refused call changed nothing.
  gray->lowBit = 0;
  gray->highBit = 11;
  // Cells 1 and 2 are as MakeGray wrote them, so neither refused call wrote to the pixels.
  EXPECT_EQ(Cells(gray.rec), (std::vector<std::uint16_t>{1, 2}));
  // bad gets its real record size back before it leaves scope.
  bad->structSize = sizeof(struct_ZARN_Bitmap);
}

// A whole 512 x 512 frame of 12-bit values takes the rescale (speed is
// measured in bench/, not here).
TEST(ImgprocModality, WholeFrameTakesTheRescale) {
  OwnedBitmap bmp;
  ASSERT_EQ(Alloc(bmp, 512, 512, 16), ZK_SUCCESS);
  for (int i = 0; i < 512 * 512; ++i) {
    // i * 7 is cut to 16 bits, so bits 12..15 act as overlays above the 12-bit value.
    const auto cell = static_cast<std::uint16_t>(i * 7);
    std::memcpy(bmp->pixels + 2 * i, &cell, 2);
  }
  bmp->lowBit = 0;
  bmp->highBit = 11;
  std::int32_t min = 0, max = 0;
  ASSERT_EQ(Z_GetMinMaxVal(bmp.get(), &min, &max), ZK_SUCCESS);
  ASSERT_EQ(Z_ApplyLinearModalityLUT(bmp.get(), -1024, 1, ZK_MODALITY_UPDATE), ZK_SUCCESS);
  // Cell 0 holds value 0, so the smallest rescaled value is 0 - 1024.
  EXPECT_EQ(bmp->minValue, -1024);
}

}  // namespace
}  // namespace zd::kernel::testing
