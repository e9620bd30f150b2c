// Kernel bitmaps inserted as frames: every codec gives back the stored
// samples of a lossless bitmap, frames land where their index says, the
// transfer syntax and Image Pixel attributes follow, and bad input gets its
// code without touching the caller's bitmap.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"
#include "tests/imaging/image_fixtures.h"
#include "tests/common/temp_paths.h"

namespace {

using namespace zdtest;

// Exposes the data set's codec entry-point table, held in the protected aux_ member, so that a
// test can null one entry and check the code InsertImage returns when that codec is absent.
class TestDS : public ZDicomDS {
 public:
  TestDS() : ZDicomDS(nullptr) {}
  zd::imaging::EntryPoints& Entries() { return aux_->entryPoints; }
};

// Owns one kernel bitmap for a scope. The struct is zeroed first, so the destructor's
// Z_KernelFreeBitmap sees initialised fields even when Make never reached the allocation.
struct Owned {
  struct_ZARN_Bitmap bmp;
  Owned() { std::memset(&bmp, 0, sizeof bmp); }
  ~Owned() { Z_KernelFreeBitmap(&bmp); }
};

// A bitmap of unpadded rows `data`.
void Make(Owned* b, int32_t width, int32_t height, int32_t bpp, const std::vector<uint8_t>& data) {
  // The sample order follows the depth. 24 bits is BGR, 12 or 16 bits is gray, and every other
  // depth, such as 1 or 8, is palette-ordered. So the 8-bit gray bitmaps in these tests are
  // palette bitmaps.
  const int32_t order = bpp == 24 ? ZK_ORDER_BGR : bpp == 12 || bpp == 16 ? ZK_ORDER_GRAY : ZK_ORDER_PALETTE;
  // ASSERT_EQ inside a void helper only returns from Make. The caller's test keeps running with
  // the zeroed bitmap and fails at its own later checks.
  ASSERT_EQ(Z_KernelAllocBitmap(&b->bmp, sizeof b->bmp, 1, width, height, bpp, order, nullptr, ZK_VIEW_TOP_LEFT,
                                data.data(), static_cast<uint32_t>(data.size())),
            ZK_SUCCESS);
}

// Packs each value as a 16-bit little endian word, low byte first. For example, 0x0123 becomes
// {0x23, 0x01}. Negative values keep their low 16 two's-complement bits, so -4000 becomes {0x60,
// 0xF0}.
std::vector<uint8_t> Words(const std::vector<int32_t>& values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return out;
}

// Uses the two-call pattern of GetFrameSamples. The first call passes no buffer and only learns
// the size; the second call fills a buffer of that size. Any failure returns an empty vector, so
// the caller's comparison fails instead of reading a partial buffer.
std::vector<uint8_t> Samples(ZDicomDS& ds, uint32_t frame, uint32_t* photometric = nullptr) {
  uint32_t size = 0;
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  const uint16_t rc = ds.GetFrameSamples(pixels, frame, nullptr, &size, nullptr);
  EXPECT_EQ(rc, DICOM_SUCCESS) << "frame " << frame;
  if (rc != DICOM_SUCCESS) return {};
  std::vector<uint8_t> out(size);
  if (ds.GetFrameSamples(pixels, frame, out.data(), &size, photometric) != DICOM_SUCCESS) return {};
  return out;
}

// Returns the raw value bytes with trailing spaces and NULs removed, which strips the padding to
// even length. For example, "RGB " compares as "RGB". A missing element gives "<absent>", a string
// no real value here equals.
std::string Text(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr) return "<absent>";
  std::string s(e->length, '\0');
  if (e->length != 0) ds.GetBinaryValue(e, s.data(), 0, e->length);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The 0xFFFFFFFF result stands for "not exactly one value found". It cannot match any count or bit
// depth that a test expects.
uint32_t Us(ZDicomDS& ds, uint32_t tag) {
  uint32_t v = 0xFFFFFFFF;
  int32_t got = 0;
  if (ds.FindGetValue(nullptr, tag, &got, 0, 1, VALUE_TYPE_LONG) == 1) v = static_cast<uint32_t>(got);
  return v;
}

// Saves and loads the data set again, so that what the file holds is tested.
void Reload(ZDicomDS& ds) {
  // ResetDS runs before LoadDS, so every later check reads only what SaveDS wrote to the file, not
  // leftovers in memory.
  const std::string name = zd::test::MakeTempFile("zdicom-insert");
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(ds.SaveDS(name.c_str(), 0), DICOM_SUCCESS);
  ds.ResetDS();
  ASSERT_EQ(ds.LoadDS(name.c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS);
  std::remove(name.c_str());
}

// One lossless round trip. A lowBit of -1 leaves the bitmap's own significant bits in place. The
// field stored holds the exact bytes the frame must give back, which can differ from pixels by bit
// shift or channel order. The field bitsStored is the expected Bits Stored.
struct LosslessCase {
  const char* name;
  int32_t width, height, bpp;
  std::vector<uint8_t> pixels;  // bitmap rows, unpadded
  int32_t lowBit, highBit;
  bool isSigned;
  uint32_t photometric;
  std::vector<uint8_t> stored;  // the frame's stored samples
  uint32_t bitsStored;
};

std::vector<LosslessCase> LosslessCases() {
  std::vector<LosslessCase> cases;
  std::vector<uint8_t> gray8;
  // 15 pixels of i*17 give 0..238. An odd width of 5 makes a 15-byte frame, which has odd length.
  for (int i = 0; i < 5 * 3; ++i) gray8.push_back(static_cast<uint8_t>(i * 17));
  cases.push_back({"gray8_odd_width", 5, 3, 8, gray8, -1, -1, false, PHOTOMETRIC_MONOCHROME2, gray8, 8});
  std::vector<int32_t> twelve;
  // (i*151)%4096 keeps every value within 12 bits. For example, i=27 gives 4077. So the bitmap
  // words and the stored words are identical.
  for (int i = 0; i < 7 * 4; ++i) twelve.push_back((i * 151) % 4096);
  cases.push_back({"gray12_in_16", 7, 4, 16, Words(twelve), 0, 11, false, PHOTOMETRIC_MONOCHROME2, Words(twelve), 12});
  std::vector<int32_t> full16;
  // Multiplying by 4099 spreads values over both bytes, and the mask keeps 16 bits. For example,
  // i=15 gives 61485.
  for (int i = 0; i < 4 * 4; ++i) full16.push_back((i * 4099) & 0xFFFF);
  cases.push_back({"gray16", 4, 4, 16, Words(full16), 0, 15, false, PHOTOMETRIC_MONOCHROME2, Words(full16), 16});
  std::vector<int32_t> negative;
  // The values run from -4000 up to 3700, so the signed samples cross zero.
  for (int i = 0; i < 6 * 2; ++i) negative.push_back(i * 700 - 4000);
  cases.push_back({"signed16", 6, 2, 16, Words(negative), 0, 15, true, PHOTOMETRIC_MONOCHROME2, Words(negative), 16});
  // Significant bits 4..15 come down to bits 0..11.
  std::vector<int32_t> high, low;
  // For example, at i=8 the bitmap holds 2400<<4 = 38400 and the frame must hold 2400, the value
  // shifted down by the low bit of 4.
  for (int i = 0; i < 3 * 3; ++i) {
    low.push_back(i * 300);
    high.push_back((i * 300) << 4);
  }
  cases.push_back({"gray_low_bit_4", 3, 3, 16, Words(high), 4, 15, false, PHOTOMETRIC_MONOCHROME2, Words(low), 12});
  std::vector<uint8_t> bgr, rgb;
  // The bitmap is BGR and the frame is RGB. For example, i=1 has bitmap bytes 20,246,4, and the
  // frame must hold 4,246,20.
  for (int i = 0; i < 3 * 3; ++i) {
    const uint8_t b = static_cast<uint8_t>(i * 20), g = static_cast<uint8_t>(255 - i * 9), r = static_cast<uint8_t>(i * 3 + 1);
    bgr.insert(bgr.end(), {b, g, r});
    rgb.insert(rgb.end(), {r, g, b});
  }
  cases.push_back({"rgb", 3, 3, 24, bgr, -1, -1, false, PHOTOMETRIC_RGB, rgb, 8});
  return cases;
}

// Significant bits and the signed flag are set after allocation, on the allocated bitmap, only
// when the case asks for them.
void Apply(Owned* b, const LosslessCase& c) {
  Make(b, c.width, c.height, c.bpp, c.pixels);
  if (c.lowBit >= 0) {
    b->bmp.lowBit = c.lowBit;
    b->bmp.highBit = c.highBit;
  }
  if (c.isSigned) b->bmp.flags |= ZK_FLAG_SIGNED;
}

// Every case is crossed with every lossless codec, 30 insertions in all. The read-back must match
// the stored bytes exactly.
TEST(InsertImage, LosslessCodecsKeepEveryStoredSample) {
  const struct {
    int32_t compression;
    const char* syntax;
  } codecs[] = {{COMPRESSION_NONE, "1.2.840.10008.1.2.1"},
                {COMPRESSION_RLE, "1.2.840.10008.1.2.5"},
                {COMPRESSION_JPEG_LOSSLESS, "1.2.840.10008.1.2.4.70"},
                {COMPRESSION_J2K_LOSSLESS, "1.2.840.10008.1.2.4.90"},
                {COMPRESSION_JPEGLS_LOSSLESS, "1.2.840.10008.1.2.4.80"}};
  for (const LosslessCase& c : LosslessCases()) {
    for (const auto& codec : codecs) {
      SCOPED_TRACE(std::string(c.name) + " " + codec.syntax);
      Owned b;
      Apply(&b, c);
      // Snapshots the whole allocated area, row padding included, to prove InsertImage never
      // writes into the caller's pixels.
      const std::vector<uint8_t> before(b.bmp.pixels, b.bmp.pixels + b.bmp.bytesPerLine * b.bmp.height);
      TestDS ds;
      // Without the colour transform, RGB stays RGB in JPEG 2000 too.
      FILEJ2KOPTIONS options;
      // The defaults are read first, so that clearing flags[0] is the only change made to the JPEG
      // 2000 options.
      ds.GetDefaultJ2KOptions(&options, sizeof options);
      options.flags[0] = 0;
      ASSERT_EQ(ds.SetJ2KOptions(&options), DICOM_SUCCESS);
      ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, codec.compression, c.photometric, 0, 0, 0, nullptr, nullptr),
                DICOM_SUCCESS);
      EXPECT_EQ(std::vector<uint8_t>(b.bmp.pixels, b.bmp.pixels + before.size()), before) << "caller's bitmap changed";
      Reload(ds);
      // These check the transfer syntax UID in the meta header, Bits Stored and High Bit (one
      // less), Pixel Representation, and Number of Frames. They also check the photometric text,
      // and that Lossy Image Compression is absent for every lossless codec.
      EXPECT_EQ(Text(ds, 0x00020010), codec.syntax);
      EXPECT_EQ(Us(ds, 0x00280101), c.bitsStored);
      EXPECT_EQ(Us(ds, 0x00280102), c.bitsStored - 1);
      EXPECT_EQ(Us(ds, 0x00280103), c.isSigned ? 1u : 0u);
      EXPECT_EQ(Us(ds, 0x00280008), 1u);
      EXPECT_EQ(Text(ds, 0x00280004), c.photometric == PHOTOMETRIC_RGB ? "RGB" : "MONOCHROME2");
      EXPECT_EQ(Text(ds, 0x00282110), "<absent>");
      std::vector<uint8_t> got = Samples(ds, 0);
      if (c.bitsStored == 12) {
        // Bytes at odd offsets are the high halves of little endian words. Masking them to 0x0F
        // keeps only bits 8..11 of each 12-bit sample.
        for (size_t i = 1; i < got.size(); i += 2) got[i] &= 0x0F;  // bits above High Bit are free
      }
      EXPECT_EQ(got, c.stored);
    }
  }
}

// The bitmap packs pixels most-significant-bit first. Each 10-pixel row is given in four bytes:
// two data bytes followed by two zero bytes.
TEST(InsertImage, OneBitFramesRunOnAcrossRows) {
  // 10 x 3, first pixel of each bitmap byte in its high bit.
  const std::vector<uint8_t> rows = {0xA0, 0x40, 0xFF, 0xC0, 0x01, 0x80};
  Owned b;
  Make(&b, 10, 3, 1, {rows[0], rows[1], 0, 0, rows[2], rows[3], 0, 0, rows[4], rows[5], 0, 0});
  // MONOCHROME1 too: its 1-bit frames are shown as 8-bit gray, yet later
  // frames are stored as bits like the first.
  for (uint32_t photometric : {PHOTOMETRIC_MONOCHROME2, PHOTOMETRIC_MONOCHROME1}) {
    TestDS ds;
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_NONE, photometric, 0, 0, 0, nullptr, nullptr),
              DICOM_SUCCESS);
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_NONE, photometric, 0, 0, 0, nullptr, nullptr),
              DICOM_SUCCESS);
    Reload(ds);
    EXPECT_EQ(Us(ds, 0x00280100), 1u);
    EXPECT_EQ(Us(ds, 0x00280008), 2u);
    // Pixel k of the frame is bit k of the value, rows following one another.
    std::vector<int> bits;
    for (int y = 0; y < 3; ++y) {
      // Worked example: for y=0 and x=0, (0xA0 >> 7) & 1 gives 1; for x=8, (0x40 >> 7) & 1 gives
      // 0.
      for (int x = 0; x < 10; ++x) bits.push_back((rows[2 * y + x / 8] >> (7 - x % 8)) & 1);
    }
    for (uint32_t frame = 0; frame < 2; ++frame) {
      const std::vector<uint8_t> got = Samples(ds, frame);
      // 30 bits per frame run on across rows with no row padding, which needs ceil(30/8) = 4
      // bytes. Inside the frame, pixel k sits in bit k%8 of byte k/8, least significant bit first.
      ASSERT_EQ(got.size(), 4u);
      for (int k = 0; k < 30; ++k) EXPECT_EQ((got[k / 8] >> (k % 8)) & 1, bits[k]) << "frame " << frame << " pixel " << k;
    }
  }
  // RLE cannot take 1-bit frames, so the insertion fails with the compression code.
  TestDS rle;
  EXPECT_EQ(rle.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_ERROR_COMPRESSION);
}

// Walking the insertions gives [10], then [20,10], then [20,10,30] because index 5 is capped to
// the end, then [20,40,10,30].
TEST(InsertImage, FramesGoWhereTheirIndexSays) {
  for (int32_t compression : {COMPRESSION_NONE, COMPRESSION_RLE, COMPRESSION_JPEG_LOSSLESS}) {
    SCOPED_TRACE(compression);
    TestDS ds;
    // Frames 0..3 inserted in the order 0, 0, 5 (capped to the end), 1.
    const uint8_t values[] = {10, 20, 30, 40};
    const uint32_t indexes[] = {0, 0, 5, 1};
    for (int i = 0; i < 4; ++i) {
      Owned b;
      Make(&b, 3, 3, 8, std::vector<uint8_t>(9, values[i]));  // odd frames: the pad byte moves
      ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, indexes[i], compression, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr,
                               nullptr),
                DICOM_SUCCESS);
    }
    Reload(ds);
    EXPECT_EQ(Us(ds, 0x00280008), 4u);
    const uint8_t expected[] = {20, 40, 10, 30};
    for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(Samples(ds, f), std::vector<uint8_t>(9, expected[f])) << "frame " << f;
    if (compression == COMPRESSION_NONE) {
      // Four 9-byte frames make 36 bytes, an even length. So no pad byte is left over from the odd
      // lengths of 9 and 27 reached on the way.
      EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, true)->length, 36u);
    }
  }
}

TEST(InsertImage, LossyTargetsAreMarkedAndClose) {
  std::vector<int32_t> ramp;
  for (int y = 0; y < 32; ++y) {
    // The largest value before the modulo is 31*60 + 31*50 = 3410, so the ramp never wraps and
    // stays within 12 bits.
    for (int x = 0; x < 32; ++x) ramp.push_back((x * 60 + y * 50) % 4096);
  }
  const struct {
    int32_t compression;
    int32_t bpp;
    uint32_t bits;
    const char* syntax;
    const char* method;
  } cases[] = {{COMPRESSION_JPEG_LOSSY, 16, 12, "1.2.840.10008.1.2.4.51", "ISO_10918_1"},
               {COMPRESSION_JPEG_LOSSY, 8, 8, "1.2.840.10008.1.2.4.50", "ISO_10918_1"},
               {COMPRESSION_J2K, 16, 12, "1.2.840.10008.1.2.4.91", "ISO_15444_1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syntax);
    Owned b;
    std::vector<uint8_t> data;
    if (c.bpp == 8) {
      // The 8-bit case uses the same ramp shifted down by 4, giving 0..213. The PSNR peak is still
      // 255.
      for (int32_t v : ramp) data.push_back(static_cast<uint8_t>(v >> 4));
    } else {
      data = Words(ramp);
    }
    Make(&b, 32, 32, c.bpp, data);
    if (c.bpp == 16) {
      b.bmp.lowBit = 0;
      b.bmp.highBit = 11;
    }
    TestDS ds;
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, c.compression, PHOTOMETRIC_MONOCHROME2, c.bits, 4, 0, nullptr, nullptr),
              DICOM_SUCCESS);
    Reload(ds);
    EXPECT_EQ(Text(ds, 0x00020010), c.syntax);
    EXPECT_EQ(Us(ds, 0x00280101), c.bits);
    EXPECT_EQ(Text(ds, 0x00282110), "01");
    EXPECT_EQ(Text(ds, 0x00282114), c.method);
    const std::vector<uint8_t> got = Samples(ds, 0);
    ASSERT_EQ(got.size(), c.bpp == 8 ? 1024u : 2048u);
    double se = 0;
    for (size_t i = 0; i < ramp.size(); ++i) {
      const int32_t want = c.bpp == 8 ? ramp[i] >> 4 : ramp[i];
      // Rebuilds each 16-bit little endian sample from its two bytes.
      const int32_t have = c.bpp == 8 ? got[i] : got[2 * i] | got[2 * i + 1] << 8;
      se += double(want - have) * (want - have);
    }
    const double peak = c.bpp == 8 ? 255 : 4095;
    // PSNR is 10*log10(peak^2/MSE). The floor of 1e-9 keeps the logarithm finite when the decoded
    // frame is exact.
    const double psnr = 10 * std::log10(peak * peak / std::max(se / ramp.size(), 1e-9));
    EXPECT_GT(psnr, 40) << "PSNR " << psnr;
  }
}

// Checked in memory without a reload. Colour lossy JPEG is stored as YBR_FULL_422 under the
// baseline syntax.
TEST(InsertImage, ColourJpegIsStoredAsSubsampledYbr) {
  std::vector<uint8_t> bgr;
  for (int i = 0; i < 16 * 16; ++i) bgr.insert(bgr.end(), {static_cast<uint8_t>(i), 128, static_cast<uint8_t>(255 - i)});
  Owned b;
  Make(&b, 16, 16, 24, bgr);
  TestDS ds;
  ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_JPEG_LOSSY, PHOTOMETRIC_RGB, 0, 10, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(Text(ds, 0x00280004), "YBR_FULL_422");
  EXPECT_EQ(Text(ds, 0x00020010), "1.2.840.10008.1.2.4.50");
  // The extended process on request, for 8-bit data too.
  TestDS extended;
  // IMAGE_INSERT_JPEG_EXTENDED selects the extended syntax even though 8-bit samples would fit
  // baseline.
  ASSERT_EQ(extended.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_JPEG_LOSSY, PHOTOMETRIC_RGB, 0, 10,
                                 IMAGE_INSERT_JPEG_EXTENDED, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(Text(extended, 0x00020010), "1.2.840.10008.1.2.4.51");
}

// In a big endian explicit data set or an implicit little endian data set, a JPEG lossless request
// is not applied. The syntax stays the native one, and the Pixel Data length is a defined length
// rather than 0xFFFFFFFF.
TEST(InsertImage, NonExplicitLittleEndianDataSetsStayNative) {
  Owned b;
  Make(&b, 4, 4, 8, std::vector<uint8_t>(16, 7));
  for (uint16_t encoding : {uint16_t{DS_BIG_ENDIAN | DS_EXPLICIT_VR}, uint16_t{DS_LITTLE_ENDIAN | DS_IMPLICIT_VR}}) {
    TestDS ds;
    ASSERT_EQ(ds.InitDS(0, encoding), DICOM_SUCCESS);
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_JPEG_LOSSLESS, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr,
                             nullptr),
              DICOM_SUCCESS);
    EXPECT_EQ(Text(ds, 0x00020010), encoding & DS_BIG_ENDIAN ? "1.2.840.10008.1.2.2" : "1.2.840.10008.1.2");
    DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
    ASSERT_NE(pixels, nullptr);
    EXPECT_NE(pixels->length, 0xFFFFFFFFu);
  }
}

TEST(InsertImage, CompressionAskedOfNativeFramesCodesThemAllAgain) {
  TestDS ds;
  for (uint8_t v : {1, 2}) {
    Owned b;
    Make(&b, 4, 2, 8, std::vector<uint8_t>(8, v));
    // Index 9 lies past the end each time, so each frame is appended.
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 9, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
              DICOM_SUCCESS);
  }
  Owned b;
  Make(&b, 4, 2, 8, std::vector<uint8_t>(8, 3));
  // An RLE request on a native image codes all three frames, the two older ones included. The
  // syntax becomes RLE and every frame still reads back its own value.
  ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 9, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  Reload(ds);
  EXPECT_EQ(Text(ds, 0x00020010), "1.2.840.10008.1.2.5");
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(Samples(ds, f), std::vector<uint8_t>(8, static_cast<uint8_t>(f + 1)));
}

TEST(InsertImage, SetImageReplacesEveryFrame) {
  TestDS ds;
  Image(ds, 2, 2, 1, 8, "MONOCHROME2", 3);
  Owned b;
  Make(&b, 3, 1, 8, {9, 8, 7});
  // SetImage drops the fixture's frames. What remains is one frame, three columns wide, holding
  // the new samples.
  ASSERT_EQ(ds.SetImage(nullptr, &b.bmp, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  Reload(ds);
  EXPECT_EQ(Us(ds, 0x00280008), 1u);
  EXPECT_EQ(Us(ds, 0x00280011), 3u);
  EXPECT_EQ(Samples(ds, 0), (std::vector<uint8_t>{9, 8, 7}));
}

TEST(InsertImage, ListsInsertInOrder) {
  ZARN_BITMAPLIST list = nullptr;
  ASSERT_EQ(Z_KernelListCreate(&list), ZK_SUCCESS);
  for (uint8_t v : {5, 6, 7}) {
    struct_ZARN_Bitmap bmp;
    ASSERT_EQ(Z_KernelAllocBitmap(&bmp, sizeof bmp, 1, 2, 2, 8, ZK_ORDER_PALETTE, nullptr, ZK_VIEW_TOP_LEFT,
                                  std::vector<uint8_t>(4, v).data(), 4),
              ZK_SUCCESS);
    ASSERT_EQ(Z_KernelListInsertItem(list, -1, &bmp), ZK_SUCCESS);
  }
  TestDS ds;
  // A null list is refused with the null-argument code before anything is inserted.
  EXPECT_EQ(ds.InsertImageList(nullptr, nullptr, 0, 0, PHOTOMETRIC_MONOCHROME2, 0, 0, 0), DICOM_ERROR_NULL_ARGUMENT);
  ASSERT_EQ(ds.SetImageList(nullptr, list, COMPRESSION_J2K_LOSSLESS, PHOTOMETRIC_MONOCHROME2, 0, 0, 0), DICOM_SUCCESS);
  // The list is destroyed before the data set is saved and read back. The three frames, in
  // insertion order, still come from the data set.
  Z_KernelListDestroy(list);
  Reload(ds);
  EXPECT_EQ(Us(ds, 0x00280008), 3u);
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(Samples(ds, f), std::vector<uint8_t>(4, static_cast<uint8_t>(5 + f)));
}

// Records the first sample of each row handed to the callback. It returns 1 to go on and 77 at row
// index 1, and InsertImage passes that 77 back to its caller.
int32_t ZAPI StopAtRow(struct_ZARN_Bitmap*, uint8_t* row, int32_t index, int32_t reserved, void* user) {
  auto* seen = static_cast<std::vector<int>*>(user);
  seen->push_back(row[0]);
  EXPECT_EQ(reserved, 0);
  return index == 1 ? 77 : 1;
}

TEST(InsertImage, SaveCallbackSeesStoredRowsAndCanStop) {
  Owned b;
  Make(&b, 2, 3, 8, {1, 1, 2, 2, 3, 3});
  TestDS ds;
  std::vector<int> seen;
  EXPECT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, StopAtRow, &seen),
            77);
  // Only rows 0 and 1 were reported, so no row was handed over after the callback returned 77.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(InsertImage, BadInputGetsItsCode) {
  Owned gray, one;
  Make(&gray, 2, 2, 8, {1, 2, 3, 4});
  Make(&one, 8, 1, 1, {0xF0});
  TestDS ds;
  EXPECT_EQ(ds.InsertImage(nullptr, nullptr, 0, 0, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_ERROR_NULL_ARGUMENT);
  struct_ZARN_Bitmap wrong = gray.bmp;
  // A wrong structSize is refused with the kernel's own code. It is cast to the 16-bit width of
  // InsertImage's result.
  wrong.structSize = 12;
  EXPECT_EQ(ds.InsertImage(nullptr, &wrong, 0, 0, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE));
  // The refused cases here are YBR_FULL asked for a native gray bitmap, palette colour under lossy
  // JPEG, a 1-bit bitmap under lossy JPEG 2000, and HTJ2K.
  EXPECT_EQ(ds.InsertImage(nullptr, &gray.bmp, 0, 0, PHOTOMETRIC_YBR_FULL, 0, 0, 0, nullptr, nullptr),
            DICOM_ERROR_PHOTOMETRIC);
  EXPECT_EQ(ds.InsertImage(nullptr, &gray.bmp, 0, COMPRESSION_JPEG_LOSSY, PHOTOMETRIC_PALETTE_COLOR, 0, 0, 0, nullptr,
                           nullptr),
            DICOM_ERROR_PHOTOMETRIC);
  EXPECT_EQ(ds.InsertImage(nullptr, &one.bmp, 0, COMPRESSION_J2K, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_ERROR_COMPRESSION);
  EXPECT_EQ(ds.InsertImage(nullptr, &gray.bmp, 0, COMPRESSION_HTJ2K, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_ERROR_COMPRESSION);
  // A Rows element is not a Pixel Data element, so passing it as the target element gives the
  // parameter code.
  DICOMELEMENT* rows = ds.InsertElement(nullptr, false, 0x00280010, VR_US, false, 0);
  EXPECT_EQ(ds.InsertImage(rows, &gray.bmp, 0, 0, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_ERROR_PARAMETER);
  // None of the refused calls above left a Pixel Data element behind.
  EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, true), nullptr);
  // Missing codecs have their own codes.
  TestDS noJpeg;
  // With the JPEG save entry nulled, JPEG lossless fails with DICOM_ERROR_FILE. With the JPEG 2000
  // encoder nulled, the failure is DICOM_ERROR_J2K_FILTER.
  noJpeg.Entries().fltSaveBuffer = nullptr;
  EXPECT_EQ(noJpeg.InsertImage(nullptr, &gray.bmp, 0, COMPRESSION_JPEG_LOSSLESS, PHOTOMETRIC_MONOCHROME2, 0, 0, 0,
                               nullptr, nullptr),
            DICOM_ERROR_FILE);
  TestDS noJ2k;
  noJ2k.Entries().j2kEncode = nullptr;
  EXPECT_EQ(noJ2k.InsertImage(nullptr, &gray.bmp, 0, COMPRESSION_J2K, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr,
                              nullptr),
            DICOM_ERROR_J2K_FILTER);
}

TEST(InsertImage, VoiFlagWritesTheWindowTheBitmapShows) {
  std::vector<int32_t> values;
  // Sixteen values 0..3000 in steps of 200, with the significant bits set to 0..11 and the value
  // range set to match.
  for (int i = 0; i < 16; ++i) values.push_back(i * 200);
  Owned b;
  Make(&b, 4, 4, 16, Words(values));
  b.bmp.lowBit = 0;
  b.bmp.highBit = 11;
  b.bmp.minValue = 0;
  b.bmp.maxValue = 3000;
  // The bitmap now shows an inverted linear window. IMAGE_INSERT_VOI must write that window into
  // the data set: center and width within 2 of 1000 and 400, MONOCHROME1 for the inversion, and an
  // UNSPECIFIED rescale type.
  ASSERT_EQ(Z_ApplyLinearVOILUT(&b.bmp, 1000, 400, ZK_VOI_INVERT), ZK_SUCCESS);
  TestDS ds;
  ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, IMAGE_INSERT_VOI,
                           nullptr, nullptr),
            DICOM_SUCCESS);
  DICOMWINDOWATTRIBS window;
  ASSERT_EQ(ds.GetWindow(0, &window, sizeof window, 0), DICOM_SUCCESS);
  EXPECT_NEAR(window.center, 1000, 2);
  EXPECT_NEAR(window.width, 400, 2);
  EXPECT_EQ(Text(ds, 0x00280004), "MONOCHROME1");
  EXPECT_EQ(Text(ds, 0x00281054), "UNSPECIFIED");
  // Without the flag, no window and no value range.
  TestDS plain;
  ASSERT_EQ(plain.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  // Without the flag, neither Window Center nor Smallest Image Pixel Value is written.
  EXPECT_EQ(Text(plain, 0x00281050), "<absent>");
  EXPECT_EQ(Text(plain, 0x00280106), "<absent>");
  EXPECT_EQ(plain.SetVOIlUT(nullptr, nullptr), DICOM_ERROR_NULL_ARGUMENT);
}

}  // namespace

namespace {

TEST(InsertImage, AnIconInAnItemKeepsTheDataSetsSyntaxAndImage) {
  Owned main, icon;
  Make(&main, 4, 4, 8, std::vector<uint8_t>(16, 50));
  Make(&icon, 2, 2, 8, {1, 2, 3, 4});
  TestDS ds;
  ASSERT_EQ(ds.InsertImage(nullptr, &main.bmp, 0, COMPRESSION_JPEG_LOSSLESS, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr,
                           nullptr),
            DICOM_SUCCESS);
  // Builds an icon sequence whose one item has undefined length. The item holds a Rows element,
  // and a Pixel Data element is inserted relative to it, to be the icon's target.
  DICOMELEMENT* sequence = ds.InsertElement(nullptr, false, 0x00880200, VR_SQ, true, 0);
  DICOMELEMENT* item = ds.InsertElement(sequence, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
  DICOMELEMENT* rows = ds.InsertElement(item, true, 0x00280010, VR_US, false, 0);
  DICOMELEMENT* pixels = ds.InsertElement(rows, false, kPixelData, VR_OB, false, 0);
  ASSERT_NE(pixels, nullptr);
  // The icon is native whatever the syntax and whatever is asked; the
  // main image and its syntax stay.
  ASSERT_EQ(ds.InsertImage(pixels, &icon.bmp, 0, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  Reload(ds);
  EXPECT_EQ(Text(ds, 0x00020010), "1.2.840.10008.1.2.4.70");
  EXPECT_EQ(Us(ds, 0x00280011), 4u);
  EXPECT_EQ(Samples(ds, 0), std::vector<uint8_t>(16, 50));
  DICOMELEMENT* nested = nullptr;
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e != nullptr; e = ds.GetNextElement(e, false, true)) {
    // The nested Pixel Data is told apart from the top-level one by having a parent element.
    if (e->tag == kPixelData && ds.GetParentElement(e) != nullptr) nested = e;
  }
  ASSERT_NE(nested, nullptr);
  std::vector<uint8_t> got(4);
  uint32_t size = 4;
  ASSERT_EQ(ds.GetFrameSamples(nested, 0, got.data(), &size, nullptr), DICOM_SUCCESS);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4}));
  // Inserting without an element appends to the data set's own image.
  ASSERT_EQ(ds.InsertImage(nullptr, &main.bmp, 99, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(ds.GetCountImage(ds.FindFirstElement(nullptr, kPixelData, true)), 2u);
}

TEST(InsertImage, KeepIntactDataSetsKeepTheirDescription) {
  // A 12-bit image whose frames all use 10 bits: a new 10-bit frame must not
  // narrow Bits Stored, nor add a Number of Frames the file did not have.
  TestDS ds;
  Image(ds, 2, 2, 1, 16, "MONOCHROME1");
  // Bits Stored 12 and High Bit 11 are written over the fixture's values, and only then is the
  // keep-intact flag set.
  PutUs(ds, 0x00280101, {12});
  PutUs(ds, 0x00280102, {11});
  ds.SetKeepPixelDataIntactFlag(true);
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  Owned b;
  Make(&b, 2, 2, 16, Words({1, 2, 1023, 4}));
  b.bmp.lowBit = 0;
  b.bmp.highBit = 9;
  // The frame's 10 significant bits and its MONOCHROME2 request both give way to the existing
  // description. The frame count of 2 comes without any Number of Frames being written.
  ASSERT_EQ(ds.InsertImage(pixels, &b.bmp, 1, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(Us(ds, 0x00280101), 12u);
  EXPECT_EQ(Us(ds, 0x00280102), 11u);
  EXPECT_EQ(Text(ds, 0x00280004), "MONOCHROME1");
  EXPECT_EQ(Text(ds, 0x00280008), "<absent>");
  EXPECT_EQ(ds.GetCountImage(ds.FindFirstElement(nullptr, kPixelData, true)), 2u);
  EXPECT_EQ(Samples(ds, 1), Words({1, 2, 1023, 4}));
  // A compression asked for codes the frames again under a new element;
  // the description is restored on that one.
  ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 2, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(Us(ds, 0x00280101), 12u);
  EXPECT_EQ(ds.GetCountImage(ds.FindFirstElement(nullptr, kPixelData, true)), 3u);
  EXPECT_EQ(Samples(ds, 2), Words({1, 2, 1023, 4}));
}

}  // namespace

namespace {

TEST(InsertImage, LaterFramesFollowTheFirst) {
  TestDS ds;
  Owned first;
  Make(&first, 4, 2, 8, {0, 10, 20, 30, 40, 50, 60, 70});
  ASSERT_EQ(ds.InsertImage(nullptr, &first.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  // Colour of another size: resized to 4 x 2 and made gray; the photometric
  // asked for is the data set's, whatever the call says.
  std::vector<uint8_t> bgr;
  // A uniform gray of 100 stays 100 through resizing and gray conversion, so every stored sample
  // of frame 1 must be 100.
  for (int i = 0; i < 8 * 4; ++i) bgr.insert(bgr.end(), {100, 100, 100});
  Owned colour;
  Make(&colour, 8, 4, 24, bgr);
  ASSERT_EQ(ds.InsertImage(nullptr, &colour.bmp, 1, COMPRESSION_NONE, PHOTOMETRIC_RGB, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  Reload(ds);
  EXPECT_EQ(Us(ds, 0x00280008), 2u);
  EXPECT_EQ(Text(ds, 0x00280004), "MONOCHROME2");
  EXPECT_EQ(Samples(ds, 1), std::vector<uint8_t>(8, 100));
}

TEST(InsertImage, PaletteFramesKeepTheirColours) {
  // A 24-bit image of three colours becomes PALETTE COLOR with a palette
  // that holds them exactly; a later frame's colours map onto that palette.
  const uint8_t colours[3][3] = {{255, 0, 0}, {0, 128, 255}, {10, 20, 30}};  // B, G, R
  std::vector<uint8_t> bgr;
  // Pixels cycle through the three colours, so pixel i has colour i%3.
  for (int i = 0; i < 12; ++i) bgr.insert(bgr.end(), colours[i % 3], colours[i % 3] + 3);
  Owned b;
  Make(&b, 4, 3, 24, bgr);
  TestDS ds;
  ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_RLE, PHOTOMETRIC_PALETTE_COLOR, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 1, COMPRESSION_RLE, PHOTOMETRIC_PALETTE_COLOR, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  Reload(ds);
  EXPECT_EQ(Text(ds, 0x00280004), "PALETTE COLOR");
  for (uint32_t frame = 0; frame < 2; ++frame) {
    Owned loaded;
    // GetImage is asked for 24 bits, and the test requires an 8-bit palette bitmap back. Each
    // pixel's index is looked up in the 256-entry colour table.
    ASSERT_EQ(ds.GetImage(nullptr, &loaded.bmp, sizeof loaded.bmp, frame, 24, 0, 0, nullptr, nullptr), DICOM_SUCCESS);
    ASSERT_EQ(loaded.bmp.bitsPerPixel, 8);
    ZARN_RGBQUAD table[256];
    ASSERT_EQ(Z_KernelGetColors(&loaded.bmp, 0, 256, table), 256);
    for (int i = 0; i < 12; ++i) {
      // The row is i/4 and the column is i%4. Rows are stepped by bytesPerLine, which takes in any
      // row padding.
      const ZARN_RGBQUAD q = table[loaded.bmp.pixels[(i / 4) * loaded.bmp.bytesPerLine + i % 4]];
      EXPECT_EQ((std::vector<int>{q.blue, q.green, q.red}),
                (std::vector<int>{colours[i % 3][0], colours[i % 3][1], colours[i % 3][2]}))
          << "frame " << frame << " pixel " << i;
    }
  }
}

}  // namespace

namespace {

TEST(InsertImage, MultiFrameSecondaryCaptureGetsWhatItsClassNeeds) {
  TestDS ds;
  ASSERT_EQ(ds.InitDS(96, 0), DICOM_SUCCESS);  // multi-frame grayscale byte secondary capture
  for (uint32_t f = 0; f < 2; ++f) {
    Owned b;
    Make(&b, 2, 2, 8, {1, 2, 3, 4});
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, f, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
              DICOM_SUCCESS);
  }
  int32_t pointer = 0;
  // FindGetValue returns how many values it read. Frame Increment Pointer must name the Page
  // Number Vector, and that vector must hold one entry per frame, the second being 2.
  ASSERT_EQ(ds.FindGetValue(nullptr, 0x00280009, &pointer, 0, 1, VALUE_TYPE_LONG), 1u);
  EXPECT_EQ(static_cast<uint32_t>(pointer), 0x00182001u);
  int32_t pages[2] = {};
  ASSERT_EQ(ds.FindGetValue(nullptr, 0x00182001, pages, 0, 2, VALUE_TYPE_LONG), 2u);
  EXPECT_EQ(pages[1], 2);
  // The class also needs Rescale Type "US" and Presentation LUT Shape "IDENTITY", and both are
  // written during insertion.
  EXPECT_EQ(Text(ds, 0x00281054), "US");
  EXPECT_EQ(Text(ds, 0x20500020), "IDENTITY");
}

}  // namespace

namespace {

TEST(InsertImage, TinyOneBitFramesAreCountedByTheirNumber) {
  // 2 x 2 pixels of 1 bit: the padded value of one to four frames is two
  // bytes, so the frames are not counted from the length alone.
  Owned b;
  // Each 2-pixel row is given in four bytes. The set pixels are frame pixels 0 and 3, so bits 0
  // and 3 give a stored byte of 0x09.
  Make(&b, 2, 2, 1, {0x80, 0, 0, 0, 0x40, 0, 0, 0});  // pixels (0,0) and (1,1) set
  TestDS ds;
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, f, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
              DICOM_SUCCESS);
    // A frame is 4 bits, so one to four frames pad to the same two bytes. The count must come from
    // Number of Frames, both before and after the reload.
    EXPECT_EQ(ds.GetCountImage(nullptr), f + 1);
  }
  Reload(ds);
  EXPECT_EQ(ds.GetCountImage(nullptr), 3u);
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(Samples(ds, f), std::vector<uint8_t>{0x09}) << "frame " << f;
}

}  // namespace

namespace {

// Inputs the insertion fuzz target found.
TEST(InsertImage, CodesThatNameNoCodecNeverRecodeTheFramesThere) {
  // Each code names no codec. The second insertion fails with the compression code, and the syntax
  // and the single existing native frame are left as they were.
  for (int32_t code : {8, 9, 10, 11, 100, -1}) {
    SCOPED_TRACE(code);
    Owned b;
    Make(&b, 4, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    TestDS ds;
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
              DICOM_SUCCESS);
    EXPECT_EQ(ds.InsertImage(nullptr, &b.bmp, 1, code, PHOTOMETRIC_MONOCHROME2, 0, 10, 0, nullptr, nullptr),
              DICOM_ERROR_COMPRESSION);
    EXPECT_EQ(Text(ds, 0x00020010), "1.2.840.10008.1.2.1");
    EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
  }
}

TEST(InsertImage, RefusedBitmapsLeaveNoFrame) {
  // Significant bits from a low bit above the high bit.
  Owned inverted;
  Make(&inverted, 4, 1, 16, std::vector<uint8_t>(8, 0x11));
  // A low bit of 8 above a high bit of 0 is refused with the parameter code.
  inverted.bmp.lowBit = 8;
  inverted.bmp.highBit = 0;
  TestDS ds;
  EXPECT_EQ(ds.InsertImage(nullptr, &inverted.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr,
                           nullptr),
            DICOM_ERROR_PARAMETER);
  // JPEG's DCT decoders stop at 65500 columns.
  Owned wide;
  // 65501 columns is one more than the stated limit, so lossy JPEG refuses it. After both refusals
  // the data set counts no frames.
  Make(&wide, 65501, 1, 8, std::vector<uint8_t>(65501, 9));
  EXPECT_EQ(ds.InsertImage(nullptr, &wide.bmp, 0, COMPRESSION_JPEG_LOSSY, PHOTOMETRIC_MONOCHROME2, 0, 2, 0, nullptr,
                           nullptr),
            DICOM_ERROR_COMPRESSION);
  EXPECT_EQ(ds.GetCountImage(nullptr), 0u);
}

TEST(InsertImage, KeepIntactDataSetWithoutPixelDataTakesAFirstFrame) {
  Owned b;
  Make(&b, 2, 2, 8, {1, 2, 3, 4});
  TestDS ds;
  ds.SetKeepPixelDataIntactFlag(true);
  // The keep-intact flag does not block a first frame when there is no Pixel Data to keep.
  EXPECT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
}

TEST(InsertImage, OneByteFramesAndBigEndianBytes) {
  // A one-byte frame is padded: the pad byte is no second frame.
  Owned one;
  Make(&one, 1, 1, 8, {7});
  TestDS ds;
  // One byte pads to two, and the count stays 1. A second frame appended at index 9 fills both
  // bytes, giving a count of 2 and Number of Frames 2.
  ASSERT_EQ(ds.InsertImage(nullptr, &one.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
  ASSERT_EQ(ds.InsertImage(nullptr, &one.bmp, 9, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(ds.GetCountImage(nullptr), 2u);
  EXPECT_EQ(Us(ds, 0x00280008), 2u);
  // Without Number of Frames (a keep-intact data set writes none) the pad
  // byte is no frame either.
  TestDS keep;
  keep.SetKeepPixelDataIntactFlag(true);
  // In keep-intact mode no Number of Frames is written, so the count must treat the pad byte as
  // padding by some other means.
  ASSERT_EQ(keep.InsertImage(nullptr, &one.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME1, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(Text(keep, 0x00280008), "<absent>");
  EXPECT_EQ(keep.GetCountImage(nullptr), 1u);
  // 8-bit samples of a big endian data set are bytes, never swapped words.
  Owned b;
  Make(&b, 4, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8});
  TestDS big;
  ASSERT_EQ(big.InitDS(0, DS_BIG_ENDIAN | DS_EXPLICIT_VR), DICOM_SUCCESS);
  // The samples are checked before and after the reload to show that the byte order is never
  // swapped in either place.
  ASSERT_EQ(big.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
  EXPECT_EQ(Samples(big, 0), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  Reload(big);
  EXPECT_EQ(Samples(big, 0), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace

namespace {

TEST(InsertImage, BitmapsOnTheDataSetsPaletteKeepTheirIndexes) {
  // Entries 0 and 1 show the same colour: mapping by colour would turn 1 into 0.
  Owned b;
  // The bitmap's pixels are palette indexes, not colours. Entry 2 gets a colour, and entries 0 and
  // 1 are both left zeroed.
  Make(&b, 4, 1, 8, {0, 1, 2, 1});
  ZARN_RGBQUAD palette[256] = {};
  palette[2] = ZARN_RGBQUAD{10, 20, 30, 0};
  ASSERT_EQ(Z_KernelSetColorTable(&b.bmp, palette, 256), ZK_SUCCESS);
  TestDS ds;
  for (uint32_t f = 0; f < 2; ++f) {
    ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, f, COMPRESSION_NONE, PHOTOMETRIC_PALETTE_COLOR, 0, 0, 0, nullptr, nullptr),
              DICOM_SUCCESS);
  }
  // The second frame must keep index 1 rather than fold it into 0, since both show the same
  // colour.
  EXPECT_EQ(Samples(ds, 1), (std::vector<uint8_t>{0, 1, 2, 1}));
}

}  // namespace
