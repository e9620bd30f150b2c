// Image Pixel attributes written from kernel bitmaps and read back as the
// same description; the gray palette; when a rescale alone fits a bitmap.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image_info.h"
#include "tests/common/temp_paths.h"

namespace {

// Tag of Pixel Data (7FE0,0010), the element that SetInfoImage and GetInfoImage are given and the
// one every test searches for.
constexpr uint32_t kPixelData = 0x7FE00010;

// The internal description, to compare with what SetInfoImage derives.
class ImageDS : public ZDicomDS {
 public:
  using ZDicomDS::ZDicomDS;
  using ZDicomDS::GetInfoImage;
};

// Owns a kernel bitmap for one test scope, so every early return of an ASSERT still frees the
// pixel memory.
struct Bitmap {
  struct_ZARN_Bitmap bmp{};
  Bitmap(int32_t bpp, int32_t width = 8, int32_t height = 4) {
    // Picks the pixel order from the depth: 24 bits and up are BGR, 9 to 16 bits are gray, and 8
    // bits and below use a palette.
    const int32_t order = bpp >= 24 ? ZK_ORDER_BGR : bpp > 8 ? ZK_ORDER_GRAY : ZK_ORDER_PALETTE;
    // EXPECT rather than ASSERT, so a failed allocation is recorded and the test goes on with an
    // empty bitmap instead of stopping inside a constructor.
    EXPECT_EQ(Z_KernelAllocBitmap(&bmp, sizeof bmp, 1, width, height, bpp, order, nullptr, ZK_VIEW_TOP_LEFT, nullptr, 0),
              ZK_SUCCESS);
  }
  ~Bitmap() { Z_KernelFreeBitmap(&bmp); }
};

// A null parent inserts at the top level; otherwise the element goes inside parent. VR 0 leaves
// the VR to the data set.
void PutText(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const std::string& text) {
  DICOMELEMENT* e = parent == nullptr ? ds.InsertElement(nullptr, false, tag, 0, false, 0)
                                      : ds.InsertElement(parent, true, tag, 0, false, 0);
  ds.SetBinaryValue(e, text.data(), static_cast<uint32_t>(text.size()));
}

// Writes every value of the vector into one element, so {40, 400} gives a two-valued attribute.
void PutDecimals(ZDicomDS& ds, uint32_t tag, std::vector<double> values) {
  ds.FindSetValue(nullptr, tag, values.data(), static_cast<uint32_t>(values.size()), VALUE_TYPE_DOUBLE);
}

// Searches only at the level of the given element (top level for null), so attributes inside a
// sequence item don't count for the top level.
bool Has(ZDicomDS& ds, DICOMELEMENT* level, uint32_t tag) { return ds.FindFirstElement(level, tag, true) != nullptr; }

// Pixel data beside `level` (top level for null) holding the bitmap's rows
// without their padding.
DICOMELEMENT* AddPixels(ZDicomDS& ds, DICOMELEMENT* parent, struct_ZARN_Bitmap& bmp) {
  // 1-bit rows pack eight pixels per byte, so width 8 gives 1 byte. Other depths use whole bytes
  // per pixel: 12 or 16 bits give 2, so width 8 gives 16 bytes.
  const uint32_t rowBytes = bmp.bitsPerPixel == 1 ? (bmp.width + 7) / 8 : bmp.width * ((bmp.bitsPerPixel + 7) / 8);
  std::vector<uint8_t> bytes(rowBytes * bmp.height);
  // bytesPerLine includes the kernel's row padding, so each row is read whole and only its first
  // rowBytes bytes are kept.
  std::vector<uint8_t> row(bmp.bytesPerLine);
  // Row access sits between Z_KernelAccessBitmap and Z_KernelReleaseBitmap.
  Z_KernelAccessBitmap(&bmp);
  for (int32_t y = 0; y < bmp.height; ++y) {
    Z_KernelGetRow(&bmp, row.data(), y, bmp.bytesPerLine);
    std::memcpy(bytes.data() + y * rowBytes, row.data(), rowBytes);
  }
  Z_KernelReleaseBitmap(&bmp);
  // Pixels of 9 to 16 bits are stored as words (OW); all other depths are stored as bytes (OB).
  const uint16_t vr = bmp.bitsPerPixel > 8 && bmp.bitsPerPixel <= 16 ? VR_OW : VR_OB;
  DICOMELEMENT* e = parent == nullptr ? ds.InsertElement(nullptr, false, kPixelData, vr, false, 0)
                                      : ds.InsertElement(parent, true, kPixelData, vr, false, 0);
  ds.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return e;
}

// Serialises the data set into a memory file as explicit little endian without a meta header. The
// tests compare these bytes to show what a step changed or left alone.
std::vector<uint8_t> Encoded(ZDicomDS& ds) {
  ZDicomFile out;
  out.Open(nullptr, FILE_MEMORY);
  EXPECT_EQ(ds.SaveDS(&out, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN | DS_METAHEADER_ABSENT), DICOM_SUCCESS);
  std::vector<uint8_t> bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  // The memory file's buffer is freed by the caller once its bytes are copied out.
  Z_GlobalFree(out.GetHandle());
  return bytes;
}

// Reads only the first value of a possibly multi-valued window attribute. If that read fails, the
// -1 start value is returned, truncated to an integer.
int32_t Window(ZDicomDS& ds, uint32_t tag, DICOMELEMENT* level = nullptr) {
  double v = -1;
  EXPECT_EQ(ds.FindGetValue(level, tag, &v, 0, 1, VALUE_TYPE_DOUBLE), 1u) << std::hex << tag;
  return static_cast<int32_t>(v);
}

// Each case builds an 8 by 4 bitmap, lets SetInfoImage write the Image Pixel attributes, checks
// the IMAGEINFO it fills, then saves, reloads and reads the description back with GetInfoImage so
// that both sides must agree field by field.
TEST(SetInfoImage, WrittenAttributesReadBackAsTheSameDescription) {
  struct Case {
    const char* name;
    int32_t bpp;
    uint32_t photometric;
    int32_t lowBit, highBit;
    bool isSigned;
    int32_t min, max;
    // What is written.
    uint32_t samples, bitsAllocated, bitsStored, highBitOut, representation;
    int32_t smallest, largest;  // largest 0: none
  };
  // In the "written" columns, largest 0 means SetInfoImage sets no Smallest/Largest pair. Where no
  // range is given, the range follows the stored bits: 12 unsigned bits give 0..4095, and 16
  // signed bits give -32768..32767.
  const Case cases[] = {
      {"1", 1, PHOTOMETRIC_MONOCHROME2, -1, -1, false, 0, 0, 1, 1, 1, 0, 0, 0, 0},
      {"8 gray", 8, PHOTOMETRIC_MONOCHROME2, -1, -1, false, 0, 0, 1, 8, 8, 7, 0, 0, 255},
      {"8 palette", 8, PHOTOMETRIC_PALETTE_COLOR, -1, -1, false, 0, 0, 1, 8, 8, 7, 0, 0, 0},
      {"12 unsigned", 12, PHOTOMETRIC_MONOCHROME2, 0, 11, false, 10, 4000, 1, 16, 12, 11, 0, 10, 4000},
      {"16 signed low bits", 16, PHOTOMETRIC_MONOCHROME2, 0, 11, true, -2048, 2047, 1, 16, 12, 11, 1, -2048, 2047},
      {"16 unsigned high bits, no range", 16, PHOTOMETRIC_MONOCHROME1, 4, 15, false, 0, 0, 1, 16, 12, 15, 0, 0,
       4095},
      {"16 signed, no range", 16, PHOTOMETRIC_MONOCHROME2, -1, -1, true, 0, 0, 1, 16, 16, 15, 1, -32768, 32767},
      {"24", 24, PHOTOMETRIC_RGB, -1, -1, false, 0, 0, 3, 8, 8, 7, 0, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap b(c.bpp);
    b.bmp.lowBit = c.lowBit;
    b.bmp.highBit = c.highBit;
    if (c.isSigned) b.bmp.flags |= ZK_FLAG_SIGNED;
    b.bmp.minValue = c.min;
    b.bmp.maxValue = c.max;
    // Different horizontal and vertical values, so swapping them on the way to or from the file
    // would fail the check.
    b.bmp.xResolution = 72;
    b.bmp.yResolution = 150;
    if (c.photometric == PHOTOMETRIC_PALETTE_COLOR) {
      ZARN_RGBQUAD quads[256];
      for (int i = 0; i < 256; ++i) {
        // Red rises with the index, green falls and blue stays at 17. Each channel therefore tests
        // a different scaling to 16 bits.
        quads[i] = ZARN_RGBQUAD{.blue = 17, .green = static_cast<uint8_t>(255 - i), .red = static_cast<uint8_t>(i),
                                .reserved = 0};
      }
      ASSERT_EQ(Z_KernelSetColorTable(&b.bmp, quads, 256), ZK_SUCCESS);
    }

    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = AddPixels(ds, nullptr, b.bmp);
    IMAGEINFO written;
    // write is true, so the attributes are stored beside the pixel element as well as described in
    // written.
    ASSERT_EQ(ds.SetInfoImage(pixels, &written, &b.bmp, c.photometric, true, 0), DICOM_SUCCESS);
    EXPECT_EQ(written.samplesPerPixel, c.samples);
    EXPECT_EQ(written.bitsAllocated, c.bitsAllocated);
    EXPECT_EQ(written.bitsStored, c.bitsStored);
    EXPECT_EQ(written.highBit, c.highBitOut);
    EXPECT_EQ(written.pixelRepresentation, c.representation);
    EXPECT_EQ(written.largestPresent, c.largest != 0 ? 1u : 0u);
    if (c.largest != 0) {
      EXPECT_EQ(written.smallest, c.smallest);
      EXPECT_EQ(written.largest, c.largest);
    }

    // Through file bytes, so that the VRs chosen are the ones read.
    std::vector<uint8_t> bytes = Encoded(ds);
    ImageDS back(nullptr);
    ASSERT_EQ(back.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), DS_EXPLICIT_VR | DS_LITTLE_ENDIAN),
              DICOM_SUCCESS);
    IMAGEINFO read;
    // The reloaded data set must find its own Pixel Data, since an element from the first data set
    // belongs to another set.
    ASSERT_EQ(back.GetInfoImage(back.FindFirstElement(nullptr, kPixelData, true), &read, 0, false), DICOM_SUCCESS);
    EXPECT_STREQ(read.photometric, written.photometric);
    EXPECT_EQ(read.rows, 4u);
    EXPECT_EQ(read.columns, 8u);
    EXPECT_EQ(read.horizontalResolution, 72u);
    EXPECT_EQ(read.verticalResolution, 150u);
    EXPECT_EQ(read.smallest, written.smallest);
    EXPECT_EQ(read.largest, written.largest);
    // Pointers to members let one loop compare all the numeric IMAGEINFO fields and name the one
    // that differs.
    struct Field {
      const char* name;
      uint32_t IMAGEINFO::*member;
    };
    for (const Field& f : {Field{"photometric code", &IMAGEINFO::photometricCode},
                           Field{"samples", &IMAGEINFO::samplesPerPixel}, Field{"rows", &IMAGEINFO::rows},
                           Field{"columns", &IMAGEINFO::columns}, Field{"bits allocated", &IMAGEINFO::bitsAllocated},
                           Field{"bits stored", &IMAGEINFO::bitsStored}, Field{"high bit", &IMAGEINFO::highBit},
                           Field{"representation", &IMAGEINFO::pixelRepresentation},
                           Field{"planar", &IMAGEINFO::planarConfiguration},
                           Field{"horizontal", &IMAGEINFO::horizontalResolution},
                           Field{"vertical", &IMAGEINFO::verticalResolution},
                           Field{"smallest present", &IMAGEINFO::smallestPresent},
                           Field{"largest present", &IMAGEINFO::largestPresent},
                           Field{"palette size", &IMAGEINFO::paletteSize}, Field{"palette first", &IMAGEINFO::paletteFirst},
                           Field{"bitmap bpp", &IMAGEINFO::bitmapBitsPerPixel}, Field{"gray", &IMAGEINFO::grayscale},
                           Field{"colour order", &IMAGEINFO::colourOrder}}) {
      EXPECT_EQ(read.*f.member, written.*f.member) << f.name;
    }
    // The three LUT slots hold red, green and blue for palettes. They must also match for gray
    // images, where they are not filled by a palette.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(read.lutEntries[k], written.lutEntries[k]);
      EXPECT_EQ(read.lutFirst[k], written.lutFirst[k]);
      EXPECT_EQ(read.lutBits[k], written.lutBits[k]);
    }
    EXPECT_EQ(read.frames, 1u);

    // Palette entries grow from 8 to 16 bits by scaling with 65535/255. Index 51 gives 13107, and
    // blue 17 gives 4369.
    if (c.photometric == PHOTOMETRIC_PALETTE_COLOR) {
      std::vector<uint16_t> red(256), green(256), blue(256);
      ASSERT_EQ(back.GetPaletteColorLUTData(red.data(), 256, PALETTE_COLOR_RED, 0), DICOM_SUCCESS);
      ASSERT_EQ(back.GetPaletteColorLUTData(green.data(), 256, PALETTE_COLOR_GREEN, 0), DICOM_SUCCESS);
      ASSERT_EQ(back.GetPaletteColorLUTData(blue.data(), 256, PALETTE_COLOR_BLUE, 0), DICOM_SUCCESS);
      EXPECT_EQ(red[0], 0);
      EXPECT_EQ(red[255], 65535);
      EXPECT_EQ(red[51], 13107);  // 51 x 65535 / 255
      EXPECT_EQ(green[0], 65535);
      EXPECT_EQ(blue[100], 17 * 65535 / 255);
      // A palette image gets no Window Center.
      EXPECT_FALSE(Has(back, nullptr, 0x00281050));
    } else if (c.bpp != 1) {
      // Gray images get one window covering the range. The 12-bit case 10..4000 gives centre 2005
      // and width 3990, and the signed case -2048..2047 gives centre 0 with integer division.
      EXPECT_EQ(Window(back, 0x00281050), (c.smallest + c.largest) / 2);
      EXPECT_EQ(Window(back, 0x00281051), c.largest - c.smallest);
    }
    // Planar Configuration (0028,0006) is written only for three-sample (RGB) images.
    EXPECT_EQ(Has(back, nullptr, 0x00280006), c.samples == 3);
    // Each IMAGEINFO is freed by the data set that filled it.
    ds.FreeInfoImage(&written);
    back.FreeInfoImage(&read);
  }
}

// With write false, SetInfoImage only fills the IMAGEINFO. Windows, rescale and the MONOCHROME1
// text added first must survive byte for byte.
TEST(SetInfoImage, WithoutWriteTheDataSetStaysAsItWas) {
  ZDicomDS ds(nullptr);
  PutText(ds, nullptr, 0x00280004, "MONOCHROME1 ");
  PutDecimals(ds, 0x00281050, {40, 400});
  PutDecimals(ds, 0x00281051, {80, 2000});
  PutDecimals(ds, 0x00281052, {-1024});
  PutDecimals(ds, 0x00281053, {1});
  Bitmap b(16);
  DICOMELEMENT* pixels = AddPixels(ds, nullptr, b.bmp);
  const std::vector<uint8_t> before = Encoded(ds);
  // Bitmaps of other depths than the stored 16-bit pixels still succeed, because nothing is
  // written.
  for (int32_t bpp : {1, 8, 16, 24}) {
    Bitmap other(bpp);
    IMAGEINFO info;
    ASSERT_EQ(ds.SetInfoImage(pixels, &info, &other.bmp, PHOTOMETRIC_MONOCHROME2, false, 0), DICOM_SUCCESS);
    // Every Bitmap here is 8 by 4, so rows must come out as 4 for each depth.
    EXPECT_EQ(info.rows, 4u);
  }
  EXPECT_EQ(Encoded(ds), before);
}

// Debug callback that counts reports in the int behind user. It returns 1 for each report.
uint32_t ZAPI CountCalls(DICOMELEMENT*, uint16_t, void* user) {
  ++*static_cast<int*>(user);
  return 1;
}

TEST(SetInfoImage, RefusesWhatItCannotDescribe) {
  ZDicomDS ds(nullptr);
  Bitmap b(16);
  IMAGEINFO info;
  // Null info or bitmap is checked before anything else. A photometric code of 10 is outside the
  // accepted codes.
  EXPECT_EQ(ds.SetInfoImage(nullptr, nullptr, &b.bmp, 1, true, 0), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ds.SetInfoImage(nullptr, &info, nullptr, 1, true, 0), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ds.SetInfoImage(nullptr, &info, &b.bmp, 10, true, 0), DICOM_ERROR_PHOTOMETRIC);

  struct_ZARN_Bitmap wrong = b.bmp;
  // A smaller structSize than the kernel expects is refused with the kernel's own error, narrowed
  // to the 16-bit result type.
  wrong.structSize -= 4;
  EXPECT_EQ(ds.SetInfoImage(nullptr, &info, &wrong, 1, true, 0), static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE));
  struct Bad {
    const char* name;
    int32_t bpp, width, lowBit, highBit;
  };
  // Width 65536 exceeds what an unsigned short Columns value can hold. A high bit of 12 in a
  // 12-bit cell lies past bits 0..11.
  for (const Bad& bad : {Bad{"bpp 4", 4, 8, -1, -1}, Bad{"no width", 16, 0, -1, -1},
                         Bad{"width past US", 16, 65536, -1, -1}, Bad{"high below low", 16, 8, 8, 3},
                         Bad{"high past the cell", 12, 8, 0, 12}}) {
    SCOPED_TRACE(bad.name);
    struct_ZARN_Bitmap odd = b.bmp;
    odd.bitsPerPixel = bad.bpp;
    odd.width = bad.width;
    odd.lowBit = bad.lowBit;
    odd.highBit = bad.highBit;
    EXPECT_EQ(ds.SetInfoImage(nullptr, &info, &odd, 1, true, 0), DICOM_ERROR_PARAMETER);
  }
  // All these refusals happen before any element is inserted, so the data set stays empty.
  EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);  // nothing was written

  // A colour palette bitmap without pixel memory has no colours to write.
  struct_ZARN_Bitmap empty;
  // Initialised without allocation, so this bitmap has no colour table to copy into the palette
  // attributes.
  ASSERT_EQ(Z_KernelInitBitmap(&empty, sizeof empty, 8, 4, 8), ZK_SUCCESS);
  EXPECT_EQ(ds.SetInfoImage(nullptr, &info, &empty, PHOTOMETRIC_PALETTE_COLOR, true, 0), DICOM_ERROR_IMAGE);
  EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);

  ZDicomDS other(nullptr);
  // Pixel Data owned by a second data set. ds rejects it and makes exactly one debug report.
  DICOMELEMENT* foreign = AddPixels(other, nullptr, b.bmp);
  int calls = 0;
  ds.SetDebugDS(CountCalls, &calls);
  EXPECT_EQ(ds.SetInfoImage(foreign, &info, &b.bmp, 1, true, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(calls, 1);
}

// Rescale, palette (plain and segmented), two windows and a VOI LUT of an
// earlier image.
void AddDisplayAttributes(ZDicomDS& ds) {
  PutDecimals(ds, 0x00281050, {40, 400});
  PutDecimals(ds, 0x00281051, {80, 2000});
  PutText(ds, nullptr, 0x00281055, "SOFT\\BONE");
  PutDecimals(ds, 0x00281052, {-1024});
  PutDecimals(ds, 0x00281053, {1});
  PutText(ds, nullptr, 0x00281054, "HU");
  for (uint32_t tag : {0x00281101u, 0x00281102u, 0x00281103u, 0x00281201u, 0x00281202u, 0x00281203u, 0x00281221u}) {
    const uint16_t words[3] = {256, 0, 16};
    ds.SetBinaryValue(ds.InsertElement(nullptr, false, tag, 0, false, 0), words, sizeof words);
  }
  PutText(ds, nullptr, 0x00281199, "1.2.3");
  DICOMVOILUTATTRIBS voi{};
  voi.structSize = sizeof voi;
  // A two-entry VOI LUT starting at 0 with 16-bit output, mapping to 0 and 65535.
  voi.descriptor = {sizeof voi.descriptor, 2, 0, 16};
  const uint16_t table[2] = {0, 65535};
  ASSERT_EQ(ds.SetVOILUT(0, &voi, table, 2, 0), DICOM_SUCCESS);
}

TEST(SetInfoImage, GrayImagesGetOneWindowAndLoseRescaleAndPalette) {
  ZDicomDS ds(nullptr);
  AddDisplayAttributes(ds);
  Bitmap b(16);
  b.bmp.highBit = 11;
  b.bmp.minValue = 100;
  // Equal min and max would give width 0; SetInfoImage writes width 1, with centre 100.
  b.bmp.maxValue = 100;  // flat: the width still is 1
  DICOMELEMENT* pixels = AddPixels(ds, nullptr, b.bmp);
  IMAGEINFO info;
  ASSERT_EQ(ds.SetInfoImage(pixels, &info, &b.bmp, PHOTOMETRIC_MONOCHROME2, true, 0), DICOM_SUCCESS);
  uint32_t windows = 0, voiLuts = 0;
  ds.GetWindowCount(&windows);
  ds.GetVOILUTCount(&voiLuts);
  // The two old windows are replaced by the single window derived from the bitmap, but the VOI LUT
  // sequence is kept.
  EXPECT_EQ(windows, 1u);
  EXPECT_EQ(Window(ds, 0x00281050), 100);
  EXPECT_EQ(Window(ds, 0x00281051), 1);
  EXPECT_FALSE(Has(ds, nullptr, 0x00281055));  // it explained the windows that are gone
  EXPECT_EQ(voiLuts, 1u);
  // Rescale, rescale type, every palette descriptor and data element, segmented data and the
  // palette UID are removed for MONOCHROME2.
  for (uint32_t tag : {0x00281052u, 0x00281053u, 0x00281054u, 0x00281101u, 0x00281102u, 0x00281103u, 0x00281201u,
                       0x00281202u, 0x00281203u, 0x00281221u, 0x00281199u}) {
    EXPECT_FALSE(Has(ds, nullptr, tag)) << std::hex << tag;
  }
}

TEST(SetInfoImage, TheInternalFlagLeavesPixelValueAttributes) {
  ZDicomDS ds(nullptr);
  AddDisplayAttributes(ds);
  Bitmap b(16);
  DICOMELEMENT* pixels = AddPixels(ds, nullptr, b.bmp);
  IMAGEINFO info;
  // With flag 0x20000000, Bits Stored is still written and Smallest Image Pixel Value is not. The
  // two old windows and the rescale intercept remain.
  ASSERT_EQ(ds.SetInfoImage(pixels, &info, &b.bmp, PHOTOMETRIC_MONOCHROME2, true, 0x20000000), DICOM_SUCCESS);
  EXPECT_TRUE(Has(ds, nullptr, 0x00280101));
  EXPECT_FALSE(Has(ds, nullptr, 0x00280106));
  uint32_t windows = 0;
  ds.GetWindowCount(&windows);
  EXPECT_EQ(windows, 2u);
  EXPECT_TRUE(Has(ds, nullptr, 0x00281052));
}

TEST(SetInfoImage, ColourPalettesDropTheGrayRangeAndSegmentedData) {
  ZDicomDS ds(nullptr);
  AddDisplayAttributes(ds);
  // Two-byte Smallest and Largest values of an earlier gray image, which a palette colour image
  // must not keep.
  PutText(ds, nullptr, 0x00280106, std::string("\0\0", 2));
  PutText(ds, nullptr, 0x00280107, std::string("\xFF\0", 2));
  Bitmap b(8);
  DICOMELEMENT* pixels = AddPixels(ds, nullptr, b.bmp);
  IMAGEINFO info;
  ASSERT_EQ(ds.SetInfoImage(pixels, &info, &b.bmp, PHOTOMETRIC_PALETTE_COLOR, true, 0), DICOM_SUCCESS);
  EXPECT_FALSE(Has(ds, nullptr, 0x00280106));
  EXPECT_FALSE(Has(ds, nullptr, 0x00280107));
  // Segmented red palette data goes, so the new palette is plain (segmented 0) and built from the
  // bitmap's table.
  EXPECT_FALSE(Has(ds, nullptr, 0x00281221));
  DICOMPALCOLORLUTATTRIBS palette;
  ASSERT_EQ(ds.GetPaletteColorLUTAttributes(&palette, sizeof palette, 0), DICOM_SUCCESS);
  EXPECT_EQ(palette.segmented, 0u);
  EXPECT_EQ(palette.green.entries, 256u);
  std::vector<uint16_t> green(256);
  ASSERT_EQ(ds.GetPaletteColorLUTData(green.data(), 256, PALETTE_COLOR_GREEN, 0), DICOM_SUCCESS);
  EXPECT_EQ(green[255], 65535);  // the bitmap's gray ramp
}

TEST(SetInfoImage, OneBitImagesLoseLutsWindowsAndOverlays) {
  ZDicomDS ds(nullptr);
  AddDisplayAttributes(ds);
  PutText(ds, nullptr, 0x00280106, std::string("\0\0", 2));
  // Overlay groups 6000 and 601E lie in the overlay range (6000 to 601E, even groups); 6020 lies
  // just past it.
  for (uint32_t tag : {0x60000010u, 0x60003000u, 0x601E0010u, 0x60200010u}) PutText(ds, nullptr, tag, "ab");
  Bitmap b(1);
  DICOMELEMENT* pixels = AddPixels(ds, nullptr, b.bmp);
  IMAGEINFO info;
  // Even with flag 0x20000000, a 1-bit image removes every window, VOI LUT, modality rescale,
  // palette and overlay attribute.
  ASSERT_EQ(ds.SetInfoImage(pixels, &info, &b.bmp, PHOTOMETRIC_MONOCHROME2, true, 0x20000000), DICOM_SUCCESS);
  uint32_t windows = 0, voiLuts = 0;
  ds.GetWindowCount(&windows);
  ds.GetVOILUTCount(&voiLuts);
  EXPECT_EQ(windows, 0u);
  EXPECT_EQ(voiLuts, 0u);
  DICOMMLUTATTRIBS modality;
  // With rescale gone, the modality LUT query reports that none is present.
  EXPECT_EQ(ds.GetModalityLUTAttributes(&modality, sizeof modality, 0), DICOM_ERROR_NO_MODALITY_LUT);
  for (uint32_t tag : {0x00280106u, 0x00281101u, 0x00281201u, 0x00281221u, 0x60000010u, 0x60003000u, 0x601E0010u}) {
    EXPECT_FALSE(Has(ds, nullptr, tag)) << std::hex << tag;
  }
  EXPECT_TRUE(Has(ds, nullptr, 0x60200010u));  // past the overlay groups
  EXPECT_TRUE(Has(ds, nullptr, kPixelData));
}

TEST(SetInfoImage, AnImageInAnItemLeavesTheTopLevelAlone) {
  ImageDS ds(nullptr);
  AddDisplayAttributes(ds);
  Bitmap top(16);
  AddPixels(ds, nullptr, top.bmp);
  const std::vector<uint8_t> topBefore = Encoded(ds);

  // An Icon Image Sequence item of undefined length, holding a second image below the top level.
  DICOMELEMENT* sq = ds.InsertElement(nullptr, false, 0x00880200, VR_SQ, false, 0);
  DICOMELEMENT* item = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
  for (int32_t bpp : {8, 1}) {
    SCOPED_TRACE(bpp);
    Bitmap icon(bpp);
    // Pixel Data inside the item, so SetInfoImage writes its attributes at that level only.
    DICOMELEMENT* pixels = AddPixels(ds, item, icon.bmp);
    IMAGEINFO info;
    ASSERT_EQ(ds.SetInfoImage(pixels, &info, &icon.bmp, PHOTOMETRIC_MONOCHROME2, true, 0), DICOM_SUCCESS);
    // Has searches at the pixel element's level, so Rows must appear inside the item.
    EXPECT_TRUE(Has(ds, pixels, 0x00280010));
    if (bpp == 8) {
      // An 8-bit icon without a range gets the full 0..255 span, hence width 255.
      EXPECT_EQ(Window(ds, 0x00281051, pixels), 255);
    }
    IMAGEINFO read;
    ASSERT_EQ(ds.GetInfoImage(pixels, &read, 0, false), DICOM_SUCCESS);
    EXPECT_EQ(read.bitmapBitsPerPixel, static_cast<uint32_t>(bpp));
    // Deleting the icon pixels each pass lets the next depth start with an empty item.
    ds.DeleteElement(pixels);
  }
  ds.DeleteElement(sq);
  // After the sequence is gone, the bytes must equal those saved before it was added, proving the
  // top-level display attributes were never touched.
  EXPECT_EQ(Encoded(ds), topBefore);
}

TEST(CreateGrayPalette, RampsOfOneToSixteenBits) {
  // Depths outside 1..16 return 0. A null buffer only reports the entry count, 2 to the power of
  // bits, so 16 bits give 65536.
  EXPECT_EQ(ZDicomDS::CreateGrayPalette(nullptr, 0), 0u);
  EXPECT_EQ(ZDicomDS::CreateGrayPalette(nullptr, 17), 0u);
  EXPECT_EQ(ZDicomDS::CreateGrayPalette(nullptr, 16), 65536u);
  ZARN_RGBQUAD two[2];
  ASSERT_EQ(ZDicomDS::CreateGrayPalette(two, 1), 2u);
  EXPECT_EQ(two[0].red, 0);
  EXPECT_EQ(two[1].red, 255);
  std::vector<ZARN_RGBQUAD> quads(4096);
  ASSERT_EQ(ZDicomDS::CreateGrayPalette(quads.data(), 12), 4096u);
  EXPECT_EQ(quads[4095].blue, 255);
  // Each entry scales its index to 0..255 over the last index: 2048 x 255 / 4095 is 127 with
  // integer division. Red, green and blue are equal and reserved is 0.
  EXPECT_EQ(quads[2048].green, 2048 * 255 / 4095);
  EXPECT_EQ(quads[2048].red, quads[2048].blue);
  EXPECT_EQ(quads[2048].reserved, 0);
  // With no depth given, the ramp has 256 entries, so index 128 maps to 128.
  ASSERT_EQ(ZDicomDS::CreateGrayPalette(quads.data()), 256u);
  EXPECT_EQ(quads[128].red, 128);
}

TEST(CanApplyModalityLUT, OnlyARescaleThatFitsSixteenBits) {
  struct Case {
    const char* name;
    uint16_t bitsStored, representation;
    const char* intercept;  // null: no rescale
    const char* slope;
    int32_t bpp, lowBit, highBit;
    bool result;
    uint32_t bits;
  };
  // bits is the width of the rescaled values. For CT, 0..4095 with intercept -1024 becomes
  // -1024..3071, which needs a sign and 13 bits. Slope 16 gives 0..65520 in 16 bits, slope 17
  // gives 69615, which is too wide. Intercept 0.5 on 8 bits gives 0.5..255.5, rounded out to
  // 0..256, which needs 9 bits.
  const Case cases[] = {
      {"CT: negative values need a sign bit", 12, 0, "-1024", "1", 16, 0, 11, true, 13},
      {"an offset that fits", 12, 0, "1000", "1", 12, -1, -1, true, 13},
      {"a shrinking slope keeps the bits", 12, 0, "0", "0.5", 16, 0, 11, true, 12},
      {"signed stored values", 12, 1, "100", "1", 16, 0, 11, true, 13},
      {"fractional results round outward", 8, 0, "0.5", "1", 16, 0, 7, true, 9},
      {"a negative slope", 12, 0, "0", "-1", 16, 0, 11, true, 13},
      {"16 bits and more", 16, 0, "1", "1", 16, 0, 15, false, 0},
      {"16 bits and less", 16, 1, "-1", "1", 16, 0, 15, false, 0},
      {"slope 16 on 12 bits", 12, 0, "0", "16", 16, 0, 11, true, 16},
      {"slope 17 on 12 bits", 12, 0, "0", "17", 16, 0, 11, false, 0},
      {"identity", 12, 0, "0", "1", 16, 0, 11, false, 0},
      {"no rescale", 12, 0, nullptr, nullptr, 16, 0, 11, false, 0},
      {"bits stored differs", 12, 0, "-1024", "1", 16, 0, 15, false, 0},
      {"8-bit bitmap", 8, 0, "-1024", "1", 8, -1, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    // Bits Stored and Pixel Representation are set from int32 values written as LONG.
    int32_t stored = c.bitsStored, representation = c.representation;
    ds.FindSetValue(nullptr, 0x00280101, &stored, 1, VALUE_TYPE_LONG);
    ds.FindSetValue(nullptr, 0x00280103, &representation, 1, VALUE_TYPE_LONG);
    if (c.intercept != nullptr) {
      PutText(ds, nullptr, 0x00281052, c.intercept);
      PutText(ds, nullptr, 0x00281053, c.slope);
    }
    Bitmap b(c.bpp);
    b.bmp.lowBit = c.lowBit;
    b.bmp.highBit = c.highBit;
    // 99 is a value no case expects, so the check shows bits is reset to 0 whenever the answer is
    // false.
    uint32_t bits = 99;
    EXPECT_EQ(ds.CanApplyModalityLUT(&b.bmp, sizeof b.bmp, &bits), c.result);
    EXPECT_EQ(bits, c.bits);
    // A null bits pointer is accepted and gives the same answer.
    EXPECT_EQ(ds.CanApplyModalityLUT(&b.bmp, sizeof b.bmp, nullptr), c.result);
  }
}

TEST(CanApplyModalityLUT, WindowsVoiLutsAndLutSequencesRuleItOut) {
  const auto ready = [](ZDicomDS& ds) {
    int32_t stored = 12;
    ds.FindSetValue(nullptr, 0x00280101, &stored, 1, VALUE_TYPE_LONG);
    PutText(ds, nullptr, 0x00281052, "-1024");
    PutText(ds, nullptr, 0x00281053, "1");
  };
  Bitmap b(16);
  // highBit 11 with the default low bit makes the bitmap's 12 bits match Bits Stored 12.
  b.bmp.highBit = 11;
  {
    ZDicomDS ds(nullptr);
    ready(ds);
    EXPECT_TRUE(ds.CanApplyModalityLUT(&b.bmp, sizeof b.bmp, nullptr));
    // The size argument must equal the bitmap struct size, and the struct's own structSize must
    // match as well.
    EXPECT_FALSE(ds.CanApplyModalityLUT(&b.bmp, sizeof b.bmp - 1, nullptr));
    EXPECT_FALSE(ds.CanApplyModalityLUT(nullptr, sizeof b.bmp, nullptr));
    struct_ZARN_Bitmap wrong = b.bmp;
    wrong.structSize = 0;
    EXPECT_FALSE(ds.CanApplyModalityLUT(&wrong, sizeof wrong, nullptr));
  }
  {
    ZDicomDS ds(nullptr);
    ready(ds);
    // A window present rules out applying the rescale alone, as do a VOI LUT and a modality LUT
    // sequence below.
    PutDecimals(ds, 0x00281050, {40});
    PutDecimals(ds, 0x00281051, {400});
    EXPECT_FALSE(ds.CanApplyModalityLUT(&b.bmp, sizeof b.bmp, nullptr));
  }
  {
    ZDicomDS ds(nullptr);
    ready(ds);
    DICOMVOILUTATTRIBS voi{};
    voi.structSize = sizeof voi;
    voi.descriptor = {sizeof voi.descriptor, 2, 0, 16};
    const uint16_t table[2] = {0, 65535};
    ASSERT_EQ(ds.SetVOILUT(0, &voi, table, 2, 0), DICOM_SUCCESS);
    EXPECT_FALSE(ds.CanApplyModalityLUT(&b.bmp, sizeof b.bmp, nullptr));
  }
  {
    ZDicomDS ds(nullptr);
    int32_t stored = 12;
    ds.FindSetValue(nullptr, 0x00280101, &stored, 1, VALUE_TYPE_LONG);
    DICOMMLUTATTRIBS lut{};
    lut.structSize = sizeof lut;
    lut.lutPresent = 1;
    lut.descriptor = {sizeof lut.descriptor, 2, 0, 16};
    const uint16_t table[2] = {0, 4095};
    // A modality LUT sequence with no rescale intercept or slope is also refused.
    ASSERT_EQ(ds.SetModalityLUT(&lut, table, 2, 0), DICOM_SUCCESS);
    EXPECT_FALSE(ds.CanApplyModalityLUT(&b.bmp, sizeof b.bmp, nullptr));
  }
}

// Runs a shell command and collects everything it prints. It returns an empty string if the pipe
// cannot be opened.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(SetInfoImage, DcmdumpReadsTheAttributesWritten) {
  // Cross-checks the written file with DCMTK's dcmdump, and skips the test where that tool is
  // absent.
  if (std::system("command -v dcmdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "dcmdump is not installed";
  const std::string dir = zd::test::MakeTempDir("zdicom-attributes");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/image.dcm";

  ZDicomDS ds(nullptr);
  // Transfer syntax UID for explicit VR little endian, matching the encoding passed to SaveDS,
  // plus a SOP Class UID and a SOP Instance UID.
  PutText(ds, nullptr, 0x00020010, "1.2.840.10008.1.2.1");
  PutText(ds, nullptr, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
  PutText(ds, nullptr, 0x00080018, "1.2.826.0.1.3680043.10.1.1");
  Bitmap b(16);
  b.bmp.highBit = 11;
  b.bmp.flags |= ZK_FLAG_SIGNED;
  b.bmp.minValue = -2048;
  b.bmp.maxValue = 2047;
  // 254 per inch gives the 0.1 mm Pixel Spacing expected in the dump.
  b.bmp.xResolution = b.bmp.yResolution = 254;
  DICOMELEMENT* pixels = AddPixels(ds, nullptr, b.bmp);
  IMAGEINFO info;
  ASSERT_EQ(ds.SetInfoImage(pixels, &info, &b.bmp, PHOTOMETRIC_MONOCHROME2, true, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN), DICOM_SUCCESS);

  // The file is deleted before checking, so a failed expectation leaves no temporary directory
  // behind.
  const std::string dump = RunCommand("dcmdump -q '" + path + "' 2>&1");
  std::filesystem::remove_all(dir);
  // Attributes are matched by tag, VR and value prefix. The window is centre 0 and width 4095 for
  // -2048..2047, and the signed range uses SS.
  for (const char* expected : {"(0028,0002) US 1 ", "(0028,0004) CS [MONOCHROME2]", "(0028,0010) US 4 ",
                               "(0028,0011) US 8 ", "(0028,0030) DS [0.1\\0.1]", "(0028,0100) US 16 ",
                               "(0028,0101) US 12 ", "(0028,0102) US 11 ", "(0028,0103) US 1 ",
                               "(0028,0106) SS -2048 ", "(0028,0107) SS 2047 ", "(0028,1050) DS [0",
                               "(0028,1051) DS [4095"}) {
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
  }
  // A one-sample image must carry no Planar Configuration.
  EXPECT_EQ(dump.find("(0028,0006)"), std::string::npos);
}

}  // namespace
