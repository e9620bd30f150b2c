// The kernel's file loader: PNG and JPEG pictures made here with libpng and
// libjpeg, DICOM through the filter entry points, and damaged headers.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <zdicom/zdicom.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "tests/kernel/kernel_test_util.h"
#include "tests/common/temp_paths.h"

namespace {

using zd::kernel::testing::LeakProbe;
using zd::kernel::testing::OwnedBitmap;

class FileLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zd::test::MakeTempDir("zdicom-loader");
    // ASSERT in SetUp stops the test before any file is written into a directory that could not be
    // made.
    ASSERT_FALSE(dir_.empty());
  }
  // remove_all also deletes the extra files tests write, such as cut.jpg and the damaged pictures.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Every name a test writes or loads is resolved inside this test's own directory.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// A PNG of `samples` (packed rows, PNG byte order) written with libpng.
void WritePng(const std::string& path, uint32_t w, uint32_t h, int type, int depth, const std::vector<uint8_t>& samples,
              bool interlaced = false, const std::vector<png_color>& palette = {}) {
  // ASSERT_NE returns from this void helper only; the calling test goes on and its later load
  // reports the missing file.
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // Adam7 interlacing is requested only by the rgb case, so the loader's interlaced path is read
  // back too.
  png_set_IHDR(png, info, w, h, depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // 3937 pixels per metre is 100 per inch (3937 / 39.37), the xResolution every PNG case expects.
  png_set_pHYs(png, info, 3937, 3937, PNG_RESOLUTION_METER);  // 100 dpi
  png_write_info(png, info);
  // samples must hold exactly h packed rows: for pal4, 30 bytes / 5 rows gives 6 bytes per row,
  // (11 + 1) / 2 nibble pairs.
  const size_t line = samples.size() / h;
  std::vector<png_bytep> rows(h);
  // The cast only satisfies png_write_image's non-const row type; every row pointer points into
  // samples.
  for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(samples.data() + y * line);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Deterministic bytes that differ between neighbours and wrap modulo 256: with seed 1, v[0] = 1,
// v[1] = 32 and v[7] = 1 + 217 + 1 = 219.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + i / 7);
  return v;
}

// Pixel `x` of row `y` as an integer, as the kernel stores it.
uint32_t Pixel(const struct_ZARN_Bitmap& bmp, int32_t x, int32_t y) {
  // Rows start at multiples of bytesPerLine, so any padding at the end of a stored row is never
  // read as a pixel.
  const uint8_t* row = bmp.pixels + static_cast<size_t>(y) * bmp.bytesPerLine;
  switch (bmp.bitsPerPixel) {
    case 8: return row[x];
    // The kernel keeps 16-bit cells low byte first, unlike PNG's big-endian samples.
    case 16: return static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
    // Any depth other than 8 or 16 is read as three bytes per pixel, the first in the lowest bits.
    default: return static_cast<uint32_t>(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16);
  }
}

TEST_F(FileLoaderTest, PngKindsLoadToTheirSamples) {
  constexpr uint32_t w = 11, h = 5;
  const std::vector<uint8_t> gray = Pattern(w * h, 1);
  const std::vector<uint8_t> gray16 = Pattern(w * h * 2, 2);
  const std::vector<uint8_t> rgb = Pattern(w * h * 3, 3);
  const std::vector<uint8_t> rgba = Pattern(w * h * 4, 4);
  // Two 4-bit indexes per byte: rows of (11 + 1) / 2 = 6 bytes, the last low nibble of each row
  // being padding.
  std::vector<uint8_t> indexes4((w + 1) / 2 * h);
  // High nibble i % 3, low nibble (i + 1) % 3, so every index is below the palette's three
  // entries; for i = 4 the byte is 0x12.
  for (size_t i = 0; i < indexes4.size(); ++i) indexes4[i] = static_cast<uint8_t>(i % 3 << 4 | (i + 1) % 3);
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {10, 20, 30}};

  WritePng(Path("gray.png"), w, h, PNG_COLOR_TYPE_GRAY, 8, gray);
  WritePng(Path("gray16.png"), w, h, PNG_COLOR_TYPE_GRAY, 16, gray16);
  WritePng(Path("rgb.png"), w, h, PNG_COLOR_TYPE_RGB, 8, rgb, true);
  WritePng(Path("rgba.png"), w, h, PNG_COLOR_TYPE_RGBA, 8, rgba);
  WritePng(Path("pal4.png"), w, h, PNG_COLOR_TYPE_PALETTE, 4, indexes4, false, palette);

  struct Case {
    const char* name;
    int32_t bpp;
    int32_t fileBits;
    // Maps a case's samples to the integer Pixel should read at x, y.
    uint32_t (*expected)(const std::vector<uint8_t>&, uint32_t x, uint32_t y);
    const std::vector<uint8_t>* samples;
  };
  const Case cases[] = {
      {"gray.png", 8, 8, [](const std::vector<uint8_t>& s, uint32_t x, uint32_t y) -> uint32_t { return s[y * w + x]; },
       &gray},
      {"gray16.png", 16, 16,
       [](const std::vector<uint8_t>& s, uint32_t x, uint32_t y) -> uint32_t {
         // Rebuilds the big-endian file sample as one value so it compares with the kernel's
         // little-endian cell.
         return static_cast<uint32_t>(s[2 * (y * w + x)] << 8 | s[2 * (y * w + x) + 1]);
       },
       &gray16},
      {"rgb.png", 24, 24,
       [](const std::vector<uint8_t>& s, uint32_t x, uint32_t y) -> uint32_t {
         const uint8_t* p = &s[3 * (y * w + x)];
         // File order red, green, blue comes back with blue in the lowest byte and red in the
         // highest.
         return static_cast<uint32_t>(p[2] | p[1] << 8 | p[0] << 16);
       },
       &rgb},
      {"rgba.png", 24, 32,
       [](const std::vector<uint8_t>& s, uint32_t x, uint32_t y) -> uint32_t {
         const uint8_t* p = &s[4 * (y * w + x)];
         // The alpha byte p[3] is dropped: the header reports 32 bits while the loaded bitmap is
         // 24.
         return static_cast<uint32_t>(p[2] | p[1] << 8 | p[0] << 16);
       },
       &rgba},
      {"pal4.png", 8, 4,
       [](const std::vector<uint8_t>& s, uint32_t x, uint32_t y) -> uint32_t {
         // Row y begins at byte y * 6 and x / 2 picks the byte; even x takes the high nibble, so x
         // = 5, y = 1 reads the low nibble of byte 8.
         const uint8_t b = s[y * ((w + 1) / 2) + x / 2];
         return x % 2 == 0 ? b >> 4 : b & 0xF;
       },
       &indexes4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner block ends bmp's life before probe.Balanced() is read at the end of each case.
    LeakProbe probe;
    {
      ZARN_FileInfo info = {};
      ASSERT_EQ(Z_KernelFileInfo(Path(c.name).c_str(), 1, &info, sizeof info), ZK_SUCCESS);
      EXPECT_EQ(info.format, ZK_FORMAT_PNG);
      EXPECT_EQ(info.width, static_cast<int32_t>(w));
      EXPECT_EQ(info.height, static_cast<int32_t>(h));
      // fileBits is the depth the file stores (4 for pal4, 32 for rgba), while c.bpp is the depth
      // the loader produces.
      EXPECT_EQ(info.bitsPerPixel, c.fileBits);
      EXPECT_EQ(info.xResolution, 100);
      OwnedBitmap bmp;
      ASSERT_EQ(Z_KernelLoadFile(Path(c.name).c_str(), bmp.get(), sizeof(struct_ZARN_Bitmap), 1, 0, nullptr, nullptr),
                ZK_SUCCESS);
      ASSERT_EQ(bmp->bitsPerPixel, c.bpp);
      EXPECT_EQ(bmp->xResolution, 100);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          ASSERT_EQ(Pixel(bmp.rec, x, y), c.expected(*c.samples, x, y)) << x << "," << y;
        }
      }
      if (c.bpp == 16) {
        EXPECT_EQ(bmp->highBit, 15);
      }
      // Only the palette case has a table; its entry 2 was written as {10, 20, 30}.
      if (std::strcmp(c.name, "pal4.png") == 0) {
        EXPECT_EQ(bmp->colorTable[2].red, 10);
        EXPECT_EQ(bmp->colorTable[2].blue, 30);
      }
    }
    EXPECT_TRUE(probe.Balanced());
  }
}

void WriteJpeg(const std::string& path, uint32_t w, uint32_t h, int components, const std::vector<uint8_t>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Quality 100 keeps the loss within the tolerance of 4 checked below.
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.density_unit = 2;  // dots per centimetre
  // 118 dots per centimetre is 299.72 per inch, so the expected 300 holds only if the loader
  // rounds to nearest.
  cinfo.X_density = cinfo.Y_density = 118;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    // next_scanline counts the rows already written, so this addresses the next packed row of w *
    // components bytes.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * w * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

TEST_F(FileLoaderTest, JpegLoadsGrayAndColourCloseToTheirSamples) {
  constexpr uint32_t w = 24, h = 16;
  for (int components : {1, 3}) {
    SCOPED_TRACE(components);
    std::vector<uint8_t> samples(w * h * components);
    // Every row is the same ramp of 64 + 2 * position within the row: 64..110 for gray, 64..206
    // for the 72-byte colour rows.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(64 + (i % (w * components)) * 2);
    const std::string path = Path("p.jpg");
    WriteJpeg(path, w, h, components, samples);
    ZARN_FileInfo info = {};
    ASSERT_EQ(Z_KernelFileInfo(path.c_str(), 1, &info, sizeof info), ZK_SUCCESS);
    EXPECT_EQ(info.format, ZK_FORMAT_JPEG);
    EXPECT_EQ(info.xResolution, 300);  // 118 dots per cm
    OwnedBitmap bmp;
    ASSERT_EQ(Z_KernelLoadFile(path.c_str(), bmp.get(), sizeof(struct_ZARN_Bitmap), 1, 0, nullptr, nullptr),
              ZK_SUCCESS);
    ASSERT_EQ(bmp->bitsPerPixel, components == 1 ? 8 : 24);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < components; ++c) {
          // Colour is stored blue first, so sample c of the file (0 = red) sits at byte 2 - c of
          // the pixel.
          const int stored = bmp->pixels[y * bmp->bytesPerLine + x * components + (components == 3 ? 2 - c : 0)];
          ASSERT_NEAR(stored, samples[(y * w + x) * components + c], 4) << x << "," << y;
        }
      }
    }
    // Cut short inside the scan: an error, never libjpeg's gray fill. Cut
    // inside the tables, the header itself is incomplete, as for PNG.
    std::vector<char> bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    size_t scan = 0;
    // Finds the first 0xFF 0xDA marker, the start of scan; the loop stops as soon as scan is set.
    for (size_t i = 0; i + 1 < bytes.size() && scan == 0; ++i) {
      if (static_cast<uint8_t>(bytes[i]) == 0xFF && static_cast<uint8_t>(bytes[i + 1]) == 0xDA) scan = i;
    }
    // A JPEG begins with its start marker at offset 0, so a real scan marker always lies after
    // offset 0.
    ASSERT_GT(scan, 0u);
    // The first length lands halfway into the data after the scan header and must give DATA_END;
    // scan / 2 falls among the tables before the scan and must give FORMAT.
    for (const auto& [length, code] : {std::pair<size_t, int32_t>{scan + 14 + (bytes.size() - scan - 14) / 2,
                                                                  ZK_ERROR_DATA_END},
                                       {scan / 2, ZK_ERROR_FORMAT}}) {
      SCOPED_TRACE(length);
      std::ofstream(Path("cut.jpg"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(length));
      OwnedBitmap cut;
      EXPECT_EQ(Z_KernelLoadFile(Path("cut.jpg").c_str(), cut.get(), sizeof(struct_ZARN_Bitmap), 1, 0, nullptr,
                                 nullptr),
                code);
      // A refused load leaves no pixel buffer behind.
      EXPECT_EQ(cut->pixels, nullptr);
    }
  }
}

// One PNG chunk with its length and CRC.
void AppendChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  // The chunk length is the data size as four big-endian bytes.
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(data.size() >> s));
  // The CRC covers the type and data bytes, not the length just written.
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = start; i < out->size(); ++i) {
    c ^= (*out)[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  c ^= 0xFFFFFFFFu;
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(c >> s));
}

// The signature, a header for w x h 8-bit RGB, and an IDAT of `data`.
std::vector<uint8_t> PngFile(uint32_t w, uint32_t h, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<uint8_t>(v >> s));
  }
  // Depth 8, colour type 2 (RGB), then compression, filter and interlace all 0, completing the 13
  // IHDR data bytes.
  for (uint8_t b : {8, 2, 0, 0, 0}) header.push_back(b);
  AppendChunk(&out, "IHDR", header);
  AppendChunk(&out, "IDAT", data);
  return out;
}

TEST_F(FileLoaderTest, DamagedAndOversizedPicturesAreRefusedWithoutLeaks) {
  LeakProbe probe;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  std::vector<uint8_t> truncated = PngFile(4, 4, {});
  // 20 bytes keep the 8-byte signature, the IHDR length and type and only 4 of its 13 data bytes.
  truncated.resize(20);
  const Case cases[] = {
      // 30000 x 30000 RGB claimed by a 47-byte file: refused before any pixel memory.
      {"huge.png", PngFile(30000, 30000, {0x78, 0x9C}), ZK_ERROR_TOO_LARGE},
      {"cut-data.png", PngFile(4, 4, {0x78, 0x9C, 0x62}), ZK_ERROR_DATA_END},
      {"truncated.png", truncated, ZK_ERROR_FORMAT},
      {"sof-only.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0x7F, 0xFF, 0x7F, 0xFF, 1, 1, 0x11, 0}, ZK_ERROR_FORMAT},
      {"empty.jpg", {0xFF, 0xD8, 0xFF}, ZK_ERROR_FORMAT},
  };
  // Each damaged file must fail with its own code and leave pixels null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Path(c.name), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    OwnedBitmap bmp;
    EXPECT_EQ(Z_KernelLoadFile(Path(c.name).c_str(), bmp.get(), sizeof(struct_ZARN_Bitmap), 1, 0, nullptr, nullptr),
              c.code);
    // The probe opened before the loop balances only if none of these refusals kept memory.
    EXPECT_EQ(bmp->pixels, nullptr);
  }
  OwnedBitmap bmp;
  EXPECT_EQ(Z_KernelLoadFile(Path("absent.png").c_str(), bmp.get(), sizeof(struct_ZARN_Bitmap), 1, 0, nullptr, nullptr),
            ZK_ERROR_FILE_OPEN);
  // With depth 5 requested, huge.png fails with BITS_PER_PIXEL instead of TOO_LARGE, so the
  // requested depth is refused before the oversized header is.
  EXPECT_EQ(Z_KernelLoadFile(Path("huge.png").c_str(), bmp.get(), sizeof(struct_ZARN_Bitmap), 1, 5, nullptr, nullptr),
            ZK_ERROR_BITS_PER_PIXEL);
  EXPECT_TRUE(probe.Balanced());
}

TEST_F(FileLoaderTest, DicomIsOneMoreFormatForEveryFormatNumber) {
  OwnedBitmap colour;
  // A 9 x 7 colour bitmap of Pattern bytes, each row being 27 bytes.
  ASSERT_EQ(zd::kernel::testing::Alloc(colour, 9, 7, 24, ZK_VIEW_TOP_LEFT, Pattern(9 * 7 * 3, 9)), ZK_SUCCESS);
  const char* comments[ZK_COMMENT_COUNT] = {};
  // The comments array is indexed from ZK_COMMENT_FIRST, so each slot holds one comment kind.
  comments[ZK_COMMENT_PATIENT_ID - ZK_COMMENT_FIRST] = "PID-42";
  for (int32_t format : {89, 90, 125, 126, 127, 128, 293, 294}) {
    SCOPED_TRACE(format);
    const std::string path = Path("k.dcm");
    ASSERT_EQ(Z_KernelSaveFile(path.c_str(), colour.get(), sizeof(struct_ZARN_Bitmap), format, 0, 0, comments),
              ZK_SUCCESS);
    ZARN_FileInfo info = {};
    // The format number used to save must come back from the file info.
    ASSERT_EQ(Z_KernelFileInfo(path.c_str(), 1, &info, sizeof info), ZK_SUCCESS);
    EXPECT_EQ(info.format, format);
    OwnedBitmap loaded;
    ASSERT_EQ(Z_KernelLoadFile(path.c_str(), loaded.get(), sizeof(struct_ZARN_Bitmap), 1, 24, nullptr, nullptr),
              ZK_SUCCESS);
    EXPECT_EQ(loaded->bitsPerPixel, 24);
    if (format % 2 == 0) {  // colour formats keep every sample
      for (int32_t y = 0; y < 7; ++y) {
        // Compares 27 bytes per row (9 pixels of 3 bytes), each row addressed by its own
        // bytesPerLine so padding is ignored.
        EXPECT_EQ(0, std::memcmp(loaded->pixels + y * loaded->bytesPerLine, colour->pixels + y * colour->bytesPerLine,
                                 27));
      }
    }
    char id[16];
    // 7 is the six characters of "PID-42" plus the terminator.
    EXPECT_EQ(Z_KernelReadComment(path.c_str(), ZK_COMMENT_PATIENT_ID, id, sizeof id), 7);
    EXPECT_STREQ(id, "PID-42");
  }
  // An unknown format number is refused with FORMAT.
  EXPECT_EQ(Z_KernelSaveFile(Path("x.bin").c_str(), colour.get(), sizeof(struct_ZARN_Bitmap), 4242, 0, 0, nullptr),
            ZK_ERROR_FORMAT);
  ASSERT_EQ(Z_KernelSaveFile(Path("x.png").c_str(), colour.get(), sizeof(struct_ZARN_Bitmap), ZK_FORMAT_PNG, 0, 0,
                             nullptr),
            ZK_SUCCESS);
  char none[8] = "?";
  // A PNG carries no patient ID: the call returns 0 and leaves the buffer as an empty string.
  EXPECT_EQ(Z_KernelReadComment(Path("x.png").c_str(), ZK_COMMENT_PATIENT_ID, none, sizeof none), 0);
  EXPECT_STREQ(none, "");
}

}  // namespace
