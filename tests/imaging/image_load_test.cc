// Frames loaded into kernel bitmaps: gray and colour rows, palettes, the
// status callback, the load flags, frame lists and the codes of what cannot
// be loaded.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"
#include "tests/imaging/image_fixtures.h"

namespace {

using namespace zdtest;

// A data set whose library entry points a test can clear.
class TestDS : public ZDicomDS {
 public:
  TestDS() : ZDicomDS(nullptr) {}
  zd::imaging::EntryPoints& Entries() { return aux_->entryPoints; }
  bool Open(const std::string& name) {
    const std::string path = std::string(ZDICOM_TEST_DATA_DIR) + "/" + name;
    return LoadDS(path.c_str(), 0) == DICOM_SUCCESS;
  }
};

// A loaded bitmap, freed at the end of the test.
struct Bitmap {
  struct_ZARN_Bitmap bmp;
  Bitmap() { std::memset(&bmp, 0, sizeof bmp); }
  ~Bitmap() { Z_KernelFreeBitmap(&bmp); }
  std::vector<uint8_t> Row(int32_t y) {
    std::vector<uint8_t> out(static_cast<size_t>(bmp.bytesPerLine));
    Z_KernelAccessBitmap(&bmp);
    const int32_t got = Z_KernelGetRow(&bmp, out.data(), y, static_cast<uint32_t>(out.size()));
    Z_KernelReleaseBitmap(&bmp);
    if (got != bmp.bytesPerLine) return {};
    return out;
  }
  // The 16-bit cells of row y.
  std::vector<uint16_t> Cells(int32_t y) {
    const std::vector<uint8_t> bytes = Row(y);
    std::vector<uint16_t> cells(static_cast<size_t>(bmp.width));
    if (bytes.size() >= cells.size() * 2) std::memcpy(cells.data(), bytes.data(), cells.size() * 2);
    return cells;
  }
  std::vector<ZARN_RGBQUAD> Colors() {
    const uint32_t count = bmp.bitsPerPixel == 1 ? 2 : 256;
    std::vector<ZARN_RGBQUAD> out(count);
    const int32_t got = Z_KernelGetColors(&bmp, 0, count, out.data());
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }
};

uint16_t Load(ZDicomDS& ds, DICOMELEMENT* element, uint32_t frame, Bitmap* out, uint32_t flags = 0) {
  return ds.GetImage(element, &out->bmp, sizeof out->bmp, frame, 0, 0, flags, nullptr, nullptr);
}

void SetPixels(ZDicomDS& ds, DICOMELEMENT* pixels, const std::vector<uint8_t>& bytes) {
  ds.SetBinaryValue(pixels, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void SetWords(ZDicomDS& ds, DICOMELEMENT* pixels, const std::vector<uint16_t>& words) {
  ds.SetBinaryValue(pixels, words.data(), static_cast<uint32_t>(words.size() * 2));
}

void PutLutData(ZDicomDS& ds, uint32_t tag, const std::vector<uint16_t>& words) {
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, tag, VR_OW, false, 0);
  ds.SetShortValue(e, reinterpret_cast<const int16_t*>(words.data()), static_cast<uint32_t>(words.size()));
}

// 12 bits in 16: rows x columns of MONOCHROME2 cells.
DICOMELEMENT* TwelveBit(ZDicomDS& ds, uint16_t rows, uint16_t columns, uint16_t representation) {
  DICOMELEMENT* pixels = Image(ds, rows, columns, 1, 16, "MONOCHROME2 ");
  PutUs(ds, 0x00280101, {12});
  PutUs(ds, 0x00280102, {11});
  PutUs(ds, 0x00280103, {representation});
  return pixels;
}

std::vector<uint8_t> Gray(const std::vector<ZARN_RGBQUAD>& colors) {
  std::vector<uint8_t> out;
  for (const ZARN_RGBQUAD& q : colors) {
    if (q.red != q.green || q.green != q.blue) return {};
    out.push_back(q.red);
  }
  return out;
}

TEST(ImageLoad, DeepGrayKeepsItsCellsAndBits) {
  for (uint16_t representation : {0, 1}) {
    SCOPED_TRACE(representation);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = TwelveBit(ds, 2, 3, representation);
    SetWords(ds, pixels, {0, 1, 0x7FF, 0x800, 0xFFF, 0xF123});  // the top nibble is kept as stored
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
    EXPECT_EQ(b.bmp.bitsPerPixel, 16);
    EXPECT_EQ(b.bmp.colorOrder, ZK_ORDER_GRAY);
    EXPECT_EQ(b.bmp.lowBit, 0);
    EXPECT_EQ(b.bmp.highBit, 11);
    EXPECT_EQ(b.bmp.displayLowBit, 0);
    EXPECT_EQ(b.bmp.displayHighBit, 11);
    EXPECT_EQ((b.bmp.flags & ZK_FLAG_SIGNED) != 0, representation == 1);
    EXPECT_EQ(b.Cells(0), (std::vector<uint16_t>{0, 1, 0x7FF}));
    EXPECT_EQ(b.Cells(1), (std::vector<uint16_t>{0x800, 0xFFF, 0xF123}));
    EXPECT_EQ(b.bmp.displayLut, nullptr);
  }
}

TEST(ImageLoad, EightBitGrayWindowPalettes) {
  const struct {
    const char* photometric;
    const char* window;  // centre\width, or none
    std::vector<uint8_t> at;  // palette entries 0, 74, 75, 100, 124, 125, 255
  } cases[] = {
      {"MONOCHROME1", nullptr, {255, 181, 180, 155, 131, 130, 0}},  // 255 - i
      {"MONOCHROME2", nullptr, {0, 74, 75, 100, 124, 125, 255}},
      // lo 75, hi 125: (i - 75) * 255 / 50
      {"MONOCHROME2", "100\\50", {0, 0, 0, 127, 249, 255, 255}},
      {"MONOCHROME1", "100\\50", {255, 255, 255, 128, 6, 0, 0}},
      // lo >= hi after clamping: the whole range
      {"MONOCHROME2", "300\\20", {0, 74, 75, 100, 124, 125, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.photometric) + " " + (c.window ? c.window : "-"));
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Image(ds, 1, 4, 1, 8, c.photometric);
    SetPixels(ds, pixels, {0, 7, 200, 255});
    if (c.window != nullptr) {
      const std::string w(c.window);
      PutText(ds, 0x00281050, w.substr(0, w.find('\\')));
      PutText(ds, 0x00281051, w.substr(w.find('\\') + 1));
    }
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
    EXPECT_EQ(b.bmp.bitsPerPixel, 8);
    EXPECT_EQ(b.bmp.colorOrder, ZK_ORDER_PALETTE);
    const std::vector<uint8_t> gray = Gray(b.Colors());
    ASSERT_EQ(gray.size(), 256u);
    std::vector<uint8_t> at;
    for (int i : {0, 74, 75, 100, 124, 125, 255}) at.push_back(gray[i]);
    EXPECT_EQ(at, c.at);
    EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{0, 7, 200, 255}));  // the bytes as stored
  }
}

TEST(ImageLoad, NativeFramesComeFromTheirOffset) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 2, 3, 1, 8, "MONOCHROME2 ", 3);
  std::vector<uint8_t> bytes(18);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 10);
  SetPixels(ds, pixels, bytes);
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 2, &b), DICOM_SUCCESS);  // bytes 12..17
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{120, 130, 140, 0}));
  EXPECT_EQ(b.Row(1), (std::vector<uint8_t>{150, 160, 170, 0}));
  Bitmap none;
  EXPECT_EQ(Load(ds, pixels, 3, &none), DICOM_ERROR_IMAGE);
  EXPECT_EQ(none.bmp.pixels, nullptr);
}

TEST(ImageLoad, ColourRows) {
  const struct {
    const char* name;
    const char* photometric;
    uint16_t samples, bits, planar;
    std::vector<uint8_t> stored;  // one row of two pixels
    std::vector<uint8_t> bgr;     // the bitmap row, padding included
  } cases[] = {
      // Y 100, Cb 90, Cr 200 by hand: R 212, G 54, B 21; the second pixel clamps.
      {"ybr full", "YBR_FULL", 3, 8, 0, {100, 90, 200, 255, 255, 255}, {21, 54, 212, 255, 125, 255, 0, 0}},
      {"ybr full planar", "YBR_FULL", 3, 8, 1, {100, 255, 90, 255, 200, 255}, {21, 54, 212, 255, 125, 255, 0, 0}},
      // Y0 Y1 Cb Cr: two pixels of one chroma pair; Y 235 gives R 369 (clamped), G 211, B 178.
      {"ybr 422", "YBR_FULL_422", 3, 8, 0, {100, 235, 90, 200}, {21, 54, 212, 178, 211, 255, 0, 0}},
      // R = 255 - min(C + K, 255) ...; the samples span 0..255, so no scaling.
      {"cmyk", "CMYK", 4, 8, 0, {10, 200, 0, 60, 255, 255, 255, 255}, {195, 0, 185, 0, 0, 0, 0, 0}},
      {"argb", "ARGB", 4, 8, 0, {9, 1, 2, 3, 255, 4, 5, 6}, {3, 2, 1, 6, 5, 4, 0, 0}},
      // 8-bit colour keeps its values whatever range it spans.
      {"rgb", "RGB", 3, 8, 0, {10, 20, 30, 40, 50, 60}, {30, 20, 10, 60, 50, 40, 0, 0}},
      {"rgb planar", "RGB", 3, 8, 1, {10, 40, 20, 50, 30, 60}, {30, 20, 10, 60, 50, 40, 0, 0}},
      {"rgb full range", "RGB", 3, 8, 0, {0, 20, 30, 40, 50, 255}, {30, 20, 0, 255, 50, 40, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Image(ds, 1, 2, c.samples, c.bits, c.photometric);
    PutUs(ds, 0x00280006, {c.planar});
    SetPixels(ds, pixels, c.stored);
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
    EXPECT_EQ(b.bmp.bitsPerPixel, 24);
    EXPECT_EQ(b.bmp.colorOrder, ZK_ORDER_BGR);
    EXPECT_EQ(b.Row(0), c.bgr);
  }
}

TEST(ImageLoad, DeepColourScaledFromItsRange) {
  // 12 bits in 16: the range 0..4095 (stored smallest and largest) becomes 0..255.
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 1, 2, 3, 16, "RGB");
  PutUs(ds, 0x00280101, {12});
  PutUs(ds, 0x00280102, {11});
  SetWords(ds, pixels, {0, 2048, 4095, 1000, 3000, 4095});
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  EXPECT_EQ(b.bmp.bitsPerPixel, 24);
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{255, 127, 0, 255, 186, 62, 0, 0}));
}

// A palette colour image of 8-bit samples 1 x 4, LUTs of `entries` from `first`.
DICOMELEMENT* PaletteImage(ZDicomDS& ds, uint16_t bits, uint16_t entries, uint16_t first,
                           const std::vector<uint16_t>& red, const std::vector<uint16_t>& green,
                           const std::vector<uint16_t>& blue) {
  DICOMELEMENT* pixels = Image(ds, 1, 4, 1, bits, "PALETTE COLOR ");
  PutUs(ds, 0x00281101, {entries, first, 16});
  PutUs(ds, 0x00281102, {entries, first, 16});
  PutUs(ds, 0x00281103, {entries, first, 16});
  PutLutData(ds, 0x00281201, red);
  PutLutData(ds, 0x00281202, green);
  PutLutData(ds, 0x00281203, blue);
  return pixels;
}

TEST(ImageLoad, PaletteColourUpTo256EntriesIsAPaletteBitmap) {
  ZDicomDS ds(nullptr);
  // Four entries from 10; the range over all three LUTs is 0..4000.
  DICOMELEMENT* pixels = PaletteImage(ds, 8, 4, 10, {0, 1000, 2000, 4000}, {4000, 3000, 2000, 1000}, {0, 0, 0, 16});
  SetPixels(ds, pixels, {5, 11, 13, 200});  // below the first value, inside, last, above the last
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  EXPECT_EQ(b.bmp.bitsPerPixel, 8);
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{0, 1, 3, 3}));
  const std::vector<ZARN_RGBQUAD> colors = b.Colors();
  ASSERT_EQ(colors.size(), 256u);
  const struct {
    size_t index;
    uint8_t red, green, blue;
  } entries[] = {{0, 0, 255, 0}, {1, 63, 191, 0}, {2, 127, 127, 0}, {3, 255, 63, 1}, {255, 255, 63, 1}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(colors[e.index].red, e.red);
    EXPECT_EQ(colors[e.index].green, e.green);
    EXPECT_EQ(colors[e.index].blue, e.blue);
  }
}

TEST(ImageLoad, PaletteColourOver256EntriesIsColour) {
  ZDicomDS ds(nullptr);
  std::vector<uint16_t> ramp(300), flat(300, 500);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint16_t>(i * 200);  // range 0..59800
  flat[0] = 0;
  DICOMELEMENT* pixels = PaletteImage(ds, 16, 300, 0, ramp, flat, ramp);
  SetWords(ds, pixels, {0, 150, 299, 400});
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  EXPECT_EQ(b.bmp.bitsPerPixel, 24);
  // 150: 30000 * 255 / 59800 = 127; green 500 * 255 / 59800 = 2.
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{0, 0, 0, 127, 2, 127, 255, 2, 255, 255, 2, 255}));
}

TEST(ImageLoad, PaletteDataStoredAsBytes) {
  // A well-known palette: 256 entries of 8 bits, two to a word.
  TestDS ds;
  ASSERT_TRUE(ds.Open("pydicom/palettes/hotiron.dcm"));
  DICOMELEMENT* pixels = Image(ds, 1, 4, 1, 8, "PALETTE COLOR ");
  SetPixels(ds, pixels, {1, 100, 200, 255});
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  ASSERT_EQ(b.bmp.bitsPerPixel, 8);
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{1, 100, 200, 255}));
  const std::vector<ZARN_RGBQUAD> colors = b.Colors();
  ASSERT_EQ(colors.size(), 256u);
  // pydicom reads red[1] 2, red[100] 200, green[200] 144, blue[200] 36, all of [255] 255.
  EXPECT_EQ(colors[1].red, 2);
  EXPECT_EQ(colors[100].red, 200);
  EXPECT_EQ(colors[200].green, 144);
  EXPECT_EQ(colors[200].blue, 36);
  EXPECT_EQ(colors[255].red, 255);
  EXPECT_EQ(colors[255].green, 255);
  EXPECT_EQ(colors[255].blue, 255);
}

TEST(ImageLoad, ThirtyTwoBitGrayReducedToSixteen) {
  const struct {
    const char* name;
    bool limits;  // smallest 100, largest 1000 stored
    std::vector<uint16_t> cells;
  } cases[] = {
      {"stored limits", true, {0, 0, 32767, 65535, 65535}},
      // The frame's own range 0..70000.
      {"frame range", false, {0, 93, 514, 936, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Image(ds, 1, 5, 1, 32, "MONOCHROME2 ");
    if (c.limits) {
      PutUs(ds, 0x00280106, {100});
      PutUs(ds, 0x00280107, {1000});
    }
    const std::vector<uint32_t> values = {0, 100, 550, 1000, 70000};
    ds.SetBinaryValue(pixels, values.data(), static_cast<uint32_t>(values.size() * 4));
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
    EXPECT_EQ(b.bmp.bitsPerPixel, 16);
    EXPECT_EQ(b.bmp.lowBit, 0);
    EXPECT_EQ(b.bmp.highBit, 15);
    EXPECT_EQ(b.Cells(0), c.cells);
  }
}

TEST(ImageLoad, PackedTwelveBitSamplesRunOnAcrossRows) {
  // 2 rows of 3: six samples in nine bytes, row 1 starting inside byte 4.
  const std::vector<uint16_t> samples = {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x0F1};
  std::vector<uint8_t> packed;
  for (size_t i = 0; i < samples.size(); i += 2) {
    packed.push_back(static_cast<uint8_t>(samples[i]));
    packed.push_back(static_cast<uint8_t>(samples[i] >> 8 | (samples[i + 1] & 0xF) << 4));
    packed.push_back(static_cast<uint8_t>(samples[i + 1] >> 4));
  }
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 2, 3, 1, 12, "MONOCHROME2 ");
  SetPixels(ds, pixels, packed);
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  EXPECT_EQ(b.bmp.bitsPerPixel, 16);
  EXPECT_EQ(b.bmp.highBit, 11);
  EXPECT_EQ(b.Cells(0), (std::vector<uint16_t>{0x123, 0x456, 0x789}));
  EXPECT_EQ(b.Cells(1), (std::vector<uint16_t>{0xABC, 0xDEF, 0x0F1}));
}

TEST(ImageLoad, OneBitRowsFromAnUnpaddedBitStream) {
  // 2 rows of 10 pixels: row 1 starts at bit 10. DICOM's first pixel is bit 0.
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 2, 10, 1, 1, "MONOCHROME2 ");
  // Row 0: pixels 0, 1, 9 set; row 1: pixels 0 and 8 set (bits 10 and 18).
  SetPixels(ds, pixels, {0x03, 0x06, 0x04});
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  EXPECT_EQ(b.bmp.bitsPerPixel, 1);
  const std::vector<uint8_t> row0 = b.Row(0), row1 = b.Row(1);
  ASSERT_GE(row0.size(), 2u);
  ASSERT_GE(row1.size(), 2u);
  EXPECT_EQ(row0[0], 0xC0);
  EXPECT_EQ(row0[1], 0x40);
  EXPECT_EQ(row1[0], 0x80);
  EXPECT_EQ(row1[1], 0x80);
  const std::vector<ZARN_RGBQUAD> colors = b.Colors();
  ASSERT_EQ(colors.size(), 2u);
  EXPECT_EQ(Gray(colors), (std::vector<uint8_t>{0, 255}));
}

}  // namespace
