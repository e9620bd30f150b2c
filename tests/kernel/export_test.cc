/*
 * Tests for Z_KernelSavePNG and Z_KernelSavePGM. Each test fills a bitmap through PutRows, saves
 * it to a TempFile and reads the result back: PNG files through libpng with no transforms, so
 * depth, colour type, packed rows, palette and pixel density come back as written, and PGM files
 * as raw bytes compared with the expected header and samples. The cases cover 8-bit gray and
 * palette images, 1-bit, 24- and 32-bit colour, deep gray with a high bit and sign, writing in
 * upright order, and the inputs each writer refuses.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zdicom/kernel.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel_test_util.h"

namespace zd::kernel::testing {
namespace {

// Passed as the structure size argument to every save and init call.
constexpr uint32_t kSize = sizeof(struct_ZARN_Bitmap);

struct PngImage {
  png_uint_32 width = 0, height = 0;
  // A colour type of -1 matches none of libpng's colour type values, so an image left unread fails
  // any colour type check.
  int bit_depth = 0, color_type = -1;
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_color> palette;
  // Horizontal pixels per metre; libpng reports 0 when the file has no pHYs chunk.
  png_uint_32 x_ppm = 0;
};

// Reads a PNG as stored (no transforms); false when libpng rejects it.
bool ReadPng(const std::string& path, PngImage* out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any read error; the read structures and the file are released and
  // the read reports failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  // The identity transform keeps the stored form: 1-bit rows stay packed and 16-bit samples stay
  // big-endian.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  out->color_type = png_get_color_type(png, info);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  for (png_uint_32 y = 0; y < out->height; ++y) out->rows.emplace_back(rows[y], rows[y] + rowbytes);
  png_colorp palette = nullptr;
  int entries = 0;
  // Filled only when a PLTE chunk is present, so gray images leave palette empty.
  if (png_get_PLTE(png, info, &palette, &entries)) out->palette.assign(palette, palette + entries);
  out->x_ppm = png_get_x_pixels_per_meter(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

// Returns the whole file as bytes, or an empty vector when the file cannot be opened.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes rows 0, 1, ... in order between one access and one release, passing each row's full byte
// count, any trailing bytes included.
void PutRows(struct_ZARN_Bitmap* bmp, const std::vector<std::vector<std::uint8_t>>& rows) {
  Z_KernelAccessBitmap(bmp);
  for (std::size_t r = 0; r < rows.size(); ++r)
    Z_KernelPutRow(bmp, rows[r].data(), static_cast<int32_t>(r),
                   static_cast<uint32_t>(rows[r].size()));
  Z_KernelReleaseBitmap(bmp);
}

// Packs 16-bit cells little-endian: 0x27FF becomes FF 27.
std::vector<std::uint8_t> Cells16(std::initializer_list<std::uint16_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return bytes;
}

TEST(KernelExport, PngGray8AndPalette) {
  OwnedBitmap bmp;
  ASSERT_EQ(Alloc(bmp, 3, 2, 8), ZK_SUCCESS);
  // 254 dots per inch divided by 0.0254 metres per inch is 10000 pixels per metre, the value
  // checked below.
  bmp->xResolution = bmp->yResolution = 254;
  PutRows(bmp.get(), {{0, 128, 255, 0}, {1, 2, 3, 0}});
  const TempFile path("kernel_gray8.png");
  ASSERT_EQ(Z_KernelSavePNG(bmp.get(), kSize, path.c_str()), ZK_SUCCESS);
  PngImage img;
  ASSERT_TRUE(ReadPng(path.path(), &img));
  EXPECT_EQ(img.width, 3u);
  EXPECT_EQ(img.height, 2u);
  EXPECT_EQ(img.color_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(img.bit_depth, 8);
  EXPECT_EQ(img.rows[0], (std::vector<png_byte>{0, 128, 255}));
  EXPECT_EQ(img.x_ppm, 10000u);  // 254 dpi

  // Any other palette keeps its colours.
  std::vector<ZARN_RGBQUAD> colours(256, ZARN_RGBQUAD{0, 0, 0, 0});
  colours[2] = ZARN_RGBQUAD{30, 20, 10, 0};  // blue, green, red
  ASSERT_EQ(Z_KernelSetColorTable(bmp.get(), colours.data(), 256), ZK_SUCCESS);
  ASSERT_EQ(Z_KernelSavePNG(bmp.get(), kSize, path.c_str()), ZK_SUCCESS);
  img = PngImage{};
  ASSERT_TRUE(ReadPng(path.path(), &img));
  EXPECT_EQ(img.color_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(img.palette.size(), 256u);
  // PNG palette entries are red, green, blue, so the table's blue 30 and red 10 swap places.
  EXPECT_EQ(img.palette[2].red, 10);
  EXPECT_EQ(img.palette[2].blue, 30);
  EXPECT_EQ(img.rows[1], (std::vector<png_byte>{1, 2, 3}));
}

TEST(KernelExport, PngOneBit) {
  OwnedBitmap bmp;
  ASSERT_EQ(Alloc(bmp, 10, 1, 1), ZK_SUCCESS);
  // Ten 1-bit pixels need (10 + 7) / 8 = 2 bytes, and only the top two bits of the second byte are
  // image pixels.
  PutRows(bmp.get(), {{0b10110000, 0b01000000, 0, 0}});
  const TempFile path("kernel_one.png");
  ASSERT_EQ(Z_KernelSavePNG(bmp.get(), kSize, path.c_str()), ZK_SUCCESS);
  PngImage img;
  ASSERT_TRUE(ReadPng(path.path(), &img));
  EXPECT_EQ(img.color_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(img.bit_depth, 1);
  ASSERT_EQ(img.rows[0].size(), 2u);
  EXPECT_EQ(img.rows[0][0], 0b10110000);
  EXPECT_EQ(img.rows[0][1] & 0xC0, 0b01000000);  // bits past the width are undefined
}

TEST(KernelExport, PngColourIsWrittenRgb) {
  // Both depths must give the same RGB file; at 32 bpp the fourth byte of each pixel (99 here) is
  // not written.
  for (int32_t bpp : {24, 32}) {
    SCOPED_TRACE(bpp);
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, 2, 1, bpp), ZK_SUCCESS);
    if (bpp == 24)
      PutRows(bmp.get(), {{1, 2, 3, 4, 5, 6, 0, 0}});
    else
      PutRows(bmp.get(), {{1, 2, 3, 99, 4, 5, 6, 99}});
    const TempFile path("kernel_colour.png");
    ASSERT_EQ(Z_KernelSavePNG(bmp.get(), kSize, path.c_str()), ZK_SUCCESS);
    PngImage img;
    ASSERT_TRUE(ReadPng(path.path(), &img));
    EXPECT_EQ(img.color_type, PNG_COLOR_TYPE_RGB);
    // Each stored pixel is blue, green, red, so 1 2 3 comes out as 3 2 1.
    EXPECT_EQ(img.rows[0], (std::vector<png_byte>{3, 2, 1, 6, 5, 4}));
  }
}

TEST(KernelExport, PngDeepGrayMasksAndShiftsSamples) {
  OwnedBitmap bmp;
  ASSERT_EQ(Alloc(bmp, 3, 1, 16), ZK_SUCCESS);
  bmp->highBit = 11;
  bmp->flags |= ZK_FLAG_SIGNED;
  // -2048 sign-extended, 0, and 2047 with an overlay bit (bit 13) above the high bit.
  PutRows(bmp.get(), {Cells16({0xF800, 0x0000, 0x27FF})});
  const TempFile path("kernel_deep.png");
  // Only bits 0 to 11 are kept and, since the image is signed, 2048 is added: 0xF800 masks to
  // 0x800 = -2048 and becomes 0, and 0x27FF masks to 0x7FF = 2047 and becomes 4095.
  ASSERT_EQ(Z_KernelSavePNG(bmp.get(), kSize, path.c_str()), ZK_SUCCESS);
  PngImage img;
  ASSERT_TRUE(ReadPng(path.path(), &img));
  EXPECT_EQ(img.bit_depth, 16);
  EXPECT_EQ(img.color_type, PNG_COLOR_TYPE_GRAY);
  // Big-endian 0, 2048, 4095.
  EXPECT_EQ(img.rows[0], (std::vector<png_byte>{0x00, 0x00, 0x08, 0x00, 0x0F, 0xFF}));
}

TEST(KernelExport, PngIsWrittenUpright) {
  OwnedBitmap bmp;
  // Displayed 2 x 1 image "1 2" stored bottom-right first.
  ASSERT_EQ(Alloc(bmp, 2, 1, 8, ZK_VIEW_BOTTOM_RIGHT, {2, 1}), ZK_SUCCESS);
  // Created after Alloc, so it only counts what the save itself allocates and frees.
  const LeakProbe probe;
  const TempFile path("kernel_upright.png");
  ASSERT_EQ(Z_KernelSavePNG(bmp.get(), kSize, path.c_str()), ZK_SUCCESS);
  EXPECT_TRUE(probe.Balanced());  // the upright copy was freed
  PngImage img;
  ASSERT_TRUE(ReadPng(path.path(), &img));
  ASSERT_EQ(img.rows.size(), 1u);
  EXPECT_EQ(img.rows[0], (std::vector<png_byte>{1, 2}));
}

TEST(KernelExport, PgmHeaderAndSamples) {
  struct Case {
    const char* name;
    int32_t bpp, high_bit;
    bool is_signed;
    std::vector<std::uint8_t> row;
    std::string header;
    std::vector<std::uint8_t> samples;
  };
  // Maxval is the largest sample the high bit (or depth, with no high bit) allows, and samples are
  // written big-endian. At 12 bpp 0xF001 masks to 0x001, with high bit 9 0x0400 masks to 0, and
  // with signed high bit 15 adding 32768 maps 0x8000 to 0 and 0x7FFF to 65535.
  const Case cases[] = {
      {"16 bpp, no high bit",
       16,
       -1,
       false,
       Cells16({1, 0xFFFF}),
       "P5\n2 1\n65535\n",
       {0x00, 0x01, 0xFF, 0xFF}},
      {"12 bpp, no high bit",
       12,
       -1,
       false,
       Cells16({0x0FFF, 0xF001}),
       "P5\n2 1\n4095\n",
       {0x0F, 0xFF, 0x00, 0x01}},
      {"16 bpp, high bit 9",
       16,
       9,
       false,
       Cells16({0x03FF, 0x0400}),
       "P5\n2 1\n1023\n",
       {0x03, 0xFF, 0x00, 0x00}},
      {"signed, high bit 15",
       16,
       15,
       true,
       Cells16({0x8000, 0x7FFF}),
       "P5\n2 1\n65535\n",
       {0x00, 0x00, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bmp;
    ASSERT_EQ(Alloc(bmp, 2, 1, c.bpp), ZK_SUCCESS);
    bmp->highBit = c.high_bit;
    if (c.is_signed) bmp->flags |= ZK_FLAG_SIGNED;
    PutRows(bmp.get(), {c.row});
    const TempFile path("kernel_deep.pgm");
    ASSERT_EQ(Z_KernelSavePGM(bmp.get(), kSize, path.c_str()), ZK_SUCCESS);
    std::vector<std::uint8_t> expected(c.header.begin(), c.header.end());
    expected.insert(expected.end(), c.samples.begin(), c.samples.end());
    EXPECT_EQ(ReadFile(path.path()), expected);
  }
}

// Every entry of the palette is gray and inverted, so indices 0, 10 and 255 must be written as
// 255, 245 and 0.
TEST(KernelExport, PgmWritesPaletteImagesThroughTheirGrayPalette) {
  OwnedBitmap bmp;
  ASSERT_EQ(Alloc(bmp, 3, 1, 8), ZK_SUCCESS);
  std::vector<ZARN_RGBQUAD> inverted(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(255 - i);
    inverted[i] = ZARN_RGBQUAD{v, v, v, 0};
  }
  ASSERT_EQ(Z_KernelSetColorTable(bmp.get(), inverted.data(), 256), ZK_SUCCESS);
  PutRows(bmp.get(), {{0, 10, 255, 0}});
  const TempFile path("kernel_gray.pgm");
  ASSERT_EQ(Z_KernelSavePGM(bmp.get(), kSize, path.c_str()), ZK_SUCCESS);
  const std::string header = "P5\n3 1\n255\n";
  std::vector<std::uint8_t> expected(header.begin(), header.end());
  expected.insert(expected.end(), {255, 245, 0});
  EXPECT_EQ(ReadFile(path.path()), expected);
}

TEST(KernelExport, Refusals) {
  OwnedBitmap colour, tinted, empty;
  // colour is 24-bit, tinted has a one-entry palette whose only colour is red, and empty has no
  // pixels.
  ASSERT_EQ(Alloc(colour, 2, 2, 24), ZK_SUCCESS);
  ASSERT_EQ(Alloc(tinted, 2, 2, 8), ZK_SUCCESS);
  const ZARN_RGBQUAD red = {0, 0, 255, 0};
  ASSERT_EQ(Z_KernelSetColorTable(tinted.get(), &red, 1), ZK_SUCCESS);
  ASSERT_EQ(Z_KernelInitBitmap(empty.get(), kSize, 2, 2, 8), ZK_SUCCESS);
  const TempFile path("kernel_refused.pgm");
  EXPECT_EQ(Z_KernelSavePGM(colour.get(), kSize, path.c_str()), ZK_ERROR_FORMAT);
  EXPECT_EQ(Z_KernelSavePGM(tinted.get(), kSize, path.c_str()), ZK_ERROR_FORMAT);
  EXPECT_EQ(Z_KernelSavePGM(empty.get(), kSize, path.c_str()), ZK_ERROR_NOT_ALLOCATED);
  EXPECT_EQ(Z_KernelSavePNG(empty.get(), kSize, path.c_str()), ZK_ERROR_NOT_ALLOCATED);
  EXPECT_EQ(Z_KernelSavePNG(colour.get(), kSize, nullptr), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(Z_KernelSavePNG(colour.get(), kSize, ""), ZK_ERROR_BAD_PARAMETER);
  // Each refused call names the same path, and no file appears there.
  EXPECT_TRUE(ReadFile(path.path()).empty());  // nothing written by a refusal
  const TempFile missing_dir("no_such_dir/x.png");
  // A path into a missing directory fails only when the file is opened.
  EXPECT_EQ(Z_KernelSavePNG(colour.get(), kSize, missing_dir.c_str()), ZK_ERROR_FILE_OPEN);
  // The same path gives a format error for tinted, so the format check runs before the file is
  // opened.
  EXPECT_EQ(Z_KernelSavePGM(tinted.get(), kSize, missing_dir.c_str()), ZK_ERROR_FORMAT);
}

}  // namespace
}  // namespace zd::kernel::testing
