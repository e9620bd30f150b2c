// Frames loaded into kernel bitmaps: gray and colour rows, palettes, the
// status callback, the load flags, frame lists and the codes of what cannot
// be loaded.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"
#include "tests/imaging/image_fixtures.h"

namespace {

using namespace zdtest;

// A data set whose library entry points a test can clear.
class TestDS : public ZDicomDS {
 public:
  // Each TestDS starts as an empty data set, built the same way as the plain `ZDicomDS(nullptr)`
  // objects the other tests use.
  TestDS() : ZDicomDS(nullptr) {}
  // The reference points into this data set's own entry table. Setting one pointer to null changes
  // what this data set's later `GetImage`, `GetImageList` and `GenerateGrayLUT` calls can reach.
  // The tests clear an entry after building the image and before loading it.
  zd::imaging::EntryPoints& Entries() { return aux_->entryPoints; }
  bool Open(const std::string& name) {
    // The name is relative to ZDICOM_TEST_DATA_DIR and is joined with a single "/". So
    // "fo-dicom/JPEGwithIcon.dcm" is looked up under that directory.
    const std::string path = std::string(ZDICOM_TEST_DATA_DIR) + "/" + name;
    // Any result other than DICOM_SUCCESS, including a missing file, counts as failure, so callers
    // wrap Open in ASSERT_TRUE.
    return LoadDS(path.c_str(), 0) == DICOM_SUCCESS;
  }
};

// A loaded bitmap, freed at the end of the test.
struct Bitmap {
  // Zeroed in the constructor so that a failed load can be checked against an all-zero struct.
  // Freeing a bitmap that was never loaded also starts from known contents.
  struct_ZARN_Bitmap bmp;
  Bitmap() { std::memset(&bmp, 0, sizeof bmp); }
  ~Bitmap() { Z_KernelFreeBitmap(&bmp); }
  // Reads one row between Z_KernelAccessBitmap and Z_KernelReleaseBitmap into a buffer of
  // bytesPerLine bytes, so the row's padding is part of the result. A 3-pixel 8-bit row comes back
  // as 4 bytes, for example {120, 130, 140, 0}.
  std::vector<uint8_t> Row(int32_t y) {
    std::vector<uint8_t> out(static_cast<size_t>(bmp.bytesPerLine));
    Z_KernelAccessBitmap(&bmp);
    const int32_t got = Z_KernelGetRow(&bmp, out.data(), y, static_cast<uint32_t>(out.size()));
    Z_KernelReleaseBitmap(&bmp);
    // A short or failed read returns an empty vector. It then compares unequal to any expected row
    // instead of passing with zero-filled bytes.
    if (got != bmp.bytesPerLine) return {};
    return out;
  }
  // The 16-bit cells of row y.
  std::vector<uint16_t> Cells(int32_t y) {
    // Cells reuses Row, so padding and a failed read are handled the same way. Only the first
    // width × 2 bytes become cells.
    const std::vector<uint8_t> bytes = Row(y);
    std::vector<uint16_t> cells(static_cast<size_t>(bmp.width));
    // If Row failed, the copy is skipped and the result is width zeros. That still has the
    // expected length, so the value comparison is what fails.
    if (bytes.size() >= cells.size() * 2) std::memcpy(cells.data(), bytes.data(), cells.size() * 2);
    return cells;
  }
  std::vector<ZARN_RGBQUAD> Colors() {
    // Two palette entries are asked for from 1-bit bitmaps and 256 from any other depth. The
    // vector is then cut to the count Z_KernelGetColors reports.
    const uint32_t count = bmp.bitsPerPixel == 1 ? 2 : 256;
    std::vector<ZARN_RGBQUAD> out(count);
    const int32_t got = Z_KernelGetColors(&bmp, 0, count, out.data());
    // A zero or negative count leaves the vector empty, so the tests' ASSERT_EQ on 256 or 2
    // entries catches a bitmap that has no palette.
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }
};

uint16_t Load(ZDicomDS& ds, DICOMELEMENT* element, uint32_t frame, Bitmap* out, uint32_t flags = 0) {
  // Passes the exact size of the bitmap struct, the frame index and the load flags, with no status
  // callback and no user pointer. The tests show that a size one byte short is rejected.
  return ds.GetImage(element, &out->bmp, sizeof out->bmp, frame, 0, 0, flags, nullptr, nullptr);
}

void SetPixels(ZDicomDS& ds, DICOMELEMENT* pixels, const std::vector<uint8_t>& bytes) {
  // The element's length is the byte count of the vector, so the caller decides how many frames
  // the bytes cover.
  ds.SetBinaryValue(pixels, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void SetWords(ZDicomDS& ds, DICOMELEMENT* pixels, const std::vector<uint16_t>& words) {
  // Each word takes two bytes in host order. Six words fill a 2 × 3 frame of 16-bit cells.
  ds.SetBinaryValue(pixels, words.data(), static_cast<uint32_t>(words.size() * 2));
}

void PutLutData(ZDicomDS& ds, uint32_t tag, const std::vector<uint16_t>& words) {
  // Adds an OW element for the given LUT data tag to the top level of the data set.
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, tag, VR_OW, false, 0);
  // The words are passed as int16_t with their bit patterns unchanged, so entries above 32767,
  // such as 59800 in the ramp test, arrive intact.
  ds.SetShortValue(e, reinterpret_cast<const int16_t*>(words.data()), static_cast<uint32_t>(words.size()));
}

// 12 bits in 16: rows x columns of MONOCHROME2 cells.
DICOMELEMENT* TwelveBit(ZDicomDS& ds, uint16_t rows, uint16_t columns, uint16_t representation) {
  // 16 bits allocated per sample. The three values that follow set bits stored to 12, high bit to
  // 11 and the pixel representation, which is 0 for unsigned and 1 for signed.
  DICOMELEMENT* pixels = Image(ds, rows, columns, 1, 16, "MONOCHROME2 ");
  PutUs(ds, 0x00280101, {12});
  PutUs(ds, 0x00280102, {11});
  PutUs(ds, 0x00280103, {representation});
  return pixels;
}

// Returns the red value of each entry only when red, green and blue are equal in every entry.
std::vector<uint8_t> Gray(const std::vector<ZARN_RGBQUAD>& colors) {
  std::vector<uint8_t> out;
  for (const ZARN_RGBQUAD& q : colors) {
    // One coloured entry empties the whole result, so a palette that is not gray fails the
    // caller's size check.
    if (q.red != q.green || q.green != q.blue) return {};
    out.push_back(q.red);
  }
  return out;
}

TEST(ImageLoad, DeepGrayKeepsItsCellsAndBits) {
  // The same frame is loaded once as unsigned and once as signed. Only the signed flag may differ
  // between the two loads.
  for (uint16_t representation : {0, 1}) {
    SCOPED_TRACE(representation);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = TwelveBit(ds, 2, 3, representation);
    // 0xF123 has bits above the high bit set. The load keeps them, so the cells equal the stored
    // words whatever the high bit says.
    SetWords(ds, pixels, {0, 1, 0x7FF, 0x800, 0xFFF, 0xF123});  // the top nibble is kept as stored
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
    EXPECT_EQ(b.bmp.bitsPerPixel, 16);
    EXPECT_EQ(b.bmp.colorOrder, ZK_ORDER_GRAY);
    EXPECT_EQ(b.bmp.lowBit, 0);
    EXPECT_EQ(b.bmp.highBit, 11);
    EXPECT_EQ(b.bmp.displayLowBit, 0);
    EXPECT_EQ(b.bmp.displayHighBit, 11);
    // The bitmap's signed flag follows pixel representation 1 and nothing else.
    EXPECT_EQ((b.bmp.flags & ZK_FLAG_SIGNED) != 0, representation == 1);
    EXPECT_EQ(b.Cells(0), (std::vector<uint16_t>{0, 1, 0x7FF}));
    EXPECT_EQ(b.Cells(1), (std::vector<uint16_t>{0x800, 0xFFF, 0xF123}));
    // Without IMAGE_LOAD_VOI_LUT no display LUT is attached, even for 12-bit data.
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
  // For window 100\50, lo = 100 − 25 = 75 and hi = 125. Entry 100 maps to 25 × 255 / 50 = 127.5,
  // truncated to 127, and entry 124 to 249.9, truncated to 249. MONOCHROME1 inverts these to 128
  // and 6. For 300\20, both ends clamp to 255, so the identity ramp is used.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.photometric) + " " + (c.window ? c.window : "-"));
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Image(ds, 1, 4, 1, 8, c.photometric);
    SetPixels(ds, pixels, {0, 7, 200, 255});
    if (c.window != nullptr) {
      const std::string w(c.window);
      // The text before the backslash is the window centre (0028,1050) and the text after it is
      // the width (0028,1051). "100\\50" gives "100" and "50".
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
    // The window changes only the palette. The four indices are copied as stored, and width 4
    // needs no row padding.
    EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{0, 7, 200, 255}));  // the bytes as stored
  }
}

TEST(ImageLoad, NativeFramesComeFromTheirOffset) {
  ZDicomDS ds(nullptr);
  // Three frames of 2 × 3 one-byte samples make 18 bytes. Byte i holds i × 10, so frame f starts
  // at byte 6 × f.
  DICOMELEMENT* pixels = Image(ds, 2, 3, 1, 8, "MONOCHROME2 ", 3);
  std::vector<uint8_t> bytes(18);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 10);
  SetPixels(ds, pixels, bytes);
  Bitmap b;
  // Frame 2 starts at byte 12. Its rows are {120, 130, 140} and {150, 160, 170}, each padded to 4
  // bytes.
  ASSERT_EQ(Load(ds, pixels, 2, &b), DICOM_SUCCESS);  // bytes 12..17
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{120, 130, 140, 0}));
  EXPECT_EQ(b.Row(1), (std::vector<uint8_t>{150, 160, 170, 0}));
  Bitmap none;
  // Frames are counted from 0, so frame 3 of three is out of range. The load fails with
  // DICOM_ERROR_IMAGE and allocates nothing.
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
  // Every case is one row of two pixels, so the 6 BGR bytes are padded to 8. Planar 1 stores all
  // of one component before the next. {100, 255, 90, 255, 200, 255} is Y0 Y1 Cb0 Cb1 Cr0 Cr1, the
  // same pixels as the interleaved case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Image(ds, 1, 2, c.samples, c.bits, c.photometric);
    // The planar configuration element (0028,0006) is written for every case, including the
    // 4-sample kinds, where it is 0.
    PutUs(ds, 0x00280006, {c.planar});
    SetPixels(ds, pixels, c.stored);
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
    EXPECT_EQ(b.bmp.bitsPerPixel, 24);
    EXPECT_EQ(b.bmp.colorOrder, ZK_ORDER_BGR);
    // For CMYK (10, 200, 0, 60): R = 255 − min(70, 255) = 185, G = 255 − min(260, 255) = 0 and B =
    // 255 − 60 = 195, which stores as BGR 195, 0, 185. For ARGB, the first sample of each pixel is
    // dropped and the other three are reversed.
    EXPECT_EQ(b.Row(0), c.bgr);
  }
}

TEST(ImageLoad, DeepColourScaledFromItsRange) {
  // 12 bits in 16: the range 0..4095 (stored smallest and largest) becomes 0..255.
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 1, 2, 3, 16, "RGB");
  PutUs(ds, 0x00280101, {12});
  PutUs(ds, 0x00280102, {11});
  // Two RGB pixels of 12-bit samples in 16-bit words: (0, 2048, 4095) and (1000, 3000, 4095).
  SetWords(ds, pixels, {0, 2048, 4095, 1000, 3000, 4095});
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  EXPECT_EQ(b.bmp.bitsPerPixel, 24);
  // Each sample scales as v × 255 / 4095, truncated. 2048 gives 127, 1000 gives 62 and 3000 gives
  // 186. Written as BGR, pixel 0 becomes 255, 127, 0 and pixel 1 becomes 255, 186, 62.
  EXPECT_EQ(b.Row(0), (std::vector<uint8_t>{255, 127, 0, 255, 186, 62, 0, 0}));
}

// A palette colour image of 8-bit samples 1 x 4, LUTs of `entries` from `first`.
DICOMELEMENT* PaletteImage(ZDicomDS& ds, uint16_t bits, uint16_t entries, uint16_t first,
                           const std::vector<uint16_t>& red, const std::vector<uint16_t>& green,
                           const std::vector<uint16_t>& blue) {
  DICOMELEMENT* pixels = Image(ds, 1, 4, 1, bits, "PALETTE COLOR ");
  // Each LUT descriptor holds the entry count, the first mapped pixel value and 16 bits per entry.
  // All three colours share the same descriptor.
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
  // Pixel values map to LUT index value − first, held within 0..entries − 1. 5 gives 0, 11 gives
  // 1, 13 gives 3 and 200 gives 3.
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
  // With 300 entries the image cannot be a 256-entry palette bitmap, so it comes back as 24-bit
  // colour.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint16_t>(i * 200);  // range 0..59800
  flat[0] = 0;
  DICOMELEMENT* pixels = PaletteImage(ds, 16, 300, 0, ramp, flat, ramp);
  // 400 lies past the last entry, 299, so it takes that entry's colour. The last pixel therefore
  // matches the pixel at 299.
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
  // The opened file supplies the palette LUT elements. The Image call below adds the 1 × 4 indices
  // that the test reads back.
  ASSERT_TRUE(ds.Open("pydicom/palettes/hotiron.dcm"));
  DICOMELEMENT* pixels = Image(ds, 1, 4, 1, 8, "PALETTE COLOR ");
  SetPixels(ds, pixels, {1, 100, 200, 255});
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  ASSERT_EQ(b.bmp.bitsPerPixel, 8);
  // As a palette bitmap, the row holds the stored indices unchanged. Only the colour table carries
  // the LUT values.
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
      // Smallest (0028,0106) and largest (0028,0107) stored values of 100 and 1000 set the range.
      // Values outside it clamp, so 0 and 100 both give 0, and 550 gives 450 × 65535 / 900 =
      // 32767.
      PutUs(ds, 0x00280106, {100});
      PutUs(ds, 0x00280107, {1000});
    }
    const std::vector<uint32_t> values = {0, 100, 550, 1000, 70000};
    // Each 32-bit value takes four bytes in host order. The five values fill the 1 × 5 frame.
    ds.SetBinaryValue(pixels, values.data(), static_cast<uint32_t>(values.size() * 4));
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
    EXPECT_EQ(b.bmp.bitsPerPixel, 16);
    EXPECT_EQ(b.bmp.lowBit, 0);
    EXPECT_EQ(b.bmp.highBit, 15);
    // Without stored limits, the frame's own 0..70000 is used. 100 × 65535 / 70000 = 93.6 gives
    // 93, 550 gives 514 and 1000 gives 936.
    EXPECT_EQ(b.Cells(0), c.cells);
  }
}

TEST(ImageLoad, PackedTwelveBitSamplesRunOnAcrossRows) {
  // 2 rows of 3: six samples in nine bytes, row 1 starting inside byte 4.
  const std::vector<uint16_t> samples = {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x0F1};
  std::vector<uint8_t> packed;
  // Each pair of samples packs into three bytes: the low byte of the first, then the first's top
  // nibble in the low half and the second's low nibble in the high half, then the second's top
  // byte. 0x123 and 0x456 become 0x23, 0x61, 0x45.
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
  // Packed 12-bit samples are widened to 16-bit cells with high bit 11.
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
  // Bitmap rows put the first pixel in the most significant bit. Pixels 0 and 1 give 0xC0, and
  // pixel 9, the second pixel of byte 1, gives 0x40.
  EXPECT_EQ(row0[0], 0xC0);
  EXPECT_EQ(row0[1], 0x40);
  EXPECT_EQ(row1[0], 0x80);
  EXPECT_EQ(row1[1], 0x80);
  const std::vector<ZARN_RGBQUAD> colors = b.Colors();
  ASSERT_EQ(colors.size(), 2u);
  // MONOCHROME2 maps 0 to black and 1 to white.
  EXPECT_EQ(Gray(colors), (std::vector<uint8_t>{0, 255}));
}

// The JPEG stream of the first frame of a fixture file.
std::string Fragment(const std::string& name) {
  TestDS ds;
  if (!ds.Open(name)) return {};
  // The search reaches nested elements too, since an icon's pixel data can come first in data set
  // order.
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  DICOMELEMENT* table = pixels != nullptr ? ds.GetChildElement(pixels, true) : nullptr;
  // Under encapsulated pixel data, the first child is the offset table and its next sibling is the
  // first fragment.
  DICOMELEMENT* fragment = table != nullptr ? ds.GetNextElement(table, true, true) : nullptr;
  if (fragment == nullptr) return {};
  std::string bytes(fragment->length, '\0');
  // Any step that finds nothing, or a read that returns 0, yields an empty string, which the tests
  // reject with ASSERT_FALSE or ASSERT_GT.
  if (ds.GetBinaryValue(fragment, bytes.data(), 0, fragment->length) == 0) return {};
  return bytes;
}

// A one-frame JPEG baseline data set of `rows` x `columns` around `stream`.
DICOMELEMENT* JpegImage(ZDicomDS& ds, const std::string& stream, uint16_t rows, uint16_t columns) {
  // The empty first item is the offset table and the stream is the only fragment. Rows and columns
  // are set here because the tests vary them apart from the stream.
  DICOMELEMENT* pixels = Encapsulated(ds, "1.2.840.10008.1.2.4.50", 1, {"", stream});
  PutUs(ds, 0x00280010, {rows});
  PutUs(ds, 0x00280011, {columns});
  return pixels;
}

TEST(ImageLoad, JpegColourLabelledGrayLoadsAsColour) {
  const std::string stream = Fragment("pydicom/test_files/SC_rgb_jpeg_dcmtk.dcm");
  ASSERT_FALSE(stream.empty());
  ZDicomDS gray(nullptr);
  DICOMELEMENT* pixels = JpegImage(gray, stream, 100, 100);  // MONOCHROME2, one sample
  Bitmap b;
  ASSERT_EQ(Load(gray, pixels, 0, &b), DICOM_SUCCESS);
  // Although the data set says gray, the decoded stream has three components, and the bitmap
  // follows the stream.
  EXPECT_EQ(b.bmp.bitsPerPixel, 24);
  EXPECT_EQ(b.bmp.colorOrder, ZK_ORDER_BGR);

  // The same rows as the file that says what it holds.
  TestDS file;
  ASSERT_TRUE(file.Open("pydicom/test_files/SC_rgb_jpeg_dcmtk.dcm"));
  Bitmap expected;
  ASSERT_EQ(Load(file, nullptr, 0, &expected), DICOM_SUCCESS);
  ASSERT_EQ(expected.bmp.bitsPerPixel, 24);
  // Each row must equal the row loaded from the file that declares RGB, padding included.
  for (int32_t y = 0; y < 100; ++y) ASSERT_EQ(b.Row(y), expected.Row(y)) << "row " << y;
  // The file's top band is red: the colour survived.
  const std::vector<uint8_t> top = b.Row(0);
  // Row bytes are in BGR order, so top[2] is red and top[1] is green.
  EXPECT_GT(top[2], 200);
  EXPECT_LT(top[1], 50);
}

TEST(ImageLoad, JpegDecodeErrorsFailTheLoad) {
  const std::string stream = Fragment("pydicom/test_files/SC_rgb_jpeg_dcmtk.dcm");
  ASSERT_GT(stream.size(), 1000u);
  std::string arithmetic = stream;
  const size_t sof = arithmetic.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // Changing the marker's second byte leaves the frame header's length and content as they are, so
  // only the coding process differs.
  arithmetic[sof + 1] = '\xC9';  // the same frame, arithmetic coded
  const struct {
    const char* name;
    std::string stream;
    uint16_t rc;
  } cases[] = {
      {"cut", stream.substr(0, stream.size() / 2), DICOM_ERROR_READ},
      {"arithmetic", arithmetic, DICOM_ERROR_COMPRESSION},
      {"no jpeg", std::string("\x01\x02\x03\x04\x05\x06", 6), DICOM_ERROR_IMAGE},
      {"wrong size", stream.substr(0, 0) + stream, DICOM_ERROR_IMAGE_ATTRIBUTES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    // Only the "wrong size" case declares 90 columns for a 100-column stream, giving
    // DICOM_ERROR_IMAGE_ATTRIBUTES. The other cases declare the stream's real 100 × 100.
    DICOMELEMENT* pixels = JpegImage(ds, c.stream, 100, std::string(c.name) == "wrong size" ? 90 : 100);
    PutUs(ds, 0x00280002, {3});
    // Three-sample YBR_FULL matches the stream, so the failures come from decoding and not from a
    // mismatch in the declared samples.
    PutText(ds, 0x00280004, "YBR_FULL");
    Bitmap b;
    EXPECT_EQ(Load(ds, pixels, 0, &b), c.rc);
    // Every failing decode must leave the bitmap without pixels.
    EXPECT_EQ(b.bmp.pixels, nullptr);
  }
}

// What a status callback saw.
struct Seen {
  // One entry per callback, in call order: the flags passed, the row index and a copy of the row.
  std::vector<uint32_t> flags;
  std::vector<int32_t> rows;
  std::vector<std::vector<uint8_t>> lines;
  // Overwritten on every call, so after a load it holds what the last call passed.
  ZARN_FileInfo info = {};
  // Stays 1 unless some call reports a different number of lines.
  int32_t lineCount = 1;
  int32_t stopAt = -1;  // row whose call returns `stopWith`
  int32_t stopWith = 0;
};

int32_t ZAPI Record(ZARN_FileInfo* info, struct_ZARN_Bitmap* bitmap, uint8_t* row, uint32_t flags, int32_t y,
                    int32_t lines, void* user) {
  auto* seen = static_cast<Seen*>(user);
  // Both pointers are used without a null check. The tests pass a bitmap, and the loader supplies
  // the info.
  seen->info = *info;
  seen->flags.push_back(flags);
  seen->rows.push_back(y);
  // Copies bytesPerLine bytes from the row pointer, so padding is recorded along with the pixels.
  seen->lines.emplace_back(row, row + bitmap->bytesPerLine);
  if (lines != 1) seen->lineCount = lines;
  // Returns stopWith on the chosen row and 1 on every other row. The stop tests show that the load
  // ends with the stop value.
  return y == seen->stopAt ? seen->stopWith : 1;
}

TEST(ImageLoad, StatusCallbackSeesEveryRowAndCanStop) {
  ZDicomDS ds(nullptr);
  // Two frames of 3 × 2 one-byte samples. Frame 1 covers bytes 7..12, so its last row is 11, 12,
  // padded to 4.
  DICOMELEMENT* pixels = Image(ds, 3, 2, 1, 8, "MONOCHROME2 ", 2);
  SetPixels(ds, pixels, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Seen seen;
  Bitmap b;
  ASSERT_EQ(ds.GetImage(pixels, &b.bmp, sizeof b.bmp, 1, 0, 0, 0, Record, &seen), DICOM_SUCCESS);
  // Every call carries 3. The first call adds 4 and the last adds 8.
  EXPECT_EQ(seen.flags, (std::vector<uint32_t>{3 | 4, 3, 3 | 8}));
  EXPECT_EQ(seen.rows, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(seen.lineCount, 1);
  EXPECT_EQ(seen.lines[2], (std::vector<uint8_t>{11, 12, 0, 0}));  // the row as it is stored
  EXPECT_EQ(seen.info.structSize, sizeof(ZARN_FileInfo));
  EXPECT_EQ(seen.info.format, 89);
  EXPECT_STREQ(seen.info.name, "");
  EXPECT_EQ(seen.info.width, 2);
  EXPECT_EQ(seen.info.height, 3);
  EXPECT_EQ(seen.info.bitsPerPixel, 8);
  // 12 is the whole element's length across both frames, not the 6 bytes of the frame that was
  // loaded.
  EXPECT_EQ(seen.info.fileSize, 12u);
  EXPECT_EQ(seen.info.pageCount, 1);
  // pageNumber is the 0-based frame index that was asked for, 1 here. The compressed-file test
  // checks the same rule.
  EXPECT_EQ(seen.info.pageNumber, 1);
  EXPECT_EQ(seen.info.colorOrder, ZK_ORDER_PALETTE);
  EXPECT_STREQ(seen.info.compression, "None");

  // A stop on the first row ends the load with that value and an empty record.
  for (int32_t stopWith : {0, 7}) {
    SCOPED_TRACE(stopWith);
    Seen stop;
    // stopWith 0 stops on row 0, and stopWith 7 stops on row 1. In both cases exactly stopAt + 1
    // rows are seen.
    stop.stopAt = stopWith == 0 ? 0 : 1;
    stop.stopWith = stopWith;
    Bitmap none;
    // The stop value itself becomes GetImage's result, and the bitmap is left all zero.
    EXPECT_EQ(ds.GetImage(pixels, &none.bmp, sizeof none.bmp, 0, 0, 0, 0, Record, &stop), stopWith);
    EXPECT_EQ(stop.rows.size(), static_cast<size_t>(stop.stopAt + 1));
    const struct_ZARN_Bitmap zero = {};
    EXPECT_EQ(std::memcmp(&none.bmp, &zero, sizeof zero), 0);
  }

  // Colour images report the colour format.
  ZDicomDS colour(nullptr);
  DICOMELEMENT* rgb = Image(colour, 1, 1, 3, 8, "RGB");
  Seen rgbSeen;
  Bitmap c;
  ASSERT_EQ(colour.GetImage(rgb, &c.bmp, sizeof c.bmp, 0, 0, 0, 0, Record, &rgbSeen), DICOM_SUCCESS);
  EXPECT_EQ(rgbSeen.info.format, 90);
  EXPECT_EQ(rgbSeen.info.bitsPerPixel, 24);
  // A single-row image gets one call carrying both the first-row and last-row bits.
  EXPECT_EQ(rgbSeen.flags, (std::vector<uint32_t>{3 | 4 | 8}));
}

TEST(ImageLoad, FramesNumberedAcrossPixelDataElements) {
  // The icon (native, palette colour 64 x 64) comes first in data set order,
  // then the JPEG image's one frame.
  TestDS ds;
  ASSERT_TRUE(ds.Open("fo-dicom/JPEGwithIcon.dcm"));
  // Both pixel data elements count: the icon first, then the image.
  ASSERT_EQ(ds.GetCountImage(nullptr), 2u);
  Bitmap icon, image, none;
  // With no element given, the frame index counts across all pixel data elements in data set
  // order, so frame 0 is the icon.
  ASSERT_EQ(Load(ds, nullptr, 0, &icon), DICOM_SUCCESS);
  EXPECT_EQ(icon.bmp.width, 64);
  EXPECT_EQ(icon.bmp.bitsPerPixel, 8);
  // Its own palette, from the icon's item (8-bit entries, two to a word), as pydicom reads it.
  const std::vector<ZARN_RGBQUAD> colors = icon.Colors();
  ASSERT_EQ(colors.size(), 256u);
  const struct {
    size_t index;
    uint8_t red, green, blue;
  } entries[] = {{0, 25, 22, 41}, {100, 138, 128, 129}, {249, 240, 240, 240}, {255, 0, 0, 0}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(colors[e.index].red, e.red);
    EXPECT_EQ(colors[e.index].green, e.green);
    EXPECT_EQ(colors[e.index].blue, e.blue);
  }
  EXPECT_EQ(icon.Row(10)[5], 217);
  // Frame 1 is the first frame of the second pixel data element, the 600-pixel-wide colour image.
  ASSERT_EQ(Load(ds, nullptr, 1, &image), DICOM_SUCCESS);
  EXPECT_EQ(image.bmp.width, 600);
  EXPECT_EQ(image.bmp.bitsPerPixel, 24);
  // Frame 2 is past the two frames. 0xFFFFFFFF is not treated as a special value and fails the
  // same way.
  EXPECT_EQ(Load(ds, nullptr, 2, &none), DICOM_ERROR_IMAGE);
  EXPECT_EQ(Load(ds, nullptr, 0xFFFFFFFF, &none), DICOM_ERROR_IMAGE);
}

TEST(ImageLoad, CodesOfWhatCannotBeLoaded) {
  // A 2 × 2 16-bit MONOCHROME2 image with no pixel data set here. It is used where the code under
  // test is a missing library entry and not the data.
  const auto native = [](TestDS& ds) { return Image(ds, 2, 2, 1, 16, "MONOCHROME2 "); };
  const struct {
    const char* name;
    std::function<DICOMELEMENT*(TestDS&)> make;
    std::function<void(zd::imaging::EntryPoints&)> clear;
    uint32_t flags;
    uint16_t rc;
  } cases[] = {
      {"mpeg2", [](TestDS& ds) { return Encapsulated(ds, "1.2.840.10008.1.2.4.100", 1, {"", "xxxx"}); }, nullptr, 0,
       DICOM_ERROR_NOT_DECODED},
      {"jpeg-ls that is no JPEG-LS",
       [](TestDS& ds) { return Encapsulated(ds, "1.2.840.10008.1.2.4.80", 1, {"", "xxxx"}); }, nullptr, 0,
       DICOM_ERROR_IMAGE},
      {"no jpeg-ls filter", [](TestDS& ds) { return Encapsulated(ds, "1.2.840.10008.1.2.4.81", 1, {"", "xxxx"}); },
       [](zd::imaging::EntryPoints& e) { e.jlsDecode = nullptr; }, 0, DICOM_ERROR_JPEG_FILTER},
      {"empty frame", [](TestDS& ds) { return Encapsulated(ds, "1.2.840.10008.1.2.4.50", 1, {"", ""}); }, nullptr,
       0, DICOM_ERROR_IMAGE},
      {"no min max", native, [](zd::imaging::EntryPoints& e) { e.getMinMaxVal = nullptr; }, 0,
       DICOM_ERROR_IMGPROC_LIBRARY},
      {"no jpeg filter", [](TestDS& ds) { return Encapsulated(ds, "1.2.840.10008.1.2.4.50", 1, {"", "xxxx"}); },
       [](zd::imaging::EntryPoints& e) { e.fltLoadBuffer = nullptr; }, 0, DICOM_ERROR_JPEG_FILTER},
      {"no j2k filter", [](TestDS& ds) { return Encapsulated(ds, "1.2.840.10008.1.2.4.90", 1, {"", "xxxx"}); },
       [](zd::imaging::EntryPoints& e) { e.j2kDecode = nullptr; }, 0, DICOM_ERROR_J2K_FILTER},
      {"no modality lut", native, [](zd::imaging::EntryPoints& e) { e.applyModalityLUT = nullptr; },
       IMAGE_LOAD_MODALITY_LUT, DICOM_ERROR_IMGPROC_LIBRARY},
      {"no linear voi lut", native, [](zd::imaging::EntryPoints& e) { e.applyLinearVOILUT = nullptr; },
       IMAGE_LOAD_VOI_LUT, DICOM_ERROR_IMGPROC_LIBRARY},
  };
  // Each case gets a fresh data set, so an entry cleared in one case cannot reach another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDS ds;
    DICOMELEMENT* pixels = c.make(ds);
    // The entry is cleared after the image is built, so only the load sees the missing pointer.
    if (c.clear) c.clear(ds.Entries());
    Bitmap b;
    EXPECT_EQ(Load(ds, pixels, 0, &b, c.flags), c.rc);
    const struct_ZARN_Bitmap zero = {};
    EXPECT_EQ(b.bmp.pixels, nullptr);
    // The flag cases fail after the bitmap was made. The load must free it and zero the whole
    // struct, not only its pixel pointer.
    if (c.flags != 0) {
      EXPECT_EQ(std::memcmp(&b.bmp, &zero, sizeof zero), 0);  // freed after it was made
    }
  }

  TestDS ds;
  DICOMELEMENT* pixels = native(ds);
  Bitmap b;
  // The struct size must be exact. One byte short gives the code -789 as a uint16_t, before any
  // pixels are read.
  EXPECT_EQ(ds.GetImage(pixels, &b.bmp, sizeof b.bmp - 1, 0, 0, 0, 0, nullptr, nullptr),
            static_cast<uint16_t>(-789));
  EXPECT_EQ(ds.GetImage(pixels, nullptr, sizeof b.bmp, 0, 0, 0, 0, nullptr, nullptr), DICOM_ERROR_NULL_ARGUMENT);
  // Without a window or VOI LUT a missing Z_ApplyVOILUT does not matter, nor
  // do the LUT functions without their flags.
  ds.Entries().applyVOILUT = nullptr;
  ds.Entries().applyModalityLUT = nullptr;
  // The same data set now has two LUT entry points cleared and still loads with flags 0.
  EXPECT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // Reads two hex digits at a time. A trailing odd digit is skipped, and a pair that is not hex
  // makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(ImageLoad, ProgressiveJpegLoads) {
  // 16 x 16 gray, value (16 x + 5 y) mod 256, coded progressive by dcmcjpeg +ep.
  const std::string stream = FromHex(
      "ffd8ffe000104a46494600010100000100010000ffdb0043000302020302020303030304030304050805050404050a07"
      "0706080c0a0c0c0b0a0b0b0d0e12100d0e110e0b0b1016101113141515150c0f171816141812141514ffc2000b080010"
      "001001011100ffc400160001010100000000000000000000000000070608ffda000801010000000136d20494dfffc400"
      "1a100002020300000000000000000000000004050006010207ffda0008010100010502ad89062344aa2b624e86664443"
      "ffc4001e10000103050101000000000000000000000200010403111221914161ffda0008010100063f0215267546171a"
      "14dcf122c727f06ff5f485448019314ca972d359c0376eb8717fffc4001b100100020301010000000000000000000001"
      "11310021514161ffda0008010100013f21e7c3c83c248b14c03ea5e73e55e2d68849763308eb7e3fffda000801010000"
      "0010efffc4001a10010002030100000000000000000000000100113141a121ffda0008010100013f10e0ea2ac18416a0"
      "4c14544090783a8eb586cab504e8fa1a087fffd9");
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Encapsulated(ds, "1.2.840.10008.1.2.4.55", 1, {"", stream});
  PutUs(ds, 0x00280010, {16});
  PutUs(ds, 0x00280011, {16});
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  ASSERT_EQ(b.bmp.bitsPerPixel, 8);
  uint32_t size = 256;
  std::vector<uint8_t> samples(size);
  // The bitmap is compared with the decoder's own samples, so decoding loss cannot fail the row
  // checks. Width 16 leaves no padding.
  ASSERT_EQ(ds.GetFrameSamples(pixels, 0, samples.data(), &size, nullptr), DICOM_SUCCESS);
  for (int32_t y = 0; y < 16; ++y) {
    EXPECT_EQ(b.Row(y), std::vector<uint8_t>(samples.begin() + 16 * y, samples.begin() + 16 * (y + 1))) << "row " << y;
  }
  EXPECT_NEAR(b.Row(3)[2], 47, 4);  // lossy, near 2 x 16 + 3 x 5
}

TEST(ImageLoad, LoadFlagsApplyTheLuts) {
  TestDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/CT_small.dcm"));  // signed 16-bit, rescale -1024, slope 1, no window
  Bitmap raw;
  ASSERT_EQ(Load(ds, nullptr, 0, &raw), DICOM_SUCCESS);
  // Signed pixel representation gives the signed flag even without any LUT flag.
  EXPECT_NE(raw.bmp.flags & ZK_FLAG_SIGNED, 0u);
  EXPECT_EQ(raw.bmp.displayLut, nullptr);
  int32_t min = 0, max = 0;
  // The min and max stored in the bitmap must equal what Z_GetMinMaxVal computes from its cells.
  ASSERT_EQ(Z_GetMinMaxVal(&raw.bmp, &min, &max), ZK_SUCCESS);
  EXPECT_EQ(raw.bmp.minValue, min);
  EXPECT_EQ(raw.bmp.maxValue, max);
  // Row 64 of the raw frame is the reference for the rescaled and intact loads below.
  const std::vector<uint16_t> stored = raw.Cells(64);

  Bitmap hu;
  ASSERT_EQ(Load(ds, nullptr, 0, &hu, IMAGE_LOAD_MODALITY_LUT), DICOM_SUCCESS);
  const std::vector<uint16_t> rescaled = hu.Cells(64);
  ASSERT_EQ(rescaled.size(), stored.size());
  for (size_t x = 0; x < stored.size(); ++x) {
    // With slope 1 and intercept −1024, each cell read as int16_t equals the stored cell minus
    // 1024.
    ASSERT_EQ(static_cast<int16_t>(rescaled[x]), static_cast<int16_t>(stored[x]) - 1024) << "column " << x;
  }
  EXPECT_NE(hu.bmp.flags & ZK_FLAG_SIGNED, 0u);
  // The modality LUT shifts the recorded min and max by the same −1024 as the cells.
  EXPECT_EQ(hu.bmp.minValue, min - 1024);
  EXPECT_EQ(hu.bmp.maxValue, max - 1024);
  EXPECT_EQ(hu.bmp.displayLut, nullptr);

  Bitmap shown;
  ASSERT_EQ(Load(ds, nullptr, 0, &shown, IMAGE_LOAD_MODALITY_LUT | IMAGE_LOAD_VOI_LUT), DICOM_SUCCESS);
  EXPECT_NE(shown.bmp.displayLut, nullptr);
  // The VOI flag adds a display LUT and leaves the cells as the modality step made them.
  EXPECT_EQ(shown.Cells(64), rescaled);

  // Pixel data kept intact: the flags are dropped.
  ds.SetKeepPixelDataIntactFlag(true);
  ASSERT_NE(ds.GetFlags() & DS_KEEP_PIXEL_DATA_INTACT, 0);
  Bitmap intact;
  ASSERT_EQ(Load(ds, nullptr, 0, &intact, IMAGE_LOAD_MODALITY_LUT | IMAGE_LOAD_VOI_LUT | IMAGE_LOAD_EXTENDED_MODALITY),
            DICOM_SUCCESS);
  // With the intact flag set, all three load flags are ignored: the cells are the stored ones,
  // there is no display LUT and the min is unshifted.
  EXPECT_EQ(intact.Cells(64), stored);
  EXPECT_EQ(intact.bmp.displayLut, nullptr);
  EXPECT_EQ(intact.bmp.minValue, min);
}

TEST(ImageLoad, ExtendedModalityWidensTheHighBit) {
  // 12 bits, rescale +100: 4095 becomes 4195, which needs 13 bits; the
  // extended form takes all 16.
  const struct {
    uint32_t flags;
    int32_t highBit;
  } cases[] = {{0, 11}, {IMAGE_LOAD_MODALITY_LUT, 12}, {IMAGE_LOAD_MODALITY_LUT | IMAGE_LOAD_EXTENDED_MODALITY, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = TwelveBit(ds, 1, 3, 0);
    SetWords(ds, pixels, {0, 100, 4095});
    PutText(ds, 0x00281052, "100");
    PutText(ds, 0x00281053, "1");
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b, c.flags), DICOM_SUCCESS);
    // Without the LUT the high bit stays 11. The modality LUT widens it to 12, the high bit of
    // 4195. The extended form uses 15.
    EXPECT_EQ(b.bmp.highBit, c.highBit);
    EXPECT_EQ(b.bmp.displayHighBit, c.highBit);
    EXPECT_EQ(b.Cells(0), c.flags == 0 ? (std::vector<uint16_t>{0, 100, 4095}) : (std::vector<uint16_t>{100, 200, 4195}));
  }
}

TEST(ImageLoad, FrameListsAppendTheirRange) {
  ZDicomDS ds(nullptr);
  // Five one-row frames of 2 bytes.
  DICOMELEMENT* pixels = Image(ds, 1, 2, 1, 8, "MONOCHROME2 ", 5);  // each frame holds its number
  const struct {
    uint32_t first, count;
    std::vector<uint8_t> frames;
  } cases[] = {
      {1, 2, {1, 2}}, {3, 10, {3, 4}}, {0, 0xFFFFFFFF, {0, 1, 2, 3, 4}}, {2, 0xFFFFFFFF, {2, 3, 4}}, {5, 1, {}},
      {0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    ZARN_BITMAPLIST list = nullptr;
    ASSERT_EQ(Z_KernelListCreate(&list), ZK_SUCCESS);
    // Items already there stay in front.
    Bitmap first;
    ASSERT_EQ(Load(ds, pixels, 4, &first), DICOM_SUCCESS);
    // Frame 4 goes in first, so the items GetImageList appends start at list index 1.
    ASSERT_EQ(Z_KernelListInsertItem(list, -1, &first.bmp), ZK_SUCCESS);
    EXPECT_EQ(ds.GetImageList(pixels, list, c.first, c.count, 0, 0, 0), DICOM_SUCCESS);
    uint32_t count = 0;
    Z_KernelListCount(list, &count);
    std::vector<uint8_t> frames;
    // Starts at 1 to skip the item inserted beforehand. It shows that item stayed in front.
    for (uint32_t i = 1; i < count; ++i) {
      struct_ZARN_Bitmap item;
      ASSERT_EQ(Z_KernelListGetItem(list, i, &item, sizeof item), ZK_SUCCESS);
      uint8_t row[4] = {};
      Z_KernelAccessBitmap(&item);
      Z_KernelGetRow(&item, row, 0, sizeof row);
      Z_KernelReleaseBitmap(&item);
      // Each frame's first byte is its number, so row[0] identifies which frame was appended.
      frames.push_back(row[0]);
    }
    EXPECT_EQ(frames, c.frames);
    Z_KernelListDestroy(list);
  }

  // A frame that fails stops the list with its code.
  TestDS broken;
  DICOMELEMENT* brokenPixels = Image(broken, 1, 2, 1, 8, "MONOCHROME2 ", 3);
  broken.Entries().getMinMaxVal = nullptr;
  ZARN_BITMAPLIST list = nullptr;
  ASSERT_EQ(Z_KernelListCreate(&list), ZK_SUCCESS);
  // With getMinMaxVal cleared, the first frame fails and GetImageList returns that frame's code.
  EXPECT_EQ(broken.GetImageList(brokenPixels, list, 0, 0xFFFFFFFF, 0, 0, 0), DICOM_ERROR_IMGPROC_LIBRARY);
  EXPECT_EQ(ds.GetImageList(pixels, nullptr, 0, 1, 0, 0, 0), DICOM_ERROR_NULL_ARGUMENT);
  Z_KernelListDestroy(list);
}

TEST(ImageLoad, GenerateGrayLUTShowsAWindowWithoutChangingPixels) {
  TestDS ds;
  DICOMELEMENT* pixels = TwelveBit(ds, 1, 3, 0);
  SetWords(ds, pixels, {0, 1000, 4095});
  // Two windows in each multi-valued text. Index 0 selects centre 1000 and width 400, and index 1
  // selects 2048 and 4096.
  PutText(ds, 0x00281050, "1000\\2048");
  PutText(ds, 0x00281051, "400\\4096");
  Bitmap b;
  ASSERT_EQ(Load(ds, pixels, 0, &b), DICOM_SUCCESS);
  // Loading without flags leaves no display LUT for GenerateGrayLUT to replace.
  ASSERT_EQ(b.bmp.displayLut, nullptr);
  const struct {
    uint32_t window;
    double center, width;
  } cases[] = {{0, 1000, 400}, {1, 2048, 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    ASSERT_EQ(ds.GenerateGrayLUT(&b.bmp, sizeof b.bmp, c.window), DICOM_SUCCESS);
    ASSERT_NE(b.bmp.displayLut, nullptr);
    double center = 0, width = 0;
    ASSERT_EQ(Z_GetLinearVOILUT(&b.bmp, &center, &width), ZK_SUCCESS);
    EXPECT_NEAR(center, c.center, 1);
    EXPECT_NEAR(width, c.width, 2);
    // Only a display LUT is added. The cells stay as stored.
    EXPECT_EQ(b.Cells(0), (std::vector<uint16_t>{0, 1000, 4095}));
  }
  // Index 2 is past the two windows stored, giving DICOM_ERROR_PARAMETER.
  EXPECT_EQ(ds.GenerateGrayLUT(&b.bmp, sizeof b.bmp, 2), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.GenerateGrayLUT(&b.bmp, sizeof b.bmp - 1, 0), static_cast<uint16_t>(-789));
  EXPECT_EQ(ds.GenerateGrayLUT(nullptr, sizeof b.bmp, 0), DICOM_ERROR_NULL_ARGUMENT);
  ds.Entries().applyLinearVOILUT = nullptr;
  // Clearing applyLinearVOILUT makes the window step fail with DICOM_ERROR_IMGPROC_LIBRARY.
  EXPECT_EQ(ds.GenerateGrayLUT(&b.bmp, sizeof b.bmp, 0), DICOM_ERROR_IMGPROC_LIBRARY);
}

TEST(ImageLoad, EveryCompressedKindLoads) {
  const struct {
    const char* file;
    const char* compression;
    int32_t bpp;
    uint32_t frame = 0;
  } cases[] = {
      {"pydicom/test_files/MR_small_RLE.dcm", "Run Length", 16},
      {"pydicom-data/emri_small_RLE.dcm", "Run Length", 16, 9},
      {"pydicom/test_files/SC_rgb_rle.dcm", "Run Length", 24},
      {"pydicom-data/OBXXXX1A_rle.dcm", "Run Length", 8},
      {"pydicom/test_files/SC_rgb_jpeg_dcmtk.dcm", "JPEG Lossy", 24},
      {"pydicom/test_files/JPGExtended.dcm", "JPEG Lossy", 16},
      {"nema-wg04/compsamples_jpeg/IMAGES/JPLY/XA1_JPLY", "JPEG Lossy", 16},
      {"nema-wg04/compsamples_jpeg/IMAGES/JPLL/CT1_JPLL", "JPEG Lossless", 16},
      {"dcm4che/MR-JPEGLosslessSV1.dcm", "JPEG Lossless", 16},
      {"peer-generated/jpeg-lossless-57/vlut_04_8bit_jpll57_sv7.dcm", "JPEG Lossless", 8},
      {"peer-generated/jpeg-lossless-57/SC_rgb_jpll57_sv4.dcm", "JPEG Lossless", 24},
      {"pydicom/test_files/MR_small_jp2klossless.dcm", "JPEG2000 Lossless", 16},
      {"pydicom-data/emri_small_jpeg_2k_lossless.dcm", "JPEG2000 Lossless", 16, 7},
      {"pydicom/test_files/SC_rgb_rle_2frame.dcm", "Run Length", 24, 1},
      {"pydicom-data/US1_J2KR.dcm", "JPEG2000 Lossless", 24},
      {"nema-wg04/compsamples_j2k/IMAGES/J2KI/CT1_J2KI", "JPEG2000", 16},
      {"pydicom/test_files/JPEG2000.dcm", "JPEG2000", 16},
      {"pydicom-data/US1_J2KI.dcm", "JPEG2000", 24},
  };
  // The default frame is 0. Files with a frame number load a later frame, so the decoder must
  // reach that frame's fragments.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TestDS ds;
    ASSERT_TRUE(ds.Open(c.file));
    DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
    Seen seen;
    Bitmap b;
    ASSERT_EQ(ds.GetImage(pixels, &b.bmp, sizeof b.bmp, c.frame, 0, 0, 0, Record, &seen), DICOM_SUCCESS);
    EXPECT_STREQ(seen.info.compression, c.compression);
    EXPECT_EQ(seen.info.pageNumber, static_cast<int32_t>(c.frame));
    EXPECT_EQ(b.bmp.bitsPerPixel, c.bpp);
    // The callback runs once per row, so a decode that ends early shows up as fewer rows.
    ASSERT_EQ(seen.rows.size(), static_cast<size_t>(b.bmp.height));
    DICOMIMAGE image;
    ASSERT_EQ(ds.GetInfoImage(pixels, &image, c.frame), DICOM_SUCCESS);
    // The callback's format follows GetInfoImage's grayscale value. Colour files stop here, since
    // their bitmap is converted and no longer equals the samples.
    EXPECT_EQ(seen.info.format, image.grayscale != 0 ? 89 : 90);
    if (image.grayscale == 0) continue;
    // Gray values are kept: the bitmap holds the decoded samples.
    uint32_t size = 0;
    // The first call, with a null buffer, only reports the size needed. The second call fills the
    // buffer.
    ASSERT_EQ(ds.GetFrameSamples(pixels, c.frame, nullptr, &size, nullptr), DICOM_SUCCESS);
    std::vector<uint8_t> samples(size);
    ASSERT_EQ(ds.GetFrameSamples(pixels, c.frame, samples.data(), &size, nullptr), DICOM_SUCCESS);
    // Only rowBytes = width × bytes per pixel is compared, so row padding is left out. 64 pixels
    // of 16 bits give 128 bytes.
    const size_t rowBytes = static_cast<size_t>(b.bmp.width) * (c.bpp / 8);
    ASSERT_EQ(samples.size(), rowBytes * static_cast<size_t>(b.bmp.height));
    for (int32_t y = 0; y < b.bmp.height; ++y) {
      const std::vector<uint8_t> row = b.Row(y);
      ASSERT_TRUE(std::equal(row.begin(), row.begin() + static_cast<ptrdiff_t>(rowBytes),
                             samples.begin() + static_cast<ptrdiff_t>(rowBytes * static_cast<size_t>(y))))
          << "row " << y;
    }
  }
}

TEST(ImageLoad, DeepRgbFilesMatchTheirEightBitOriginal) {
  // The same picture stored with 16 and 32 bits a sample: scaled from their
  // ranges, they show the 8-bit original's bytes.
  TestDS original;
  ASSERT_TRUE(original.Open("pydicom-data/SC_rgb.dcm"));
  Bitmap expected;
  ASSERT_EQ(Load(original, nullptr, 0, &expected), DICOM_SUCCESS);
  for (const char* file : {"pydicom/test_files/SC_rgb_rle_16bit.dcm", "pydicom/test_files/SC_rgb_rle_32bit.dcm"}) {
    SCOPED_TRACE(file);
    TestDS ds;
    ASSERT_TRUE(ds.Open(file));
    Bitmap b;
    ASSERT_EQ(Load(ds, nullptr, 0, &b), DICOM_SUCCESS);
    ASSERT_EQ(b.bmp.bitsPerPixel, 24);
    ASSERT_EQ(b.bmp.height, expected.bmp.height);
    // Every row, padding included, must equal the 8-bit file's row, so the 16- and 32-bit ranges
    // scale back to its bytes exactly.
    for (int32_t y = 0; y < b.bmp.height; ++y) ASSERT_EQ(b.Row(y), expected.Row(y)) << "row " << y;
  }
}

TEST(ImageLoad, VoiFlagFollowsThePhotometric) {
  const struct {
    const char* photometric;
    int32_t kind;
  } cases[] = {{"MONOCHROME2", ZK_GRAY_NORMAL}, {"MONOCHROME1", ZK_GRAY_INVERTED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photometric);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = TwelveBit(ds, 1, 3, 0);
    // Replaces the MONOCHROME2 that TwelveBit set, so the kind follows this case's value.
    PutText(ds, 0x00280004, c.photometric);
    SetWords(ds, pixels, {0, 1000, 4095});
    PutText(ds, 0x00281050, "1000");
    PutText(ds, 0x00281051, "400");
    Bitmap b;
    ASSERT_EQ(Load(ds, pixels, 0, &b, IMAGE_LOAD_VOI_LUT), DICOM_SUCCESS);
    ASSERT_NE(b.bmp.displayLut, nullptr);
    // With a VOI LUT, MONOCHROME1 gives inverted gray and MONOCHROME2 gives normal gray. The
    // window itself is the same in both cases.
    EXPECT_EQ(Z_KernelIsGrayscale(&b.bmp), c.kind);
    double center = 0, width = 0;
    ASSERT_EQ(Z_GetLinearVOILUT(&b.bmp, &center, &width), ZK_SUCCESS);
    EXPECT_NEAR(center, 1000, 1);
    EXPECT_NEAR(width, 400, 2);
  }
}

TEST(ImageLoad, LosslessJpegYbrMatchesNativeYbr) {
  // The RGB lossless file relabelled YBR_FULL: its rows must come out as the
  // same samples stored natively as YBR_FULL do, whatever bytes the filter
  // puts Y, Cb and Cr in.
  TestDS jpeg;
  ASSERT_TRUE(jpeg.Open("peer-generated/jpeg-lossless-57/SC_rgb_jpll57_sv4.dcm"));
  // The relabel happens before the samples are read and before the load, so both see YBR_FULL.
  PutText(jpeg, 0x00280004, "YBR_FULL");
  DICOMELEMENT* encoded = jpeg.FindFirstElement(nullptr, kPixelData, true);
  uint32_t size = 0;
  ASSERT_EQ(jpeg.GetFrameSamples(encoded, 0, nullptr, &size, nullptr), DICOM_SUCCESS);
  std::vector<uint8_t> samples(size);
  ASSERT_EQ(jpeg.GetFrameSamples(encoded, 0, samples.data(), &size, nullptr), DICOM_SUCCESS);
  Bitmap fromJpeg;
  ASSERT_EQ(Load(jpeg, encoded, 0, &fromJpeg), DICOM_SUCCESS);

  ZDicomDS native(nullptr);
  DICOMELEMENT* pixels = Image(native, 100, 100, 3, 8, "YBR_FULL");
  // The decoded samples are stored natively under the same YBR_FULL label. Any colour conversion
  // then follows the same path for both images.
  SetPixels(native, pixels, samples);
  Bitmap fromNative;
  ASSERT_EQ(Load(native, pixels, 0, &fromNative), DICOM_SUCCESS);
  ASSERT_EQ(fromJpeg.bmp.bitsPerPixel, 24);
  // Rows must match byte for byte, whatever order the decoder put the components in.
  for (int32_t y = 0; y < 100; ++y) ASSERT_EQ(fromJpeg.Row(y), fromNative.Row(y)) << "row " << y;
}

TEST(ImageLoad, OverlayFlagIsAccepted) {
  TestDS ds;
  ASSERT_TRUE(ds.Open("pydicom/test_files/examples_overlay.dcm"));
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  Bitmap plain, overlaid;
  ASSERT_EQ(Load(ds, pixels, 0, &plain), DICOM_SUCCESS);
  // IMAGE_LOAD_OVERLAYS still gives DICOM_SUCCESS on a file that has overlays.
  ASSERT_EQ(Load(ds, pixels, 0, &overlaid, IMAGE_LOAD_OVERLAYS), DICOM_SUCCESS);
  EXPECT_EQ(overlaid.bmp.bitsPerPixel, plain.bmp.bitsPerPixel);
  // Row 10 and the depth are compared with the plain load. The flag must not change either.
  EXPECT_EQ(overlaid.Row(10), plain.Row(10));
}

}  // namespace
