// Frames decoded into their stored samples: native layouts, fragments joined,
// and the codes of what is not decoded.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/rle_codec.h"
#include "tests/imaging/image_fixtures.h"

namespace {

using namespace zdtest;

std::vector<uint8_t> Samples(ZDicomDS& ds, DICOMELEMENT* pixels, uint32_t frame, uint16_t* rc) {
  uint32_t size = 0;
  *rc = ds.GetFrameSamples(pixels, frame, nullptr, &size, nullptr);
  if (*rc != DICOM_SUCCESS) return {};
  std::vector<uint8_t> out(size);
  *rc = ds.GetFrameSamples(pixels, frame, out.data(), &size, nullptr);
  return out;
}

TEST(FrameDecode, OneBitFramesStartInsideBytes) {
  // Three 3 x 3 frames run on bit after bit: frame 1 is bits 9..17.
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 3, 3, 1, 1, "MONOCHROME2 ", 1);
  const uint8_t bits[4] = {0x00, 0xFE, 0x03, 0xA5};  // frame 1: bits 9..17 set; frame 2 starts with 0xA5's bits
  ds.SetBinaryValue(pixels, bits, sizeof bits);
  // Two frames would be padded to the same four bytes: the count says three.
  EXPECT_EQ(ds.GetCountImage(pixels), 2u);
  const int32_t three = 3;
  ds.FindSetValue(nullptr, 0x00280008, &three, 1, VALUE_TYPE_LONG);
  ASSERT_EQ(ds.GetCountImage(pixels), 3u);
  uint16_t rc;
  EXPECT_EQ(Samples(ds, pixels, 1, &rc), (std::vector<uint8_t>{0xFF, 0x01}));
  EXPECT_EQ(rc, DICOM_SUCCESS);
  // Frame 2: bits 18..26 = bits 2..7 of 0x03 then 0xA5's low three.
  EXPECT_EQ(Samples(ds, pixels, 2, &rc), (std::vector<uint8_t>{0x40, 0x01}));
  EXPECT_EQ(rc, DICOM_SUCCESS);
}

TEST(FrameDecode, NativeFramesSizesAndShortData) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 2, 3, 1, 16, "MONOCHROME2 ", 3);
  uint16_t rc;
  const std::vector<uint8_t> third = Samples(ds, pixels, 2, &rc);
  ASSERT_EQ(rc, DICOM_SUCCESS);
  EXPECT_EQ(third, std::vector<uint8_t>(12, 2));  // the fixture fills each frame with its number

  uint32_t size = 11;
  uint8_t small[11];
  EXPECT_EQ(ds.GetFrameSamples(pixels, 0, small, &size, nullptr), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.GetFrameSamples(pixels, 0, small, nullptr, nullptr), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ds.GetFrameSamples(pixels, 3, nullptr, &size, nullptr), DICOM_ERROR_IMAGE);

  // A value shorter than its one frame is refused before anything is made
  // of its declared size.
  ds.SetBinaryValue(pixels, "\x01\x02\x03\x04", 4);
  EXPECT_EQ(ds.GetFrameSamples(pixels, 0, nullptr, &size, nullptr), DICOM_ERROR_READ);
  // So is an encoded frame whose header promises far more than its bytes can hold.
  ZDicomDS forged(nullptr);
  pixels = Encapsulated(forged, "1.2.840.10008.1.2.5", 1, {"", std::string(64, '\0')});
  const int16_t huge = -1;  // 65535 rows and columns
  forged.FindSetValue(nullptr, 0x00280010, &huge, 1, VALUE_TYPE_SHORT);
  forged.FindSetValue(nullptr, 0x00280011, &huge, 1, VALUE_TYPE_SHORT);
  EXPECT_EQ(forged.GetFrameSamples(pixels, 0, nullptr, &size, nullptr), DICOM_ERROR_READ);
}

TEST(FrameDecode, NativeYbr422HoldsTwoSamplesAPixel) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 2, 4, 3, 8, "YBR_FULL_422", 1);
  ds.SetBinaryValue(pixels, std::string(16 * 2, 'x').data(), 32);  // two frames of 2 x 4 x 2
  EXPECT_EQ(ds.GetCountImage(pixels), 2u);
  uint32_t size = 0;
  EXPECT_EQ(ds.GetFrameSamples(pixels, 1, nullptr, &size, nullptr), DICOM_SUCCESS);
  EXPECT_EQ(size, 16u);
}

TEST(FrameDecode, EncodedFramesJoinTheirFragments) {
  // An 8 x 8 RLE frame cut into two fragments.
  std::vector<uint8_t> native(64);
  for (size_t i = 0; i < native.size(); ++i) native[i] = static_cast<uint8_t>(i * 7);
  zd::codec::FrameLayout layout;
  layout.rows = layout.columns = 8;
  std::vector<uint8_t> rle;
  ASSERT_EQ(zd::codec::EncodeRle(native, layout, &rle), zd::codec::CodecStatus::kOk);
  const std::string stream(rle.begin(), rle.end());
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Encapsulated(ds, "1.2.840.10008.1.2.5", 1, {"", stream.substr(0, 40), stream.substr(40)});
  uint32_t photometric = 99;
  uint32_t size = 64;
  std::vector<uint8_t> out(64);
  EXPECT_EQ(ds.GetFrameSamples(pixels, 0, out.data(), &size, &photometric), DICOM_SUCCESS);
  EXPECT_EQ(out, native);
  EXPECT_EQ(photometric, uint32_t{PHOTOMETRIC_MONOCHROME2});

  // A cut stream is an error, not a crash or a silent success.
  ZDicomDS cut(nullptr);
  pixels = Encapsulated(cut, "1.2.840.10008.1.2.5", 1, {"", stream.substr(0, 70)});
  EXPECT_NE(cut.GetFrameSamples(pixels, 0, out.data(), &size, nullptr), DICOM_SUCCESS);
}

TEST(FrameDecode, SyntaxesNotDecoded) {
  const struct {
    const char* syntax;
    uint16_t rc;
  } cases[] = {
      {"1.2.840.10008.1.2.4.100", DICOM_ERROR_NOT_DECODED},  // MPEG2
      {"1.2.3.4.5.6.7", DICOM_ERROR_COMPRESSION},            // a syntax we do not know
      {"1.2.840.10008.1.2.4.50", DICOM_ERROR_IMAGE},         // JPEG that is no JPEG
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syntax);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Encapsulated(ds, c.syntax, 1, {"", "\x01\x02\x03\x04\x05\x06"});
    std::vector<uint8_t> out(64);
    uint32_t size = 64;
    EXPECT_EQ(ds.GetFrameSamples(pixels, 0, out.data(), &size, nullptr), c.rc);
  }
}

}  // namespace

namespace {

std::vector<uint8_t> FirstFrameOf(const char* name) {
  ZDicomDS ds(nullptr);
  if (ds.LoadDS((std::string(ZDICOM_TEST_DATA_DIR) + "/pydicom/test_files/" + name).c_str(), 0) != DICOM_SUCCESS) return {};
  uint16_t rc;
  std::vector<uint8_t> samples = Samples(ds, ds.FindFirstElement(nullptr, zdtest::kPixelData, true), 0, &rc);
  return rc == DICOM_SUCCESS ? samples : std::vector<uint8_t>{};
}

TEST(FrameDecode, BigEndianBytesInWordsMatchTheirLittleEndianTwin) {
  // 3 x 3 RGB, 27 bytes in OW: the last sample shares its word with the pad byte.
  const std::vector<uint8_t> little = FirstFrameOf("SC_rgb_small_odd.dcm");
  ASSERT_EQ(little.size(), 27u);
  EXPECT_EQ(FirstFrameOf("SC_rgb_small_odd_big_endian.dcm"), little);
}

}  // namespace

namespace {

std::string ReadBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

// JPEG-LS and HTJ2K frames of a native image give that image's samples:
// pydicom's JPEG-LS copy of MR_small, and an HTJ2K codestream OpenJPH made
// from MR_small and SC_rgb, wrapped into the native files in place of their
// pixel data.
TEST(FrameDecode, JpegLsAndHtj2kGiveTheirNativeTwinsSamples) {
  const std::string data = ZDICOM_TEST_DATA_DIR;
  const std::vector<uint8_t> mr = FirstFrameOf("MR_small.dcm");
  ASSERT_EQ(mr.size(), 64u * 64 * 2);
  EXPECT_EQ(FirstFrameOf("MR_small_jpeg_ls_lossless.dcm"), mr);

  const struct {
    const char* native;
    const char* stream;
    const char* syntax;
    size_t damage;  // a byte that makes the installed OpenJPEG assert when set to E1
  } cases[] = {
      {"/pydicom/test_files/MR_small.dcm", "/peer-generated/htj2k/MR_small_htj2k_lossless.j2c", "1.2.840.10008.1.2.4.201",
       0},
      {"/pydicom-data/SC_rgb.dcm", "/peer-generated/htj2k/SC_rgb_htj2k_lossless.j2c", "1.2.840.10008.1.2.4.203", 435},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS((data + c.native).c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS);
    uint16_t rc;
    const std::vector<uint8_t> native = Samples(ds, ds.FindFirstElement(nullptr, kPixelData, true), 0, &rc);
    ASSERT_EQ(rc, DICOM_SUCCESS);
    std::string stream = ReadBytes(data + c.stream);
    ASSERT_FALSE(stream.empty());
    if (stream.size() % 2 != 0) stream.push_back('\0');
    ds.DeleteElement(ds.FindFirstElement(nullptr, kPixelData, true));
    PutText(ds, 0x00020010, c.syntax);
    DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, kPixelData, VR_OB, true, 0);
    ds.InsertElement(pixels, true, TAG_ITEM, VR_OB, false, 0xFFFFFFFF);
    DICOMELEMENT* item = ds.InsertElement(pixels, true, TAG_ITEM, VR_OB, false, 0xFFFFFFFF);
    ds.SetBinaryValue(item, stream.data(), static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(Samples(ds, pixels, 0, &rc), native);
    EXPECT_EQ(rc, DICOM_SUCCESS);
    if (c.damage == 0) continue;
    // Damaged HT code-blocks: a code, and this process goes on.
    stream[c.damage] = static_cast<char>(0xE1);
    ds.SetBinaryValue(item, stream.data(), static_cast<uint32_t>(stream.size()));
    Samples(ds, pixels, 0, &rc);
    EXPECT_EQ(rc, DICOM_ERROR_IMAGE);
  }
}

}  // namespace
