// The kernel's conversions: gray of 8, 12 or 16 bits, colour resolution
// (24 bpp, 8 bpp onto a given or an optimised palette) and resize.
#include <gtest/gtest.h>
#include <zdicom/kernel.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "kernel/bitmap_layout.h"
#include "kernel/palette_quantize.h"
#include "kernel_test_util.h"

namespace zd::kernel::testing {
namespace {

// Struct size passed to every kernel call. The failure tests pass kSize - 4, kSize + 1 and kSize +
// 8 to reach ZK_ERROR_STRUCT_SIZE.
constexpr uint32_t kSize = sizeof(struct_ZARN_Bitmap);

// A displayed pixel as its raw value: palette index, cell, or the colour
// bytes as a little-endian word (0xRRGGBB for 24 bpp).
using PixelFn = std::function<uint32_t(int x, int y)>;

// Takes a displayed coordinate. StoredPositionOf maps it through the bitmap's perspective to a
// stored row and column, so every check in this file works on displayed pixels whatever the stored
// layout.
uint32_t Get(const struct_ZARN_Bitmap& b, int x, int y) {
  const StoredPosition at = StoredPositionOf(b.viewPerspective, b.width, b.height, x, y);
  return ReadPixel(RowPointer(b, at.row), b.bitsPerPixel, at.column);
}

// Mirror of Get. A value written at a displayed (x, y) reads back there under any perspective,
// which lets each test fill and check in the same displayed terms.
void Set(struct_ZARN_Bitmap& b, int x, int y, uint32_t v) {
  const StoredPosition at = StoredPositionOf(b.viewPerspective, b.width, b.height, x, y);
  WritePixel(RowPointer(b, at.row), b.bitsPerPixel, at.column, v);
}

// Allocates a bitmap and fills its displayed pixels.
void Make(OwnedBitmap& b, int w, int h, int32_t bpp, int32_t perspective, const PixelFn& f) {
  // ASSERT_EQ in a void helper returns from Make only. A failed allocation then stops the fill,
  // and the calling test goes on to its own checks.
  ASSERT_EQ(Alloc(b, w, h, bpp, perspective), ZK_SUCCESS);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Set(b.rec, x, y, f(x, y));
}

// Unpacks 0xRRGGBB into a quad with the low byte as blue and reserved set to zero. For example
// 0x804020 gives blue 0x20, green 0x40, red 0x80.
ZARN_RGBQUAD Quad(uint32_t rgb) {
  return ZARN_RGBQUAD{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
                      static_cast<uint8_t>(rgb >> 16), 0};
}

// Inverse of Quad that ignores the reserved byte, so Rgb(Quad(c)) equals c & 0xFFFFFF.
uint32_t Rgb(const ZARN_RGBQUAD& q) {
  return q.blue | q.green << 8 | static_cast<uint32_t>(q.red) << 16;
}

// Weighted sum of red, green and blue, rounded. The weights add up to 1, so a gray 0xC8C8C8 gives
// back 200; pure red 0xFF0000 gives 76.245, which rounds to 76.
int Luma(uint32_t rgb) {
  return static_cast<int>(std::lround(0.299 * (rgb >> 16 & 255) + 0.587 * (rgb >> 8 & 255) +
                                      0.114 * (rgb & 255)));
}

// A palette of clearly distinct colours, entry i = 0xRRGGBB below.
std::vector<ZARN_RGBQUAD> ColourPalette() {
  // Builds a full 256-entry table so that any 8-bit index has a colour.
  std::vector<ZARN_RGBQUAD> table(256);
  // Keeps bits 8..31 of the 32-bit wrapped product. Entry 0 is black; entry 1 is 0x9E3779, with
  // red 0x9E, green 0x37 and blue 0x79.
  for (uint32_t i = 0; i < 256; ++i) table[i] = Quad((i * 0x9E3779B1u) >> 8);
  return table;
}

// The source depths of the tables, each with its displayed colour (0xRRGGBB)
// and, for deep gray, the level it shows.
struct Source {
  const char* name;
  int32_t bpp;
  // Set on a source only when MakeSource should raise ZK_FLAG_SIGNED. The raw bit patterns stay
  // the same either way.
  bool isSigned;
  PixelFn value;  // raw pixel
  // Maps a raw pixel to the colour it displays as 0xRRGGBB. Expected results for every conversion
  // come from this mapping.
  std::function<uint32_t(uint32_t raw)> colour;
};

// Each source fills a 7 x 5 image in the tests that use it. Its value function gives repeated but
// varied raw values, and its colour function gives what that value should look like.
std::vector<Source> Sources() {
  // Static so the capture-free lambda of the palette source can read it. It is the same table
  // MakeSource installs on that bitmap.
  static const std::vector<ZARN_RGBQUAD> palette = ColourPalette();
  // Repeats a level in all three channels, so level 200 becomes 0xC8C8C8.
  const auto gray = [](uint32_t level) { return level * 0x010101u; };
  // The deep colour functions keep the top eight bits: 12-bit 4095 shows 255 and 16-bit 0xFF00
  // shows 255. The signed one flips the sign bit first, so raw 0x8000 (-32768) shows 0, raw 0
  // shows 128 and raw 0x7FFF shows 255. The 32 bpp values carry a nonzero top byte that the
  // displayed colour drops.
  return {
      {"1 bpp", 1, false, [](int x, int y) -> uint32_t { return (x * 3 + y) % 5 < 2; },
       [gray](uint32_t v) { return gray(v ? 255 : 0); }},
      {"8 bpp gray", 8, false, [](int x, int y) -> uint32_t { return (x * 37 + y * 11) % 256; },
       gray},
      {"8 bpp palette", 8, false, [](int x, int y) -> uint32_t { return (x * 37 + y * 11) % 256; },
       [](uint32_t v) { return Rgb(palette[v]); }},
      {"12 bpp", 12, false, [](int x, int y) -> uint32_t { return (x * 577 + y * 131) % 4096; },
       [gray](uint32_t v) { return gray(v >> 4); }},
      {"16 bpp", 16, false, [](int x, int y) -> uint32_t { return (x * 9001 + y * 313) % 65536; },
       [gray](uint32_t v) { return gray(v >> 8); }},
      {"16 bpp signed", 16, true,
       [](int x, int y) -> uint32_t { return (x * 9001 + y * 313) % 65536; },
       [gray](uint32_t v) { return gray(((v ^ 0x8000u) >> 8)); }},
      {"24 bpp", 24, false, [](int x, int y) -> uint32_t { return (x * 0x13579Bu + y * 0x2468ACu) & 0xFFFFFFu; },
       [](uint32_t v) { return v; }},
      {"32 bpp", 32, false,
       [](int x, int y) -> uint32_t { return 0xA5000000u | ((x * 0x13579Bu + y * 0x2468ACu) & 0xFFFFFFu); },
       [](uint32_t v) { return v & 0xFFFFFFu; }},
  };
}

// Allocates and fills through Make. It then adds the parts a plain fill cannot carry: the colour
// table and the signed flag.
void MakeSource(OwnedBitmap& b, const Source& s, int w, int h, int32_t perspective) {
  Make(b, w, h, s.bpp, perspective, s.value);
  // Found by name alone. A source renamed away from this exact string would get no table, and its
  // 8-bit values would be checked as gray.
  if (std::string(s.name) == "8 bpp palette") {
    const std::vector<ZARN_RGBQUAD> palette = ColourPalette();
    ASSERT_EQ(Z_KernelSetColorTable(b.get(), palette.data(), 256), ZK_SUCCESS);
  }
  // Set after the fill, because it changes only how the stored bits are read.
  if (s.isSigned) b->flags |= ZK_FLAG_SIGNED;
}

// Everything a failed call must leave alone.
struct Snapshot {
  // A plain copy of the record, so Same also sees any changed pointer, for example one left by a
  // reallocation.
  struct_ZARN_Bitmap rec;
  std::vector<uint8_t> pixels;
  // A record without pixels (only initialised) snapshots just its fields.
  explicit Snapshot(const struct_ZARN_Bitmap& b) : rec(b) {
    if (b.pixels)
      pixels.assign(b.pixels, b.pixels + static_cast<std::size_t>(b.bytesPerLine) * StoredRows(b));
  }
  // True only when the record bytes match and, if pixels were taken, the same number of stored
  // bytes match. Equal records mean b.pixels is the same pointer that was copied.
  bool Same(const struct_ZARN_Bitmap& b) const {
    if (std::memcmp(&rec, &b, sizeof rec) != 0) return false;
    // An empty pixel copy means there was nothing to compare, so the record alone decides.
    return pixels.empty() ||
           std::memcmp(pixels.data(), b.pixels, pixels.size()) == 0;
  }
};

// Every test that loops over these runs twice, once per perspective, so the stored-position
// mapping in Get and Set is exercised both ways.
const int32_t kPerspectives[] = {ZK_VIEW_TOP_LEFT, ZK_VIEW_RIGHT_TOP};

// Rows handed out with their padding must not carry stale heap bytes.
bool PaddingIsClear(const struct_ZARN_Bitmap& b) {
  // Bytes of a line that hold pixel data. Everything from there up to bytesPerLine is padding.
  // With 7 columns of 24 bits, the data is 21 bytes, so a 24-byte line has three padding bytes
  // that must be zero.
  const std::uint64_t data = RowDataBytes(b.bitsPerPixel, StoredColumns(b));
  // Walks stored rows and not displayed ones, because padding exists only in the stored layout.
  for (int32_t r = 0; r < StoredRows(b); ++r) {
    const uint8_t* row = RowPointer(b, r);
    for (std::uint64_t i = data; i < static_cast<std::uint64_t>(b.bytesPerLine); ++i)
      if (row[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------- gray

TEST(KernelConvertToGray, EveryDepthToEveryGrayDepth) {
  // One OwnedBitmap is made and destroyed per iteration, so Balanced at the end covers every
  // conversion in the loops.
  const LeakProbe probe;
  for (const Source& s : Sources()) {
    for (int32_t perspective : kPerspectives) {
      for (int32_t bits : {8, 12, 16}) {
        SCOPED_TRACE(::testing::Message() << s.name << " perspective " << perspective << " to " << bits);
        OwnedBitmap b;
        MakeSource(b, s, 7, 5, perspective);
        // Two different resolutions, so a swapped or reset pair shows up as a failure.
        b->xResolution = 300;
        b->yResolution = 150;
        ASSERT_EQ(Z_KernelConvertToGray(b.get(), kSize, bits), ZK_SUCCESS);
        EXPECT_EQ(b->bitsPerPixel, bits);
        EXPECT_EQ(b->width, 7);
        EXPECT_EQ(b->height, 5);
        EXPECT_EQ(b->viewPerspective, perspective);
        EXPECT_EQ(b->xResolution, 300);
        EXPECT_EQ(b->yResolution, 150);
        // An 8-bit result is indexed through a gray-ramp table; 12- and 16-bit results hold gray
        // values directly.
        EXPECT_EQ(b->colorOrder, bits == 8 ? ZK_ORDER_PALETTE : ZK_ORDER_GRAY);
        EXPECT_EQ(b->bytesPerLine % 4, 0);
        EXPECT_TRUE(PaddingIsClear(b.rec));
        // Deep sources keep their values as numbers, while shallow ones (1, 8, 24, 32 bpp) become
        // 8-bit luma levels even in a 16-bit result.
        const bool deepSource = s.bpp == 12 || s.bpp == 16;
        // Running extremes of the expected signed values, which the bitmap's minValue and maxValue
        // must match.
        int32_t least = INT32_MAX, most = INT32_MIN;
        for (int y = 0; y < 5; ++y) {
          for (int x = 0; x < 7; ++x) {
            const uint32_t raw = s.value(x, y);
            const uint32_t got = Get(b.rec, x, y);
            int32_t expected;
            if (!deepSource) {
              expected = Luma(s.colour(raw));  // shallow sources keep 8-bit levels
            } else if (bits == 8) {
              // To 8 bits, a deep source shows its displayed level, for example 16-bit 0x7F00
              // gives 0x7F.
              expected = static_cast<int32_t>(s.colour(raw) & 255);
            } else if (bits == 16 || s.bpp == 12) {
              // Kept as they are: a 12-bit source fits 12 or 16 bits. A signed one is read as its
              // 16-bit two's complement.
              expected = s.isSigned ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
            } else {
              // Full 16-bit values do not fit 12 bits: their top 12 bits.
              expected = s.isSigned ? static_cast<int16_t>(raw) >> 4 : static_cast<int32_t>(raw >> 4);
            }
            // Sign-extends from highBit. With highBit 11, a cell of 0xFFF shifted left by 20 is
            // 0xFFF00000, and an arithmetic shift back gives -1. For 8-bit results the unsigned
            // value is used instead.
            const int shift = 31 - b->highBit;
            const int32_t value = bits != 8 && (b->flags & ZK_FLAG_SIGNED)
                                      ? static_cast<int32_t>(got << shift) >> shift
                                      : static_cast<int32_t>(got);
            ASSERT_EQ(value, expected) << "at " << x << "," << y;
            least = std::min(least, expected);
            most = std::max(most, expected);
          }
        }
        // Range over the signed values, so a signed 16-bit source gives a negative minValue.
        EXPECT_EQ(b->minValue, least);
        EXPECT_EQ(b->maxValue, most);
        if (bits == 8) {
          ASSERT_NE(b->colorTable, nullptr);
          EXPECT_EQ(b->colorCount, 256u);
          // The 8-bit result's table is a ramp where entry i has level i.
          EXPECT_EQ(b->colorTable[200].green, 200);  // gray ramp
          EXPECT_EQ(FamilyOf(b->colorTable), ZK_MEMORY_FAMILY_2);
          EXPECT_EQ(b->flags & ZK_FLAG_SIGNED, 0u);
        } else {
          EXPECT_EQ(b->colorTable, nullptr);
          EXPECT_EQ(b->lowBit, 0);
          // A 12-bit source, or any 12-bit result, ends with highBit 11. 16-bit to 16-bit keeps
          // 15. Shallow sources keep their 8-bit levels, so highBit is 7 even in 12 or 16 bits.
          EXPECT_EQ(b->highBit, deepSource ? (bits == 12 || s.bpp == 12 ? 11 : 15) : 7);
          EXPECT_EQ(b->displayHighBit, b->highBit);
          EXPECT_EQ((b->flags & ZK_FLAG_SIGNED) != 0, s.isSigned);
        }
      }
    }
  }
  // Checked outside the loops, after all their bitmaps are freed.
  EXPECT_TRUE(probe.Balanced());
}

TEST(KernelConvertToGray, EightToSixteenAndBackIsExact) {
  OwnedBitmap b;
  // A 16 x 16 image holding each 8-bit value once, value y * 16 + x.
  Make(b, 16, 16, 8, ZK_VIEW_TOP_LEFT, [](int x, int y) -> uint32_t { return y * 16 + x; });
  // Stored row 9 before any conversion. With a top-left perspective it is also displayed row 9.
  const std::vector<uint8_t> before = ReadRow(b.get(), 9);
  ASSERT_EQ(Z_KernelConvertToGray(b.get(), kSize, 16), ZK_SUCCESS);
  EXPECT_EQ(b->lowBit, 0);
  EXPECT_EQ(b->highBit, 7);
  EXPECT_EQ(b->minValue, 0);
  EXPECT_EQ(b->maxValue, 255);
  // Values are widened, not scaled: (3, 9) is still 9 * 16 + 3 = 147.
  EXPECT_EQ(Get(b.rec, 3, 9), 9u * 16 + 3);
  ASSERT_EQ(Z_KernelConvertToGray(b.get(), kSize, 12), ZK_SUCCESS);
  // Down to 12 bits, the values 0..255 still fit, so they are kept and highBit stays 7.
  EXPECT_EQ(b->highBit, 7);
  ASSERT_EQ(Z_KernelConvertToGray(b.get(), kSize, 8), ZK_SUCCESS);
  // The round trip 8 -> 16 -> 12 -> 8 gives the first stored bytes back.
  EXPECT_EQ(ReadRow(b.get(), 9), before);
}

TEST(KernelConvertToGray, DeepToEightShowsTheDisplayLut) {
  // A signed 12-bit bitmap in bits 4..15 whose LUT holds the negative values
  // in its upper half: value v shows level (v + 2048) / 16 inverted.
  OwnedBitmap b;
  const int16_t values[4] = {-2048, -1, 0, 2047};
  // Each 12-bit pattern is shifted into bits 4..15 with the low bits set to 5, which lowBit 4 must
  // make the conversion ignore. For example -1 becomes 0xFFF0 | 5 = 0xFFF5.
  Make(b, 4, 1, 16, ZK_VIEW_TOP_LEFT,
       [&](int x, int) -> uint32_t { return (static_cast<uint32_t>(values[x]) & 0xFFF) << 4 | 0x5; });
  b->flags |= ZK_FLAG_SIGNED;
  b->lowBit = 4;
  b->highBit = 15;
  std::vector<ZARN_RGBQUAD> lut(4096);
  for (int i = 0; i < 4096; ++i) {
    const int v = i >= 2048 ? i - 4096 : i;
    // Indexed by the 12-bit pattern: i = 4095 is v = -1, giving 255 - 2047 / 16 = 128.
    const auto level = static_cast<uint8_t>(255 - (v + 2048) / 16);
    lut[i] = ZARN_RGBQUAD{level, level, level, 0};
  }
  ASSERT_EQ(Z_KernelSetDisplayLUT(b.get(), lut.data(), 4096), ZK_SUCCESS);
  ASSERT_EQ(Z_KernelConvertToGray(b.get(), kSize, 8), ZK_SUCCESS);
  // Expected levels for -2048, -1, 0 and 2047 are 255, 128, 127 and 0.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Get(b.rec, x, 0), 255u - (values[x] + 2048) / 16) << x;
  // Its levels are now in the pixels, so the LUT is removed.
  EXPECT_EQ(b->displayLut, nullptr);  // applied
  EXPECT_EQ(b->displayLutCount, 0u);
}

TEST(KernelConvertToGray, SixteenToTwelveKeepsValuesThatFitAndReindexesTheLut) {
  struct Case {
    const char* name;
    bool isSigned;
    std::vector<int32_t> values;
    int32_t shift;  // 0: values kept
  };
  // When every value fits 12 bits it is kept. Otherwise each value loses its low four bits: signed
  // -32768 becomes -2048 and -16 becomes -1; unsigned 4096 becomes 256 and 17 becomes 1.
  const Case cases[] = {
      {"signed values within 12 bits", true, {-2048, -7, 0, 2047}, 0},
      {"unsigned values within 12 bits", false, {0, 9, 4095, 100}, 0},
      {"signed beyond", true, {-32768, -16, 15, 32767}, 4},
      {"unsigned beyond", false, {0, 4096, 65535, 17}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap b;
    Make(b, 4, 1, 16, ZK_VIEW_TOP_LEFT,
         [&](int x, int) -> uint32_t { return static_cast<uint32_t>(c.values[x]) & 0xFFFF; });
    if (c.isSigned) b->flags |= ZK_FLAG_SIGNED;
    b->lowBit = 0;
    b->highBit = 15;
    // A LUT that tells the old indexes apart.
    std::vector<ZARN_RGBQUAD> lut(65536);
    // Entry i holds i's low byte in blue and its high byte in green, so any entry names the old
    // index it came from.
    for (uint32_t i = 0; i < 65536; ++i) lut[i] = ZARN_RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7, 0};
    ASSERT_EQ(Z_KernelSetDisplayLUT(b.get(), lut.data(), 65536), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelConvertToGray(b.get(), kSize, 12), ZK_SUCCESS);
    EXPECT_EQ(b->lowBit, 0);
    EXPECT_EQ(b->highBit, 11);
    ASSERT_EQ(b->displayLutCount, 4096u);
    for (int x = 0; x < 4; ++x) {
      const uint32_t cell = Get(b.rec, x, 0);
      // The result uses bits 0..11 only.
      EXPECT_EQ(cell & ~0xFFFu, 0u);
      // Sign-extends 12 bits: cell 0xFFF xor 0x800 is 0x7FF, and 0x7FF - 0x800 is -1.
      const int32_t v = c.isSigned ? (static_cast<int32_t>(cell ^ 0x800) - 0x800) : static_cast<int32_t>(cell);
      EXPECT_EQ(v, c.values[x] >> c.shift) << x;
      // The new LUT entry of the cell is the old entry of the value it stands for.
      const uint32_t old = static_cast<uint32_t>(v * (1 << c.shift)) & 0xFFFF;
      EXPECT_EQ(b->displayLut[cell].blue, static_cast<uint8_t>(old));
      EXPECT_EQ(b->displayLut[cell].green, static_cast<uint8_t>(old >> 8));
    }
    // Same range after the shift: unsigned beyond goes from 0 to 65535 >> 4 = 4095.
    EXPECT_EQ(b->minValue, *std::min_element(c.values.begin(), c.values.end()) >> c.shift);
    EXPECT_EQ(b->maxValue, *std::max_element(c.values.begin(), c.values.end()) >> c.shift);
  }
}

TEST(KernelConvertToGray, DisplayLutFollowsTheValues) {
  // Kept where the values keep their meaning, dropped where the indexes it
  // was made for are gone.
  struct Case {
    const char* name;
    int32_t bpp;
    bool colourPalette;
    int32_t bits;
    bool kept;
  };
  // Only colour-palette sources lose the LUT: their 8-bit values were palette indexes, and the
  // result replaces them with gray levels.
  const Case cases[] = {
      {"gray ramp to 16", 8, false, 16, true},
      {"gray ramp to 8", 8, false, 8, true},
      {"colour palette to 8", 8, true, 8, false},
      {"colour palette to 12", 8, true, 12, false},
      {"12 to 16", 12, false, 16, true},
      {"16 to 16", 16, false, 16, true},
  };
  const LeakProbe probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap b;
    // Values 0..5, so the three LUT entries cover the first three of them.
    Make(b, 3, 2, c.bpp, ZK_VIEW_TOP_LEFT, [](int x, int y) -> uint32_t { return x + 3 * y; });
    if (c.colourPalette) {
      const std::vector<ZARN_RGBQUAD> palette = ColourPalette();
      ASSERT_EQ(Z_KernelSetColorTable(b.get(), palette.data(), 256), ZK_SUCCESS);
    }
    const ZARN_RGBQUAD lut[3] = {Quad(0x0A0A0A), Quad(0x141414), Quad(0x1E1E1E)};
    ASSERT_EQ(Z_KernelSetDisplayLUT(b.get(), lut, 3), ZK_SUCCESS);
    ASSERT_EQ(Z_KernelConvertToGray(b.get(), kSize, c.bits), ZK_SUCCESS);
    // A kept LUT is checked by its count and its third entry.
    if (c.kept) {
      ASSERT_EQ(b->displayLutCount, 3u);
      EXPECT_EQ(b->displayLut[2].red, 0x1E);
    } else {
      EXPECT_EQ(b->displayLut, nullptr);
      EXPECT_EQ(b->displayLutCount, 0u);
    }
  }
  EXPECT_TRUE(probe.Balanced());
}

TEST(KernelConvertToGray, KeepsTheMemoryFamilyAndOverlayBitsNeverCount) {
  OwnedBitmap b;
  ASSERT_EQ(Z_KernelAllocBitmap(b.get(), kSize, ZK_MEMORY_FAMILY_2, 3, 2, 16, ZK_ORDER_GRAY,
                                nullptr, ZK_VIEW_TOP_LEFT, nullptr, 0),
            ZK_SUCCESS);
  // 10-bit values in bits 2..11, overlay bits above and below.
  for (int x = 0; x < 3; ++x) Set(b.rec, x, 0, 0xF003u | (1023u - x) << 2);
  // Marks bits 2..11 as the value bits, so the 0xF003 bits are overlay and must not reach the
  // result.
  b->lowBit = 2;
  b->highBit = 11;
  ASSERT_EQ(Z_KernelConvertToGray(b.get(), kSize, 8), ZK_SUCCESS);
  EXPECT_EQ(FamilyOf(b->pixels), ZK_MEMORY_FAMILY_2);
  // 1023 in bits 2..11 is the top value, shown as 255.
  EXPECT_EQ(Get(b.rec, 0, 0), 255u);
  // A 10-bit value loses its low two bits: 1021 >> 2 is 255 as well.
  EXPECT_EQ(Get(b.rec, 2, 0), 1021u >> 2);
  // Row 1 was never written, and reads as zero after the conversion.
  EXPECT_EQ(Get(b.rec, 0, 1), 0u);
}

TEST(KernelConvertToGray, FailuresLeaveTheBitmapAlone) {
  const LeakProbe probe;
  {
    OwnedBitmap b, empty;
    Make(b, 5, 3, 24, ZK_VIEW_RIGHT_TOP, [](int x, int y) -> uint32_t { return 0x102030u * (x + y); });
    ASSERT_EQ(Z_KernelInitBitmap(empty.get(), kSize, 5, 3, 24), ZK_SUCCESS);
    const Snapshot before(b.rec);
    // Each call below must fail before touching b; the snapshot checks that at the end.
    EXPECT_EQ(Z_KernelConvertToGray(nullptr, kSize, 8), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(Z_KernelConvertToGray(b.get(), kSize - 4, 8), ZK_ERROR_STRUCT_SIZE);
    EXPECT_EQ(Z_KernelConvertToGray(b.get(), kSize, 10), ZK_ERROR_BITS_PER_PIXEL);
    EXPECT_EQ(Z_KernelConvertToGray(b.get(), kSize, 24), ZK_ERROR_BITS_PER_PIXEL);
    EXPECT_EQ(Z_KernelConvertToGray(empty.get(), kSize, 8), ZK_ERROR_NOT_ALLOCATED);
    // A wrong structSize inside the record fails like a wrong size argument. It is restored before
    // the next call.
    b->structSize = 12;
    EXPECT_EQ(Z_KernelConvertToGray(b.get(), kSize, 8), ZK_ERROR_STRUCT_SIZE);
    b->structSize = kSize;
    // 24 bpp marked gray is not a depth the conversion accepts. The order is put back before the
    // snapshot compare, since that compares record bytes.
    b->colorOrder = ZK_ORDER_GRAY;  // not a colour bitmap any more
    EXPECT_EQ(Z_KernelConvertToGray(b.get(), kSize, 8), ZK_ERROR_BITS_PER_PIXEL);
    b->colorOrder = ZK_ORDER_BGR;
    EXPECT_TRUE(before.Same(b.rec));

    OwnedBitmap deep;
    Make(deep, 4, 4, 16, ZK_VIEW_TOP_LEFT, [](int x, int) -> uint32_t { return x; });
    // lowBit above highBit leaves no value bits, and the call is refused as a bad parameter.
    deep->lowBit = 9;
    deep->highBit = 3;  // names no bits
    const Snapshot deepBefore(deep.rec);
    EXPECT_EQ(Z_KernelConvertToGray(deep.get(), kSize, 8), ZK_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(deepBefore.Same(deep.rec));
  }
  EXPECT_TRUE(probe.Balanced());
}

// ---------------------------------------------------------------- colour resolution

// The displayed colour (0xRRGGBB) of a pixel of an 8 or 24 bpp result.
uint32_t ColourAt(const struct_ZARN_Bitmap& b, int x, int y) {
  // Raw pixel at a displayed position: an index for 8 bpp, colour bytes otherwise.
  const uint32_t raw = Get(b, x, y);
  // The mask drops the top byte of 32 bpp pixels.
  return b.bitsPerPixel == 8 ? Rgb(b.colorTable[raw]) : raw & 0xFFFFFFu;
}

TEST(KernelColorResolution, EveryDepthToTwentyFourBits) {
  const LeakProbe probe;
  for (const Source& s : Sources()) {
    for (int32_t perspective : kPerspectives) {
      SCOPED_TRACE(::testing::Message() << s.name << " perspective " << perspective);
      OwnedBitmap src, dst;
      MakeSource(src, s, 7, 5, perspective);
      src->xResolution = 72;
      // The source must come out of the conversion unchanged, record and pixels.
      const Snapshot before(src.rec);
      ASSERT_EQ(Z_KernelColorResolution(dst.get(), src.get(), kSize, 24, 0, nullptr, 0), ZK_SUCCESS);
      EXPECT_TRUE(before.Same(src.rec));
      EXPECT_EQ(dst->bitsPerPixel, 24);
      EXPECT_EQ(dst->colorOrder, ZK_ORDER_BGR);
      EXPECT_EQ(dst->viewPerspective, perspective);
      EXPECT_EQ(dst->xResolution, 72);
      EXPECT_EQ(dst->colorTable, nullptr);
      // Only the allocated flag remains, so the signed flag of a source never reaches the colour
      // result.
      EXPECT_EQ(dst->flags, ZK_FLAG_ALLOCATED);
      EXPECT_TRUE(PaddingIsClear(dst.rec));
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
          ASSERT_EQ(ColourAt(dst.rec, x, y), s.colour(s.value(x, y))) << x << "," << y;
    }
  }
  EXPECT_TRUE(probe.Balanced());
}

TEST(KernelColorResolution, DeepGrayGoesThroughItsDisplayLut) {
  // A pseudo-colour LUT: its colours reach 24 bpp, and 8 bpp with or without
  // a palette request; index 3 and beyond show the last entry.
  OwnedBitmap src;
  // Value 4095 lies past the three LUT entries.
  Make(src, 4, 1, 12, ZK_VIEW_TOP_LEFT, [](int x, int) -> uint32_t { return x == 3 ? 4095 : x; });
  const ZARN_RGBQUAD lut[3] = {Quad(0x804020), Quad(0x101010), Quad(0x00FF7F)};
  // What each pixel must show: index x through the LUT, with 4095 taking the last entry.
  const uint32_t shown[4] = {0x804020, 0x101010, 0x00FF7F, 0x00FF7F};
  ASSERT_EQ(Z_KernelSetDisplayLUT(src.get(), lut, 3), ZK_SUCCESS);
  for (int32_t bpp : {24, 8}) {
    for (uint32_t flags : {0u, ZK_COLORRES_OPTIMIZED}) {
      SCOPED_TRACE(::testing::Message() << bpp << " bpp flags " << flags);
      OwnedBitmap dst;
      ASSERT_EQ(Z_KernelColorResolution(dst.get(), src.get(), kSize, bpp, flags, nullptr, 0), ZK_SUCCESS);
      for (int x = 0; x < 4; ++x) EXPECT_EQ(ColourAt(dst.rec, x, 0), shown[x]) << x;
    }
  }
}

TEST(KernelColorResolution, OptimizedPaletteKeepsEveryColourOfSmallImages) {
  const LeakProbe probe;
  // 24 and 32 bpp with exactly 256 colours, and every source of the table
  // on a small image (at most 35 colours).
  std::vector<Source> sources = Sources();
  // Two extra sources, each a 16 x 16 image whose 256 pixels come from indexes 0..255 through the
  // same multiply-and-shift as ColourPalette.
  for (int32_t bpp : {24, 32})
    sources.push_back({bpp == 24 ? "24 bpp, 256 colours" : "32 bpp, 256 colours", bpp, false,
                       [](int x, int y) -> uint32_t { return ((y * 16 + x) * 0x9E3779B1u) >> 8; },
                       [](uint32_t v) { return v & 0xFFFFFFu; }});
  for (const Source& s : sources) {
    // The extra sources are told apart by "256" in their names and get 16 x 16 instead of 7 x 5.
    const bool big = std::string(s.name).find("256") != std::string::npos;
    const int w = big ? 16 : 7, h = big ? 16 : 5;
    for (int32_t perspective : kPerspectives) {
      // With an exact palette there is no error left to spread, so dithering must give the same
      // colours as no dithering.
      for (uint32_t flags : {ZK_COLORRES_OPTIMIZED, ZK_COLORRES_OPTIMIZED | ZK_COLORRES_NO_DITHER}) {
        SCOPED_TRACE(::testing::Message() << s.name << " perspective " << perspective << " flags " << flags);
        OwnedBitmap src, dst;
        MakeSource(src, s, w, h, perspective);
        ASSERT_EQ(Z_KernelColorResolution(dst.get(), src.get(), kSize, 8, flags, nullptr, 0), ZK_SUCCESS);
        EXPECT_EQ(dst->bitsPerPixel, 8);
        EXPECT_EQ(dst->colorOrder, ZK_ORDER_PALETTE);
        EXPECT_EQ(dst->viewPerspective, perspective);
        EXPECT_TRUE(PaddingIsClear(dst.rec));
        std::set<uint32_t> colours;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint32_t want = s.colour(s.value(x, y));
            colours.insert(want);
            ASSERT_EQ(ColourAt(dst.rec, x, y), want) << x << "," << y;
          }
        // One palette entry per distinct displayed colour, for example 2 for the 1 bpp source.
        EXPECT_EQ(dst->colorCount, colours.size());  // one entry per colour
        EXPECT_EQ(FamilyOf(dst->colorTable), ZK_MEMORY_FAMILY_2);
      }
    }
  }
  EXPECT_TRUE(probe.Balanced());
}

TEST(KernelColorResolution, EightBitsWithoutAPaletteRequest) {
  // An 8-bit source keeps palette, count and LUT; a 1-bit one its two
  // colours; deep gray shows its levels on a gray ramp.
  OwnedBitmap eight, one, deep, a, b, c;
  // Values x * 3 + y run from 0 to 11, matching the 12 table entries set next.
  Make(eight, 4, 3, 8, ZK_VIEW_RIGHT_TOP, [](int x, int y) -> uint32_t { return x * 3 + y; });
  const std::vector<ZARN_RGBQUAD> palette = ColourPalette();
  // Only the first 12 entries are given, and the result must keep that count.
  ASSERT_EQ(Z_KernelSetColorTable(eight.get(), palette.data(), 12), ZK_SUCCESS);
  const ZARN_RGBQUAD lut[2] = {Quad(0), Quad(0xFFFFFF)};
  ASSERT_EQ(Z_KernelSetDisplayLUT(eight.get(), lut, 2), ZK_SUCCESS);
  // With no palette flag, an 8-bit source goes to 8 bits unchanged.
  ASSERT_EQ(Z_KernelColorResolution(a.get(), eight.get(), kSize, 8, 0, nullptr, 0), ZK_SUCCESS);
  EXPECT_EQ(a->colorCount, 12u);
  ASSERT_NE(a->displayLut, nullptr);
  // The LUT is copied into the result, not shared with the source.
  EXPECT_NE(a->displayLut, eight->displayLut);
  EXPECT_EQ(a->displayLutCount, 2u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Get(a.rec, x, y), Get(eight.rec, x, y));

  // Alternating 0 and 1, so (8, 1) holds (8 + 1) % 2 = 1.
  Make(one, 9, 2, 1, ZK_VIEW_TOP_LEFT, [](int x, int y) -> uint32_t { return (x + y) % 2; });
  const ZARN_RGBQUAD two[2] = {Quad(0x123456), Quad(0xABCDEF)};
  ASSERT_EQ(Z_KernelSetColorTable(one.get(), two, 2), ZK_SUCCESS);
  ASSERT_EQ(Z_KernelColorResolution(b.get(), one.get(), kSize, 8, ZK_COLORRES_NO_DITHER, nullptr, 0),
            ZK_SUCCESS);
  EXPECT_EQ(b->colorCount, 2u);
  // Index 1 stays index 1, with the source's second colour behind it.
  EXPECT_EQ(Get(b.rec, 8, 1), 1u);
  EXPECT_EQ(ColourAt(b.rec, 8, 1), 0xABCDEFu);

  // Raw values 0, 0x7F00 and 0xFE00; 8 bits keep their high byte.
  Make(deep, 3, 1, 16, ZK_VIEW_TOP_LEFT, [](int x, int) -> uint32_t { return x * 0x7F00u; });
  ASSERT_EQ(Z_KernelColorResolution(c.get(), deep.get(), kSize, 8, 0, nullptr, 0), ZK_SUCCESS);
  // 0x7F00 >> 8 is 0x7F, and entry 0xFE of the ramp has red 0xFE.
  EXPECT_EQ(Get(c.rec, 1, 0), 0x7Fu);
  EXPECT_EQ(Get(c.rec, 2, 0), 0xFEu);
  EXPECT_EQ(c->colorTable[0xFE].red, 0xFE);
}

TEST(KernelColorResolution, GivenPaletteTakesTheNearestColour) {
  std::mt19937 random(7);
  std::vector<ZARN_RGBQUAD> palette(40);
  for (auto& q : palette) q = Quad(random() & 0xFFFFFF);
  // Same colour at indexes 5 and 6. The reference search below uses a strict less-than, so index 5
  // is expected.
  palette[5] = palette[6];  // a duplicate: the lower index wins
  OwnedBitmap src, dst;
  // Draws on the same generator after the palette, so the seed fixes both palette and image.
  Make(src, 64, 48, 24, ZK_VIEW_RIGHT_TOP, [&](int, int) -> uint32_t { return random() & 0xFFFFFF; });
  ASSERT_EQ(Z_KernelColorResolution(dst.get(), src.get(), kSize, 8,
                                    ZK_COLORRES_PALETTE | ZK_COLORRES_NO_DITHER, palette.data(), 40),
            ZK_SUCCESS);
  EXPECT_EQ(dst->colorCount, 40u);
  // The entry just past the 40 given must read as zero red.
  EXPECT_EQ(dst->colorTable[40].red, 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t c = Get(src.rec, x, y);
      // Brute-force nearest entry by squared distance, first minimum kept.
      uint32_t best = 0;
      int bestDistance = INT32_MAX;
      for (uint32_t i = 0; i < 40; ++i) {
        const int db = static_cast<int>(c & 255) - palette[i].blue;
        const int dg = static_cast<int>(c >> 8 & 255) - palette[i].green;
        const int dr = static_cast<int>(c >> 16) - palette[i].red;
        if (db * db + dg * dg + dr * dr < bestDistance) {
          bestDistance = db * db + dg * dg + dr * dr;
          best = i;
        }
      }
      ASSERT_EQ(Get(dst.rec, x, y), best) << x << "," << y;
    }
}

TEST(KernelColorResolution, DitheringKeepsTheLocalMean) {
  // 30% gray on black and white: nearest colour makes it all black, error
  // diffusion makes close to 30% of it white.
  OwnedBitmap src, plain, dithered;
  // Level 77 everywhere, or 0.302 of white.
  Make(src, 64, 64, 8, ZK_VIEW_TOP_LEFT, [](int, int) -> uint32_t { return 77; });
  const ZARN_RGBQUAD bw[2] = {Quad(0), Quad(0xFFFFFF)};
  ASSERT_EQ(Z_KernelColorResolution(plain.get(), src.get(), kSize, 8,
                                    ZK_COLORRES_PALETTE | ZK_COLORRES_NO_DITHER, bw, 2),
            ZK_SUCCESS);
  ASSERT_EQ(Z_KernelColorResolution(dithered.get(), src.get(), kSize, 8, ZK_COLORRES_PALETTE, bw, 2),
            ZK_SUCCESS);
  int white = 0, plainWhite = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Indexes are 0 for black and 1 for white, so the sum counts white pixels.
      white += static_cast<int>(Get(dithered.rec, x, y));
      plainWhite += static_cast<int>(Get(plain.rec, x, y));
    }
  // 77 is nearer 0 than 255, so plain mapping makes every pixel black.
  EXPECT_EQ(plainWhite, 0);
  // 77 / 255 = 0.302 of the 4096 pixels should be white, within 0.01.
  EXPECT_NEAR(white / 4096.0, 77 / 255.0, 0.01);
  // No 8 x 8 block strays far from the mean either.
  for (int by = 0; by < 64; by += 8)
    for (int bx = 0; bx < 64; bx += 8) {
      int n = 0;
      for (int y = by; y < by + 8; ++y)
        for (int x = bx; x < bx + 8; ++x) n += static_cast<int>(Get(dithered.rec, x, y));
      // 64 pixels times 0.302 is about 19.3 whites per block, allowed 4 either way.
      EXPECT_NEAR(n, 19.3, 4) << bx << "," << by;
    }
}

// Mean absolute error per channel of an 8 bpp result against its 24 bpp
// source, pixel by pixel and over 4 x 4 blocks (what dithering preserves).
struct Errors {
  double pixel = 0;
  double block = 0;
};
// The loops read whole 4 x 4 blocks, so src and dst sizes must be multiples of 4, as in its
// callers (256 and 64). src is read as raw 24 bpp colour.
Errors MeasureErrors(const struct_ZARN_Bitmap& src, const struct_ZARN_Bitmap& dst) {
  Errors e;
  const int w = src.width, h = src.height;
  // Block error sums signed differences before taking the absolute value. Dithering that moves a
  // pixel up and a neighbour down cancels inside a block, while a constant bias of plain mapping
  // does not.
  for (int by = 0; by < h; by += 4)
    for (int bx = 0; bx < w; bx += 4) {
      double sum[3] = {0, 0, 0};
      for (int y = by; y < by + 4; ++y)
        for (int x = bx; x < bx + 4; ++x) {
          const uint32_t a = Get(src, x, y), b = ColourAt(dst, x, y);
          for (int c = 0; c < 3; ++c) {
            // c = 0, 1 and 2 pick blue, green and red bytes.
            const int d = static_cast<int>(a >> (8 * c) & 255) - static_cast<int>(b >> (8 * c) & 255);
            e.pixel += std::abs(d);
            sum[c] += d;
          }
        }
      // Mean signed difference of the block's 16 pixels, per channel.
      for (double s : sum) e.block += std::fabs(s / 16);
    }
  e.pixel /= 3.0 * w * h;
  // Divides by the number of whole blocks times three channels.
  e.block /= 3.0 * (w / 4) * (h / 4);
  return e;
}

TEST(KernelColorResolution, OptimizedPaletteOfASmoothGradient) {
  // 65536 colours over red, green and a blue that follows both.
  OwnedBitmap src;
  // Red = x and green = y take every pair once, so 65536 distinct colours. Blue (x + 2y) / 3 ties
  // the third channel to them.
  Make(src, 256, 256, 24, ZK_VIEW_TOP_LEFT, [](int x, int y) -> uint32_t {
    return static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>((x + 2 * y) / 3);
  });
  OwnedBitmap plain, dithered;
  ASSERT_EQ(Z_KernelColorResolution(plain.get(), src.get(), kSize, 8,
                                    ZK_COLORRES_OPTIMIZED | ZK_COLORRES_NO_DITHER, nullptr, 0),
            ZK_SUCCESS);
  ASSERT_EQ(Z_KernelColorResolution(dithered.get(), src.get(), kSize, 8, ZK_COLORRES_OPTIMIZED, nullptr, 0),
            ZK_SUCCESS);
  // Far more colours than entries, so the optimised palette is full.
  EXPECT_EQ(plain->colorCount, 256u);
  const Errors p = MeasureErrors(src.rec, plain.rec);
  const Errors d = MeasureErrors(src.rec, dithered.rec);
  // Written to the run's report output for reading results, not checked.
  RecordProperty("plain_pixel_error", std::to_string(p.pixel));
  RecordProperty("dithered_block_error", std::to_string(d.block));
  EXPECT_LE(p.pixel, 4.0);
  EXPECT_LE(d.block, 1.0);
  // Dithering must beat plain mapping on block error, where both are judged by local means.
  EXPECT_LT(d.block, p.block);
}

TEST(KernelColorResolution, ManyColoursInFewHistogramCellsUseTheWholePalette) {
  // 4096 dark colours (every b, g, r below 16) share 8 cells of 5 bits per
  // channel; the palette still gets 256 distinct entries and stays close.
  OwnedBitmap src, dst;
  Make(src, 64, 64, 24, ZK_VIEW_TOP_LEFT, [](int x, int y) -> uint32_t {
    const uint32_t i = static_cast<uint32_t>(y * 64 + x);
    // Index i splits into three 4-bit parts in blue, green and red. Counting 5 bits of each
    // channel, values 0..7 and 8..15 fall in two cells per channel, giving the 8 cells.
    return (i & 15) | (i >> 4 & 15) << 8 | (i >> 8 & 15) << 16;
  });
  ASSERT_EQ(Z_KernelColorResolution(dst.get(), src.get(), kSize, 8,
                                    ZK_COLORRES_OPTIMIZED | ZK_COLORRES_NO_DITHER, nullptr, 0),
            ZK_SUCCESS);
  // Even with the colours packed in 8 cells, the palette must hold 256 entries, all different.
  EXPECT_EQ(dst->colorCount, 256u);
  std::set<uint32_t> entries;
  for (uint32_t i = 0; i < dst->colorCount; ++i) entries.insert(Rgb(dst->colorTable[i]));
  EXPECT_EQ(entries.size(), 256u);
  EXPECT_LE(MeasureErrors(src.rec, dst.rec).pixel, 1.5);
}

TEST(KernelColorResolution, FailuresLeaveBothRecordsAlone) {
  const LeakProbe probe;
  {
    OwnedBitmap src, empty, dst;
    Make(src, 4, 4, 24, ZK_VIEW_TOP_LEFT, [](int x, int y) -> uint32_t { return 0x010203u * (x + 4 * y); });
    ASSERT_EQ(Z_KernelInitBitmap(empty.get(), kSize, 4, 4, 24), ZK_SUCCESS);
    // A zeroed record stands for an unallocated destination. Its snapshot must still match after
    // every refused call.
    std::memset(&dst.rec, 0, sizeof dst.rec);
    const Snapshot srcBefore(src.rec), dstBefore(dst.rec);
    const ZARN_RGBQUAD pal[2] = {Quad(0), Quad(0xFFFFFF)};
    const auto call = [&](struct_ZARN_Bitmap* d, const struct_ZARN_Bitmap* s, uint32_t size, int32_t bpp,
                          uint32_t flags, const ZARN_RGBQUAD* p, uint32_t n) {
      return Z_KernelColorResolution(d, s, size, bpp, flags, p, n);
    };
    EXPECT_EQ(call(nullptr, src.get(), kSize, 8, 0, nullptr, 0), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(call(dst.get(), src.get(), kSize + 1, 8, 0, nullptr, 0), ZK_ERROR_STRUCT_SIZE);
    EXPECT_EQ(call(dst.get(), nullptr, kSize, 8, 0, nullptr, 0), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(call(dst.get(), empty.get(), kSize, 8, 0, nullptr, 0), ZK_ERROR_NOT_ALLOCATED);
    // The same bitmap as source and destination is refused.
    EXPECT_EQ(call(src.get(), src.get(), kSize, 8, 0, nullptr, 0), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(call(dst.get(), src.get(), kSize, 16, 0, nullptr, 0), ZK_ERROR_BITS_PER_PIXEL);
    EXPECT_EQ(call(dst.get(), src.get(), kSize, 32, 0, nullptr, 0), ZK_ERROR_BITS_PER_PIXEL);
    // 0x8 is not an accepted flag.
    EXPECT_EQ(call(dst.get(), src.get(), kSize, 8, 0x8, nullptr, 0), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(call(dst.get(), src.get(), kSize, 8, ZK_COLORRES_PALETTE, nullptr, 2), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(call(dst.get(), src.get(), kSize, 8, ZK_COLORRES_PALETTE, pal, 0), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(call(dst.get(), src.get(), kSize, 8, ZK_COLORRES_PALETTE, pal, 257), ZK_ERROR_BAD_PARAMETER);
    // A given palette and an optimised palette cannot be asked for together.
    EXPECT_EQ(call(dst.get(), src.get(), kSize, 8, ZK_COLORRES_PALETTE | ZK_COLORRES_OPTIMIZED, pal, 2),
              ZK_ERROR_BAD_PARAMETER);
    // A 24 bpp source marked as palette-ordered is refused for a 24-bit result.
    src->colorOrder = ZK_ORDER_PALETTE;
    EXPECT_EQ(call(dst.get(), src.get(), kSize, 24, 0, nullptr, 0), ZK_ERROR_BITS_PER_PIXEL);
    src->colorOrder = ZK_ORDER_BGR;
    EXPECT_TRUE(srcBefore.Same(src.rec));
    EXPECT_TRUE(dstBefore.Same(dst.rec));
  }
  EXPECT_TRUE(probe.Balanced());
}

// ---------------------------------------------------------------- quantiser

TEST(KernelPaletteQuantize, ExactUpToTwoHundredFiftySixColours) {
  // 257 is one colour past what an exact 256-entry palette can hold.
  for (uint32_t n : {1u, 2u, 255u, 256u, 257u}) {
    SCOPED_TRACE(n);
    ColorCounter counter;
    std::vector<uint8_t> row;
    // n colours as n pixels of three bytes each, blue first, matching Quad's byte order.
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t c = (i * 0x9E3779B1u) >> 8;
      for (int k = 0; k < 3; ++k) row.push_back(static_cast<uint8_t>(c >> (8 * k)));
    }
    counter.Add(row.data(), n);
    // The second pass adds the same colours, and Exact must still hold for n up to 256.
    counter.Add(row.data(), n);  // repeats count once
    // Exact is true only while the distinct colours fit 256.
    EXPECT_EQ(counter.Exact(), n <= 256);
    const std::vector<ZARN_RGBQUAD> palette = counter.Palette(256);
    // Never more entries than asked for or than distinct colours.
    EXPECT_EQ(palette.size(), std::min(n, 256u));
    if (n <= 256) {
      std::set<uint32_t> wanted, got;
      for (uint32_t i = 0; i < n; ++i) wanted.insert((i * 0x9E3779B1u) >> 8);
      for (const ZARN_RGBQUAD& q : palette) got.insert(Rgb(q) & 0xFFFFFF);
      EXPECT_EQ(got, wanted);
    }
    // Fewer entries asked for than colours: the quantiser chooses.
    EXPECT_LE(counter.Palette(16).size(), 16u);
  }
}

TEST(KernelPaletteQuantize, MapperIsExactNearestForAnyPalette) {
  std::mt19937 random(11);
  for (uint32_t entries : {1u, 3u, 17u, 256u}) {
    SCOPED_TRACE(entries);
    std::vector<ZARN_RGBQUAD> palette(entries);
    // Clustered entries put several candidates in one cell.
    for (auto& q : palette) q = Quad((random() & 0x0F0F0F) + 0x707070);
    // With more than three entries, the last one is moved far from the cluster to white.
    if (entries > 3) palette[entries - 1] = Quad(0xFFFFFF);
    // The cluster puts every other entry in a box of 16 per channel (0x70..0x7F), so many
    // candidates share a cell.
    PaletteMapper mapper(palette.data(), entries);
    for (int i = 0; i < 20000; ++i) {
      const int b = static_cast<int>(random() & 255), g = static_cast<int>(random() & 255),
                r = static_cast<int>(random() & 255);
      // Smallest squared distance over every entry, by brute force.
      int best = INT32_MAX;
      for (const auto& q : palette)
        best = std::min(best, (b - q.blue) * (b - q.blue) + (g - q.green) * (g - q.green) + (r - q.red) * (r - q.red));
      const ZARN_RGBQUAD& q = palette[mapper.Nearest(b, g, r)];
      // Compares distances rather than indexes, so any of several equally near entries passes.
      ASSERT_EQ((b - q.blue) * (b - q.blue) + (g - q.green) * (g - q.green) + (r - q.red) * (r - q.red), best);
    }
  }
}

// ---------------------------------------------------------------- resize

// Signed value of a deep cell with bits 0..highBit.
int32_t SignedCell(uint32_t cell, int32_t highBit) {
  // Sign-extends from highBit: highBit 9 and cell 0x200 shift left 22 to 0x80000000, and shift
  // back to -512.
  const int shift = 31 - highBit;
  return static_cast<int32_t>(cell << shift) >> shift;
}

TEST(KernelResize, SameSizeIsTheIdentity) {
  for (const Source& s : Sources()) {
    for (int32_t perspective : kPerspectives) {
      for (uint32_t flags : {0u, ZK_RESIZE_RESAMPLE}) {
        SCOPED_TRACE(::testing::Message() << s.name << " perspective " << perspective << " flags " << flags);
        OwnedBitmap b;
        MakeSource(b, s, 7, 5, perspective);
        const Snapshot before(b.rec);
        ASSERT_EQ(Z_KernelResize(b.get(), kSize, 7, 5, flags), ZK_SUCCESS);
        // Equal size must change nothing, not even the pixel pointer, with or without resampling.
        EXPECT_TRUE(before.Same(b.rec));
      }
    }
  }
}

TEST(KernelResize, NearestPixelAtEveryDepth) {
  const LeakProbe probe;
  for (const Source& s : Sources()) {
    for (int32_t perspective : kPerspectives) {
      SCOPED_TRACE(::testing::Message() << s.name << " perspective " << perspective);
      OwnedBitmap b;
      MakeSource(b, s, 7, 5, perspective);
      const ZARN_RGBQUAD lut[2] = {Quad(0x010101), Quad(0x020202)};
      ASSERT_EQ(Z_KernelSetDisplayLUT(b.get(), lut, 2), ZK_SUCCESS);
      b->xResolution = 96;
      const ZARN_RGBQUAD* table = b->colorTable;
      // Enlarge 2 x 3, then shrink to 3 x 2: output pixel centres fall on
      // source pixel (2x + 1) * 7 / 6 and (2y + 1) * 5 / 4, then back.
      ASSERT_EQ(Z_KernelResize(b.get(), kSize, 14, 15, 0), ZK_SUCCESS);
      // Each source pixel becomes a 2 x 3 block, so displayed (x, y) holds source (x / 2, y / 3).
      EXPECT_EQ(b->width, 14);
      EXPECT_EQ(b->height, 15);
      EXPECT_EQ(b->viewPerspective, perspective);
      EXPECT_EQ(b->bitsPerPixel, s.bpp);
      EXPECT_EQ(b->xResolution, 96);
      // The colour table pointer is kept, not reallocated.
      EXPECT_EQ(b->colorTable, table);
      ASSERT_EQ(b->displayLutCount, 2u);
      // New pixels come from ZK_MEMORY_FAMILY_1, as MakeSource's Alloc is expected to use.
      EXPECT_EQ(FamilyOf(b->pixels), ZK_MEMORY_FAMILY_1);
      // Line length follows the new stored column count.
      EXPECT_EQ(static_cast<uint64_t>(b->bytesPerLine), PaddedRowBytes(s.bpp, StoredColumns(b.rec)));
      EXPECT_TRUE(PaddingIsClear(b.rec));
      for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 14; ++x) ASSERT_EQ(Get(b.rec, x, y), s.value(x / 2, y / 3)) << x << "," << y;
      ASSERT_EQ(Z_KernelResize(b.get(), kSize, 3, 2, 0), ZK_SUCCESS);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          // In the 14 x 15 image, centres land on x = 2, 7, 11 and y = 3, 11. For example (1, 1)
          // reads source (7 / 2, 11 / 3) = (3, 3).
          const int bx = (2 * x + 1) * 14 / 6, by = (2 * y + 1) * 15 / 4;
          ASSERT_EQ(Get(b.rec, x, y), s.value(bx / 2, by / 3)) << x << "," << y;
        }
    }
  }
  EXPECT_TRUE(probe.Balanced());
}

TEST(KernelResize, ResamplingAConstantImageKeepsItConstant) {
  struct Case {
    const char* name;
    int32_t bpp;
    bool isSigned;
    uint32_t value;
  };
  // Each value is at an extreme: 4095 and 65535 are the top values, 0x8001 is -32767 signed, and
  // 0xFF01FE puts 255, 1 and 254 in its three channels. Rounding or carrying between channels
  // would change them.
  const Case cases[] = {
      {"8 bpp gray", 8, false, 201},
      {"12 bpp", 12, false, 4095},
      {"16 bpp", 16, false, 65535},
      {"16 bpp signed, negative", 16, true, 0x8001},
      {"24 bpp", 24, false, 0xFF01FE},
      {"32 bpp", 32, false, 0x00FF01FE},
  };
  // Shrinking, enlarging, 1 x 1 and a mix of both directions.
  const int sizes[][2] = {{3, 2}, {1, 1}, {20, 17}, {7, 5}, {65, 3}};
  for (const Case& c : cases) {
    for (int32_t perspective : kPerspectives) {
      for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << c.name << " perspective " << perspective << " to "
                                          << size[0] << "x" << size[1]);
        OwnedBitmap b;
        Make(b, 7, 5, c.bpp, perspective, [&](int, int) { return c.value; });
        if (c.isSigned) b->flags |= ZK_FLAG_SIGNED;
        ASSERT_EQ(Z_KernelResize(b.get(), kSize, size[0], size[1], ZK_RESIZE_RESAMPLE), ZK_SUCCESS);
        EXPECT_TRUE(PaddingIsClear(b.rec));
        for (int y = 0; y < size[1]; ++y)
          for (int x = 0; x < size[0]; ++x) ASSERT_EQ(Get(b.rec, x, y), c.value) << x << "," << y;
      }
    }
  }
}

TEST(KernelResize, ShrinkingAveragesAndEnlargingInterpolates) {
  // A 2 x 2 checker shrunk by two is its mean, per channel.
  struct Checker {
    int32_t bpp;
    bool isSigned;
    uint32_t a, b, mean;
  };
  // Each image has a on one diagonal and b on the other, so the 1 x 1 mean is (a + b) / 2. Signed
  // -300 and 100 give -100, where reading them unsigned would not. In 24 bpp, green 0xFF and 0x00
  // give 127.5, which rounds to 0x80.
  const Checker checkers[] = {
      {8, false, 40, 200, 120},
      {12, false, 4000, 10, 2005},
      {16, true, static_cast<uint16_t>(-300), 100, static_cast<uint16_t>(-100)},
      {24, false, 0x00FF10, 0xFE0030, 0x7F8020},
      {32, false, 0x0000FF10, 0x00FE0030, 0x007F8020},
  };
  for (const Checker& c : checkers) {
    for (int32_t perspective : kPerspectives) {
      SCOPED_TRACE(::testing::Message() << c.bpp << " bpp perspective " << perspective);
      OwnedBitmap b;
      Make(b, 2, 2, c.bpp, perspective, [&](int x, int y) { return (x + y) % 2 ? c.b : c.a; });
      if (c.isSigned) b->flags |= ZK_FLAG_SIGNED;
      // Shrinks 2 x 2 to one pixel, which covers all four.
      ASSERT_EQ(Z_KernelResize(b.get(), kSize, 1, 1, ZK_RESIZE_RESAMPLE), ZK_SUCCESS);
      EXPECT_EQ(Get(b.rec, 0, 0), c.mean);
    }
  }

  // One row, so each axis alone: 3 -> 2 covers 1.5 source pixels per output
  // pixel, 2 -> 4 puts output centres at -0.25, 0.25, 0.75 and 1.25.
  OwnedBitmap row, pair, column;
  // Values 0, 30 and 60 in a row of three.
  Make(row, 3, 1, 8, ZK_VIEW_TOP_LEFT, [](int x, int) -> uint32_t { return 30u * x; });
  ASSERT_EQ(Z_KernelResize(row.get(), kSize, 2, 1, ZK_RESIZE_RESAMPLE), ZK_SUCCESS);
  // Output 0 covers [0, 1.5): (30 * 1 + 60 * 0.5... no, 0 * 1 + 30 * 0.5) / 1.5 = 10. Output 1
  // covers [1.5, 3): (30 * 0.5 + 60) / 1.5 = 50.
  EXPECT_EQ(Get(row.rec, 0, 0), 10u);
  EXPECT_EQ(Get(row.rec, 1, 0), 50u);
  Make(pair, 2, 1, 16, ZK_VIEW_RIGHT_TOP, [](int x, int) -> uint32_t { return 1000u * x; });
  ASSERT_EQ(Z_KernelResize(pair.get(), kSize, 4, 1, ZK_RESIZE_RESAMPLE), ZK_SUCCESS);
  // Centres at -0.25 and 1.25 fall outside and take the edge values. Centres at 0.25 and 0.75
  // interpolate 0..1000 to 250 and 750.
  const uint32_t expected[4] = {0, 250, 750, 1000};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Get(pair.rec, x, 0), expected[x]) << x;
  // A column of a transposed bitmap enlarges along its stored rows.
  Make(column, 1, 2, 24, ZK_VIEW_RIGHT_TOP, [](int, int y) -> uint32_t { return y ? 0x804020u : 0; });
  // Values 0 and 0x804020, enlarged from two displayed rows to four.
  ASSERT_EQ(Z_KernelResize(column.get(), kSize, 1, 4, ZK_RESIZE_RESAMPLE), ZK_SUCCESS);
  // A quarter of 0x80, 0x40 and 0x20 is 0x20, 0x10 and 0x08. Three quarters, checked next, is
  // 0x60, 0x30 and 0x18.
  EXPECT_EQ(Get(column.rec, 0, 1), 0x201008u);
  EXPECT_EQ(Get(column.rec, 0, 2), 0x603018u);
}

TEST(KernelResize, DeepCellsKeepTheirBitsAndSign) {
  // Signed 10-bit values in bits 3..12, overlay bits elsewhere.
  OwnedBitmap b;
  const int32_t values[2] = {-512, 511};
  // Bits 0..2 and 13..15 are set as overlay (0xE007), and the 10-bit value sits in bits 3..12.
  Make(b, 2, 1, 16, ZK_VIEW_TOP_LEFT, [&](int x, int) -> uint32_t {
    return 0xE007u | (static_cast<uint32_t>(values[x]) & 0x3FF) << 3;
  });
  b->lowBit = 3;
  b->highBit = 12;
  b->flags |= ZK_FLAG_SIGNED;
  // Width 2 -> 4 interpolates; height 1 -> 2 only repeats the row.
  ASSERT_EQ(Z_KernelResize(b.get(), kSize, 4, 2, ZK_RESIZE_RESAMPLE), ZK_SUCCESS);
  const int32_t expected[4] = {-512, -256, 255, 511};  // -255.75 and 255.25 rounded
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t cell = Get(b.rec, x, y);
      // Overlay bits are not kept, so only bits 3..12 may be set.
      EXPECT_EQ(cell & ~(0x3FFu << 3), 0u);
      // Value bits shifted down and sign-extended from bit 9.
      EXPECT_EQ(SignedCell(cell >> 3, 9), expected[x]) << x;
    }
  EXPECT_EQ(b->lowBit, 3);
  EXPECT_EQ(b->highBit, 12);
  EXPECT_TRUE(b->flags & ZK_FLAG_SIGNED);
}

TEST(KernelResize, PaletteIndexesAreNeverAveraged) {
  // A colour palette and a 1-bit image take the nearest pixel (the right
  // one of two) even when resampling is asked for; a gray palette is averaged.
  struct Case {
    const char* name;
    int32_t bpp;
    bool colourPalette;
    uint32_t left, right;
    uint32_t shrunk;
  };
  // The right-hand value wins a colour index or a 1-bit pixel, while gray 0 and 2 average to 1.
  const Case cases[] = {
      {"8 bpp colour palette", 8, true, 0, 2, 2},
      {"1 bpp", 1, false, 1, 0, 0},
      {"8 bpp gray", 8, false, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap b;
    Make(b, 2, 1, c.bpp, ZK_VIEW_TOP_LEFT, [&](int x, int) { return x ? c.right : c.left; });
    if (c.colourPalette) {
      const std::vector<ZARN_RGBQUAD> palette = ColourPalette();
      ASSERT_EQ(Z_KernelSetColorTable(b.get(), palette.data(), 256), ZK_SUCCESS);
    }
    // One output pixel covers both source pixels.
    ASSERT_EQ(Z_KernelResize(b.get(), kSize, 1, 1, ZK_RESIZE_RESAMPLE), ZK_SUCCESS);
    EXPECT_EQ(Get(b.rec, 0, 0), c.shrunk);
  }
}

TEST(KernelResize, FailuresLeaveTheBitmapAlone) {
  const LeakProbe probe;
  {
    OwnedBitmap b, empty;
    Make(b, 5, 3, 16, ZK_VIEW_RIGHT_TOP, [](int x, int y) -> uint32_t { return 1000u * x + y; });
    ASSERT_EQ(Z_KernelInitBitmap(empty.get(), kSize, 5, 3, 16), ZK_SUCCESS);
    const Snapshot before(b.rec);
    // Each call below must be refused with b unchanged.
    EXPECT_EQ(Z_KernelResize(nullptr, kSize, 2, 2, 0), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(Z_KernelResize(b.get(), kSize + 8, 2, 2, 0), ZK_ERROR_STRUCT_SIZE);
    EXPECT_EQ(Z_KernelResize(empty.get(), kSize, 2, 2, 0), ZK_ERROR_NOT_ALLOCATED);
    EXPECT_EQ(Z_KernelResize(b.get(), kSize, 0, 2, 0), ZK_ERROR_BAD_PARAMETER);
    EXPECT_EQ(Z_KernelResize(b.get(), kSize, 2, -1, 0), ZK_ERROR_BAD_PARAMETER);
    // 65536 is past the widest size accepted.
    EXPECT_EQ(Z_KernelResize(b.get(), kSize, 65536, 2, 0), ZK_ERROR_BAD_PARAMETER);
    // 0x1 is not an accepted resize flag. The following 65535 x 65535 request of 16 bits needs
    // about 131072 bytes per line times 65535 lines, some 8.6e9 bytes, and fails for memory.
    EXPECT_EQ(Z_KernelResize(b.get(), kSize, 2, 2, 0x1), ZK_ERROR_BAD_PARAMETER);
    // More than the 4 GiB a block can hold.
    EXPECT_EQ(Z_KernelResize(b.get(), kSize, 65535, 65535, 0), ZK_ERROR_NO_MEMORY);
    // A 16-bit bitmap marked BGR cannot be resampled as colour. The order is put back before the
    // snapshot compare.
    b->colorOrder = ZK_ORDER_BGR;  // deep values cannot be resampled as colour
    EXPECT_EQ(Z_KernelResize(b.get(), kSize, 2, 2, ZK_RESIZE_RESAMPLE), ZK_ERROR_BITS_PER_PIXEL);
    b->colorOrder = ZK_ORDER_GRAY;
    EXPECT_TRUE(before.Same(b.rec));
  }
  EXPECT_TRUE(probe.Balanced());
}

}  // namespace
}  // namespace zd::kernel::testing
