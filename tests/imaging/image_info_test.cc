// The image description: attributes to bitmap geometry, frames and where
// they lie, palettes (plain and segmented).
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/image_info.h"
#include "tests/imaging/image_fixtures.h"

namespace {

using namespace zdtest;

// Each case builds a 4 x 6 native image and checks what GetInfoImage reports. Traced through the
// table: an absent photometric comes back as MONOCHROME1. Twelve stored bits widen to a 16-bit
// bitmap. One bit stays a 1-bit bitmap that is not flagged grayscale. YBR_FULL with one sample
// counts as 8-bit grayscale, and with three samples as 24-bit colour. A 24-bit monochrome image
// returns DICOM_ERROR_IMAGE yet still fills the checked fields, with 8 bits per pixel.
TEST(ImageInfo, PhotometricsMakeTheirBitmaps) {
  struct Case {
    const char* photometric;  // null: absent
    uint16_t samples, bits;
    // rc is GetInfoImage's expected return; code, bpp and gray are the photometricCode,
    // bitmapBitsPerPixel and grayscale it should set.
    uint16_t rc;
    uint32_t code, bpp, gray;
  };
  const Case cases[] = {
      {nullptr, 1, 8, DICOM_SUCCESS, PHOTOMETRIC_MONOCHROME1, 8, 1},
      {"MONOCHROME2 ", 1, 16, DICOM_SUCCESS, PHOTOMETRIC_MONOCHROME2, 16, 1},
      {"MONOCHROME2 ", 1, 12, DICOM_SUCCESS, PHOTOMETRIC_MONOCHROME2, 16, 1},
      {"MONOCHROME2 ", 1, 1, DICOM_SUCCESS, PHOTOMETRIC_MONOCHROME2, 1, 0},
      {"RGB ", 3, 8, DICOM_SUCCESS, PHOTOMETRIC_RGB, 24, 0},
      {"YBR_FULL", 3, 8, DICOM_SUCCESS, PHOTOMETRIC_YBR_FULL, 24, 0},
      {"YBR_FULL", 1, 8, DICOM_SUCCESS, PHOTOMETRIC_YBR_FULL, 8, 1},
      {"YBR_PARTIAL_422 ", 3, 8, DICOM_ERROR_PHOTOMETRIC, 0, 0, 0},
      {"MONOCHROME2 ", 1, 24, DICOM_ERROR_IMAGE, PHOTOMETRIC_MONOCHROME2, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photometric != nullptr ? c.photometric : "(none)");
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Image(ds, 4, 6, c.samples, c.bits, c.photometric);
    DICOMIMAGE image;
    EXPECT_EQ(ds.GetInfoImage(pixels, &image, 0), c.rc);
    // Only a refused photometric skips the field checks; the DICOM_ERROR_IMAGE case still has its
    // fields compared.
    if (c.rc == DICOM_ERROR_PHOTOMETRIC) continue;
    EXPECT_EQ(image.photometricCode, c.code);
    EXPECT_EQ(image.bitmapBitsPerPixel, c.bpp);
    EXPECT_EQ(image.grayscale, c.gray);
    EXPECT_EQ(image.rows, 4u);
    EXPECT_EQ(image.columns, 6u);
  }
}

TEST(ImageInfo, MissingGeometryResolutionAndRange) {
  ZDicomDS none(nullptr);
  DICOMIMAGE image;
  EXPECT_EQ(none.GetInfoImage(nullptr, &image, 0), DICOM_ERROR_IMAGE_ATTRIBUTES);

  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 2, 2, 1, 16, "MONOCHROME2 ");
  PutText(ds, 0x00280030, "0.5\\0.25");
  const uint16_t isSigned = 1;
  // FindSetValue replaces the Pixel Representation of 0 that Image wrote with 1; only then is
  // 0xFC18 taken as signed, 64536 - 65536 = -1000.
  ds.FindSetValue(nullptr, 0x00280103, &isSigned, 1, VALUE_TYPE_SHORT);
  PutUs(ds, 0x00280106, {0xFC18});  // -1000 as a signed image reads it
  ASSERT_EQ(ds.GetInfoImage(pixels, &image, 0), DICOM_SUCCESS);
  EXPECT_EQ(image.verticalResolution, 51u);
  EXPECT_EQ(image.horizontalResolution, 102u);
  EXPECT_EQ(image.smallest, -1000);
  // Only the smallest-value tag is set, so smallestPresent is 1 and largestPresent stays 0.
  EXPECT_EQ(image.smallestPresent, 1u);
  EXPECT_EQ(image.largestPresent, 0u);
}

// Three frames of 3 x 5 16-bit samples take 3 * 5 * 2 = 30 bytes each, 90 in all. GetCountImage
// finds the same three frames whether it is given the element or nullptr.
TEST(ImageInfo, NativeFramesAndTheirBytes) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 3, 5, 1, 16, "MONOCHROME2 ", 3);
  EXPECT_EQ(ds.GetCountImage(pixels), 3u);
  EXPECT_EQ(ds.GetCountImage(nullptr), 3u);
  uint32_t size = 0;
  // A null buffer makes the call a size query: only size is filled, here with 30.
  ASSERT_EQ(ds.GetFrameBinaryData(pixels, 2, nullptr, &size), DICOM_SUCCESS);
  EXPECT_EQ(size, 30u);
  std::vector<uint8_t> frame(size);
  ASSERT_EQ(ds.GetFrameBinaryData(pixels, 2, frame.data(), &size), DICOM_SUCCESS);
  EXPECT_EQ(frame, std::vector<uint8_t>(30, 2));  // frame 2 lies at 2 x frame size
  DICOMIMAGE image;
  // Frames run from 0 to 2, so index 3 is refused, yet frames is still set to 3.
  EXPECT_EQ(ds.GetInfoImage(pixels, &image, 3), DICOM_ERROR_IMAGE);  // past the last frame
  EXPECT_EQ(image.frames, 3u);
  uint32_t bad = 9, good = 9;
  // IsBadPixelData returns false here and overwrites both preset 9s, with 0 bad and 3 good frames.
  // On a data set without pixel data it returns true and sets both to 0.
  EXPECT_FALSE(ds.IsBadPixelData(&bad, &good));
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(good, 3u);
  ZDicomDS empty(nullptr);
  EXPECT_TRUE(empty.IsBadPixelData(&bad, &good));
  EXPECT_EQ(bad + good, 0u);
}

// Packs the values as raw 4-byte words in host byte order, the form the offset-table item takes in
// these cases.
std::string Offsets(std::vector<uint32_t> values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
}

// The first item is the offset table, empty when its string is empty, and frames are counted from
// the fragments after it, not from the item count. A frame split over fragments counts once. For
// RLE, each 8-byte fragment plus its 8-byte item header takes 16 bytes, so offsets 0 and 32 start
// frames at fragments 0 and 2. Offset 5 meets no item start, and the expected count is then 3, one
// per fragment.
TEST(ImageInfo, EncapsulatedFramesAreNotFragments) {
  const std::string codestream = std::string("\xFF\x4F\xFF\x51", 4) + "rest";
  const std::string jpeg = std::string("\xFF\xD8\xFF\xC3", 4) + "rest";
  const std::string rle(8, '\x01');
  struct Case {
    const char* name;
    const char* syntax;
    int32_t frames;  // Number of Frames; 0: absent
    std::vector<std::string> items;
    uint32_t expected;
    uint32_t lastFrameFragment;  // index among the fragments of the last frame's first
  };
  const Case cases[] = {
      {"a J2K frame over three fragments", "1.2.840.10008.1.2.4.90", 0, {"", codestream, "more", "tail"}, 1, 0},
      {"a JPEG frame over two fragments", "1.2.840.10008.1.2.4.70", 1, {"", jpeg, "tail"}, 1, 0},
      {"two J2K frames in three fragments", "1.2.840.10008.1.2.4.91", 2, {"", codestream, "more", codestream}, 2, 2},
      {"a JPEG fragment per frame", "1.2.840.10008.1.2.4.70", 3, {"", jpeg, jpeg, jpeg}, 3, 2},
      {"RLE frames found by the offset table", "1.2.840.10008.1.2.5", 2, {Offsets({0, 32}), rle, rle, rle}, 2, 2},
      {"an offset table that lies", "1.2.840.10008.1.2.5", 2, {Offsets({0, 5}), rle, rle, rle}, 3, 2},
      {"one item: a frame without offset table", "1.2.840.10008.1.2.4.70", 0, {jpeg}, 1, 0},
      {"one short item: nothing", "1.2.840.10008.1.2.4.70", 0, {"ab"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Encapsulated(ds, c.syntax, c.frames, c.items);
    EXPECT_EQ(ds.GetCountImage(pixels), c.expected);
    if (c.expected == 0) continue;
    uint32_t size = 0;
    ASSERT_EQ(ds.GetFrameBinaryData(pixels, c.expected - 1, nullptr, &size), DICOM_SUCCESS);
    // With a single item the frame is that item; otherwise index 0 is the table, so fragment k is
    // items[1 + k]. The expected size is the length of the fragment where the last frame begins,
    // even when that frame spans more fragments: in the first J2K case that is 8 bytes, not 16.
    EXPECT_EQ(size, c.items[c.items.size() == 1 ? 0 : 1 + c.lastFrameFragment].size());
  }
}

TEST(ImageInfo, OneBitFramesRunOnWithoutPadding) {
  // 3 frames of 5 x 5 bits: 75 bits in 10 bytes, no frame on a byte boundary.
  ZDicomDS ds(nullptr);
  // Built by hand because Image pads each 1-bit row to whole bytes, (5 + 7) / 8 * 5 = 5 bytes per
  // frame, whereas here the frames run on bit after bit.
  PutUs(ds, 0x00280010, {5});
  PutUs(ds, 0x00280011, {5});
  PutUs(ds, 0x00280100, {1});
  PutUs(ds, 0x00280101, {1});
  PutUs(ds, 0x00280102, {0});
  PutText(ds, 0x00280004, "MONOCHROME2 ");
  DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, kPixelData, VR_OB, false, 0);
  const std::vector<uint8_t> bits(10, 0xA5);
  ds.SetBinaryValue(pixels, bits.data(), 10);
  // Ten bytes hold 80 bits; 80 / 25 rounded down gives 3 frames, and the 5 bits left over make no
  // frame.
  EXPECT_EQ(ds.GetCountImage(pixels), 3u);
  uint32_t size = 0;
  // The size rounds 25 bits up to whole bytes: (25 + 7) / 8 = 4.
  ASSERT_EQ(ds.GetFrameBinaryData(pixels, 0, nullptr, &size), DICOM_SUCCESS);
  EXPECT_EQ(size, 4u);  // 25 bits
}

// A subclass lets the test call, as a member, the GetInfoImage form that fills an IMAGEINFO and
// takes a final true; Read looks up the top-level pixel data itself.
class Palette : public ZDicomDS {
 public:
  Palette() : ZDicomDS(nullptr) {}
  uint16_t Read(IMAGEINFO* info) { return GetInfoImage(FindFirstElement(nullptr, 0x7FE00010, true), info, 0, true); }
};

// Each descriptor holds entries, first mapped value and bits. The expected paletteSize of 65536
// and paletteFirst of 90 are those of the blue descriptor. Green decodes as discrete 0 and 10,
// then linear over 4 steps to 50: 20, 30, 40, 50. Blue is discrete 7, then linear over 65535 steps
// to 9, which fills all 65536 entries and ends on 9.
TEST(ImageInfo, PaletteDescriptorsAndSegmentedData) {
  Palette ds;
  Image(ds, 2, 2, 1, 16, "PALETTE COLOR ");
  // Red 6 entries from 100 in plain words; green and blue segmented.
  PutUs(ds, 0x00281101, {6, 100, 16});
  PutUs(ds, 0x00281102, {6, 100, 16});
  PutUs(ds, 0x00281103, {0, 90, 16});  // 0 entries: 65536
  DICOMELEMENT* red = ds.InsertElement(nullptr, false, 0x00281201, VR_OW, false, 0);
  const std::vector<uint16_t> plain = {1, 2, 3, 4, 5, 6};
  ds.SetShortValue(red, reinterpret_cast<const int16_t*>(plain.data()), 6);
  const std::vector<uint16_t> green = {0, 2, 0, 10, 1, 4, 50};  // discrete 0 10, then linear to 50 in 4 steps
  DICOMELEMENT* g = ds.InsertElement(nullptr, false, 0x00281222, VR_OW, false, 0);
  ds.SetShortValue(g, reinterpret_cast<const int16_t*>(green.data()), static_cast<uint32_t>(green.size()));
  const std::vector<uint16_t> blue = {0, 1, 7, 1, 65535, 9};
  DICOMELEMENT* b = ds.InsertElement(nullptr, false, 0x00281223, VR_OW, false, 0);
  ds.SetShortValue(b, reinterpret_cast<const int16_t*>(blue.data()), static_cast<uint32_t>(blue.size()));
  IMAGEINFO info;
  ASSERT_EQ(ds.Read(&info), DICOM_SUCCESS);
  EXPECT_EQ(info.paletteSize, 65536u);
  EXPECT_EQ(info.paletteFirst, 90u);
  EXPECT_EQ(info.bitmapBitsPerPixel, 24u);  // more than 256 entries
  EXPECT_EQ(std::vector<uint16_t>(info.lutData[0], info.lutData[0] + 6), plain);
  EXPECT_EQ(std::vector<uint16_t>(info.lutData[1], info.lutData[1] + 6), (std::vector<uint16_t>{0, 10, 20, 30, 40, 50}));
  EXPECT_EQ(info.lutData[2][0], 7);
  EXPECT_EQ(info.lutData[2][65535], 9);
  // FreeInfoImage releases the decoded tables and leaves their pointers null, which the next check
  // relies on.
  ds.FreeInfoImage(&info);
  EXPECT_EQ(info.lutData[0], nullptr);
}

// The words decode as segments. Opcode 0 is a discrete run (a count, then the values). Opcode 1 is
// a linear run (a count and an end value) that starts from the previous entry. Opcode 2 is an
// indirect run (a segment count, then two offset words). In the indirect case, offset words 0, 0
// mean byte offset 0, so its two segments are discrete 1, 2 and linear 3, 4, giving eight entries.
// A linear opcode first has no previous value.
TEST(SegmentedLut, Opcodes) {
  using zd::imaging::DecodeSegmentedLut;
  struct Case {
    const char* name;
    std::vector<uint16_t> segments;
    size_t entries;
    uint16_t rc;
    std::vector<uint16_t> expected;
  };
  const Case cases[] = {
      {"discrete", {0, 3, 5, 6, 7}, 3, DICOM_SUCCESS, {5, 6, 7}},
      {"linear down", {0, 1, 100, 1, 4, 60}, 5, DICOM_SUCCESS, {100, 90, 80, 70, 60}},
      // The indirect segment replays the two at byte offset 0.
      {"indirect", {0, 2, 1, 2, 1, 2, 4, 2, 2, 0, 0}, 8, DICOM_SUCCESS, {1, 2, 3, 4, 1, 2, 3, 4}},
      {"indirect past the segments", {0, 1, 5, 2, 2, 14, 0, 0, 1, 7}, 3, DICOM_ERROR_PARAMETER, {}},
      {"indirect of an indirect", {0, 1, 5, 2, 1, 6, 0}, 2, DICOM_ERROR_BAD_DATA, {}},
      {"linear first", {1, 2, 9}, 2, DICOM_ERROR_BAD_DATA, {}},
      {"unknown opcode", {3, 1, 0}, 1, DICOM_ERROR_BAD_DATA, {}},
      {"longer than its descriptor", {0, 3, 1, 2, 3}, 2, DICOM_ERROR_BAD_DATA, {}},
      {"shorter than its descriptor", {0, 2, 1, 2}, 3, DICOM_ERROR_BAD_DATA, {}},
      {"cut inside a segment", {0, 4, 1, 2}, 4, DICOM_ERROR_BAD_DATA, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length of out is the entry count the descriptor gives, so decoding too many or too few
    // values both fail as bad data.
    std::vector<uint16_t> out(c.entries);
    EXPECT_EQ(DecodeSegmentedLut(c.segments, out), c.rc);
    if (c.rc == DICOM_SUCCESS) {
      EXPECT_EQ(out, c.expected);
    }
  }
}

}  // namespace
