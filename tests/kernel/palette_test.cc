/*
 * Covers palettes, display LUTs and grayscale classification. Helpers build gray tables: a
 * straight ramp, or a window clamped flat on both sides. Cases set a palette first and then a LUT
 * on a fresh bitmap before asking for the grayscale kind. The struct's third colour field is red,
 * as the table with 10, 20, 30 reading back red 30 shows.
 */
#include <gtest/gtest.h>
#include <zdicom/kernel.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel_test_util.h"

namespace zd::kernel::testing {
namespace {

// Equal blue, green and red with the fourth byte zero.
ZARN_RGBQUAD Gray(int level) {
  const auto v = static_cast<std::uint8_t>(level);
  return ZARN_RGBQUAD{v, v, v, 0};
}

std::vector<ZARN_RGBQUAD> Ramp(std::size_t n, bool falling = false) {
  std::vector<ZARN_RGBQUAD> table(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Level i * 255 / (n - 1) in integer steps: n = 16 gives 0, 17, 34 and so on up to 255. n must
    // be at least 2.
    const auto level = static_cast<int>(i * 255 / (n - 1));
    table[i] = Gray(falling ? 255 - level : level);
  }
  return table;
}

// A linear window over `n` entries as a viewer computes it: flat, ramp, flat.
std::vector<ZARN_RGBQUAD> Window(std::size_t n, double centre, double width, bool falling) {
  std::vector<ZARN_RGBQUAD> lut(n);
  for (std::size_t i = 0; i < n; ++i) {
    // With centre 2048 and width 400, index 1848 gives 0, 2048 gives 127.5 (truncated to 127), and
    // 2248 or more clamps to 255.
    double v = (static_cast<double>(i) - (centre - width / 2)) * 255.0 / width;
    v = std::clamp(v, 0.0, 255.0);
    lut[i] = Gray(static_cast<int>(falling ? 255 - v : v));
  }
  return lut;
}

TEST(KernelPalette, DefaultPaletteIsAGrayRamp) {
  OwnedBitmap one, eight;
  ASSERT_EQ(Alloc(one, 8, 1, 1), ZK_SUCCESS);
  ASSERT_EQ(Alloc(eight, 8, 1, 8), ZK_SUCCESS);
  ZARN_RGBQUAD two[2];
  // In the default palettes, 1 bpp runs black then white, and 8 bpp is the identity ramp, so entry
  // 128 is 128.
  ASSERT_EQ(Z_KernelGetColors(one.get(), 0, 2, two), 2);
  EXPECT_EQ(two[0].red, 0);
  EXPECT_EQ(two[1].blue, 255);
  ZARN_RGBQUAD mid;
  ASSERT_EQ(Z_KernelGetColors(eight.get(), 128, 1, &mid), 1);
  EXPECT_EQ(mid.green, 128);
}

// The family-2 count stays flat over three replacements, so each new table is taken from family 2
// and the old one is freed.
TEST(KernelPalette, ReplacingThePaletteDoesNotLeak) {
  const LeakProbe probe;
  {
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, 4, 4, 8), ZK_SUCCESS);
    const auto family2 = probe.Family2Delta();
    std::vector<ZARN_RGBQUAD> colours(16, ZARN_RGBQUAD{10, 20, 30, 0});
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(Z_KernelSetColorTable(bmp.get(), colours.data(), 16), ZK_SUCCESS);
      EXPECT_EQ(probe.Family2Delta(), family2);  // old table freed, new one taken
    }
    EXPECT_EQ(bmp->colorCount, 16u);
    // Entries past the ones set read as black; reading all 256 is allowed.
    std::vector<ZARN_RGBQUAD> all(256);
    ASSERT_EQ(Z_KernelGetColors(bmp.get(), 0, 256, all.data()), 256);
    EXPECT_EQ(all[15].red, 30);
    EXPECT_EQ(all[16].red, 0);
  }
  EXPECT_TRUE(probe.Balanced());
}

// A palette takes 1 to 256 entries and only below 16 bpp. Reads must stay within 256 entries; a
// start of 0xFFFFFFFF is refused too. A LUT needs 1 to 65536 entries; the wide-window case uses
// all 65536.
TEST(KernelPalette, PaletteArgumentErrors) {
  OwnedBitmap eight, deep;
  ASSERT_EQ(Alloc(eight, 4, 4, 8), ZK_SUCCESS);
  ASSERT_EQ(Alloc(deep, 4, 4, 16), ZK_SUCCESS);
  std::vector<ZARN_RGBQUAD> colours = Ramp(257);
  EXPECT_EQ(Z_KernelSetColorTable(eight.get(), colours.data(), 257), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelSetColorTable(eight.get(), colours.data(), 0), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelSetColorTable(eight.get(), nullptr, 4), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelSetColorTable(deep.get(), colours.data(), 4), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelGetColors(eight.get(), 255, 2, colours.data()), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelGetColors(eight.get(), 0xFFFFFFFFu, 2, colours.data()), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelGetColors(deep.get(), 0, 1, colours.data()), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelSetDisplayLUT(deep.get(), colours.data(), 0), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelSetDisplayLUT(deep.get(), nullptr, 3), ZK_ERROR_BAD_PARAMETER);
  std::vector<ZARN_RGBQUAD> huge(65537);
  EXPECT_EQ(Z_KernelSetDisplayLUT(deep.get(), huge.data(), 65537), ZK_ERROR_BAD_PARAMETER);
}

TEST(KernelPalette, GrayscaleKinds) {
  const ZARN_RGBQUAD white_black[2] = {Gray(255), Gray(0)};
  // Red 254 against blue and green 255 makes the second entry slightly off gray.
  const ZARN_RGBQUAD tinted[2] = {Gray(0), ZARN_RGBQUAD{255, 255, 254, 0}};
  std::vector<ZARN_RGBQUAD> gamma(256);
  for (int i = 0; i < 256; ++i) gamma[i] = Gray(static_cast<int>(255 * std::pow(i / 255.0, 0.45)));
  std::vector<ZARN_RGBQUAD> pseudo = Ramp(256);
  pseudo[100].red = 0;
  std::vector<ZARN_RGBQUAD> bump = Ramp(256);
  bump[200] = Gray(10);  // not monotonic

  struct Case {
    const char* name;
    int32_t bpp;
    std::vector<ZARN_RGBQUAD> palette;  // empty: keep the default
    std::vector<ZARN_RGBQUAD> lut;      // empty: none
    int32_t expected;
  };
  const Case cases[] = {
      {"24 bpp", 24, {}, {}, ZK_GRAY_NONE},
      {"32 bpp with gray LUT", 32, {}, Ramp(256), ZK_GRAY_NONE},
      {"8 bpp default", 8, {}, {}, ZK_GRAY_NORMAL},
      {"8 bpp falling ramp", 8, Ramp(256, true), {}, ZK_GRAY_INVERTED},
      // Only the 16 entries set count; the cleared rest must not read as falling.
      {"8 bpp short rising palette", 8, Ramp(16), {}, ZK_GRAY_NORMAL},
      {"8 bpp colour palette", 8, pseudo, {}, ZK_GRAY_NONE},
      {"1 bpp black/white", 1, {}, {}, ZK_GRAY_NORMAL},
      {"1 bpp white/black", 1, {white_black[0], white_black[1]}, {}, ZK_GRAY_INVERTED},
      {"1 bpp tinted", 1, {tinted[0], tinted[1]}, {}, ZK_GRAY_NONE},
      {"16 bpp", 16, {}, {}, ZK_GRAY_NORMAL},
      {"12 bpp", 12, {}, {}, ZK_GRAY_NORMAL},
      {"16 bpp window LUT", 16, {}, Window(4096, 2048, 400, false), ZK_GRAY_NORMAL},
      {"16 bpp narrow window", 16, {}, Window(4096, 1000, 3, false), ZK_GRAY_NORMAL},
      {"16 bpp wide window", 16, {}, Window(65536, 30000, 60000, false), ZK_GRAY_NORMAL},
      {"16 bpp inverted window", 16, {}, Window(4096, 2048, 400, true), ZK_GRAY_INVERTED},
      {"16 bpp flat LUT", 16, {}, std::vector<ZARN_RGBQUAD>(100, Gray(7)), ZK_GRAY_NORMAL},
      {"16 bpp gamma LUT", 16, {}, gamma, ZK_GRAY_LUT},
      {"16 bpp non-monotonic LUT", 16, {}, bump, ZK_GRAY_LUT},
      {"16 bpp colour LUT", 16, {}, pseudo, ZK_GRAY_NONE},
      {"8 bpp with curved LUT", 8, {}, gamma, ZK_GRAY_LUT},
  };
  // Narrow window 1000/3 is still normal: indexes 999, 1000 and 1001 give 42, 127 and 212, then
  // the LUT clamps.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, 4, 4, c.bpp), ZK_SUCCESS);
    if (!c.palette.empty()) {
      ASSERT_EQ(Z_KernelSetColorTable(bmp.get(), c.palette.data(),
                                      static_cast<uint32_t>(c.palette.size())),
                ZK_SUCCESS);
    }
    if (!c.lut.empty()) {
      ASSERT_EQ(Z_KernelSetDisplayLUT(bmp.get(), c.lut.data(), static_cast<uint32_t>(c.lut.size())),
                ZK_SUCCESS);
    }
    EXPECT_EQ(Z_KernelIsGrayscale(bmp.get()), c.expected);
  }
}

}  // namespace
}  // namespace zd::kernel::testing
