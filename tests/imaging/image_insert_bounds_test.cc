// Bitmap insertion at the edges: the smallest and largest sizes a frame can
// have in every depth and codec, one column too many, bitmaps without
// pixels, wrong record sizes, null lists and JPEG 2000 options refused.
#include <gtest/gtest.h>
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/imaging/image_fixtures.h"

namespace {

using zdtest::kPixelData;

// Zeroes the record first, so the destructor's Z_KernelFreeBitmap sees either that zeroed record
// or one that Z_KernelAllocBitmap filled, even when Make stops at a failed assertion.
struct Owned {
  struct_ZARN_Bitmap bmp;
  Owned() { std::memset(&bmp, 0, sizeof bmp); }
  ~Owned() { Z_KernelFreeBitmap(&bmp); }
};

// Lossless frames get samples that change from one pixel to the next;
// lossy ones a gentle ramp, so that what they lose stays small.
uint8_t Noise(uint64_t i) {
  // Multiplies the index and keeps the bits from 13 upward, truncated to a byte, so the sample
  // jumps from one index to the next instead of following a pattern.
  return static_cast<uint8_t>((i * 2654435761u) >> 13);
}
uint8_t Ramp(uint32_t x, uint32_t y) {
  // t climbs along each anti-diagonal and folds at 160. t = 0 gives 40, t = 159 and t = 160 both
  // give 199, and t = 319 gives 40 again. So values stay within 40..199, and horizontal neighbours
  // differ by at most 1.
  const uint32_t t = (x + y) % 320;
  return static_cast<uint8_t>(40 + (t < 160 ? t : 319 - t));
}

// A top-left bitmap of `bpp` (16: twelve bits for lossy frames, else all sixteen).
void Make(Owned* b, int32_t bpp, int32_t width, int32_t height, bool lossy) {
  // Channel order follows depth: BGR for 24 bits, gray for 16, and palette for 1 or 8 bits.
  const int32_t order = bpp == 24 ? ZK_ORDER_BGR : bpp == 16 ? ZK_ORDER_GRAY : ZK_ORDER_PALETTE;
  ASSERT_EQ(Z_KernelAllocBitmap(&b->bmp, sizeof b->bmp, ZK_MEMORY_FAMILY_1, width, height, bpp,
                                order, nullptr, ZK_VIEW_TOP_LEFT, nullptr, 0),
            ZK_SUCCESS);
  // Lossy 16-bit frames use twelve bits (highBit 11), matching the 12 passed to InsertImage and
  // the 4095 peak in the PSNR check. Their cells are v * 16, at most 199 * 16 = 3184.
  if (bpp == 16) {
    b->bmp.lowBit = 0;
    b->bmp.highBit = lossy ? 11 : 15;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = b->bmp.pixels + static_cast<size_t>(y) * b->bmp.bytesPerLine;
    for (int32_t x = 0; x < width; ++x) {
      const uint64_t i = uint64_t(y) * width + x;
      const uint8_t v = lossy ? Ramp(x, y) : Noise(i);
      // 1-bit pixels go most significant bit first in each row byte, and the bit is the parity of
      // Noise, independent of v.
      if (bpp == 1) {
        if (Noise(i) & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else if (bpp == 8) {
        row[x] = v;
      } else if (bpp == 16) {
        const uint16_t cell =
            lossy ? static_cast<uint16_t>(v * 16) : static_cast<uint16_t>(v | Noise(i + 7) << 8);
        std::memcpy(row + 2 * x, &cell, 2);
      } else {
        row[3 * x] = v;  // blue, green, red
        row[3 * x + 1] = lossy ? static_cast<uint8_t>(255 - v) : Noise(i + 1);
        row[3 * x + 2] = lossy ? static_cast<uint8_t>(v / 2 + 60) : Noise(i + 2);
      }
    }
  }
}

// The stored samples of a lossless frame of the bitmap: 1-bit packed with
// pixel k in bit k, 16-bit cells in host order, colour red first.
std::vector<uint8_t> StoredSamples(const struct_ZARN_Bitmap& b) {
  // Rebuilds the bitmap as the data set should store it. Row padding in bytesPerLine is dropped.
  // 1-bit pixels are repacked across the whole frame with pixel k in byte k / 8, bit k % 8, so
  // pixel 9 lands in byte 1, bit 1. 24-bit BGR becomes RGB.
  std::vector<uint8_t> out;
  const uint64_t pixels = uint64_t(b.width) * b.height;
  // Only 1-bit output is sized up front, because its bits are ORed into place; the other depths
  // append.
  if (b.bitsPerPixel == 1) out.assign((pixels + 7) / 8, 0);
  for (int32_t y = 0; y < b.height; ++y) {
    const uint8_t* row = b.pixels + static_cast<size_t>(y) * b.bytesPerLine;
    for (int32_t x = 0; x < b.width; ++x) {
      const uint64_t k = uint64_t(y) * b.width + x;
      switch (b.bitsPerPixel) {
        case 1:
          if ((row[x / 8] >> (7 - x % 8)) & 1) out[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
          break;
        case 8:
          out.push_back(row[x]);
          break;
        case 16:
          out.insert(out.end(), {row[2 * x], row[2 * x + 1]});
          break;
        default:
          out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
          break;
      }
    }
  }
  return out;
}

// Saves into memory and loads the bytes again.
void Reload(ZDicomDS& ds) {
  // Round-trips through a memory file, so the checks read what was written and parsed again, not
  // the elements InsertImage left in memory. The bytes are copied out before Z_GlobalFree releases
  // the buffer behind the handle, and ResetDS empties the data set before the load.
  ZDicomFile out;
  ASSERT_TRUE(out.Open(nullptr, FILE_MEMORY));
  ASSERT_EQ(ds.SaveDS(&out, 0), DICOM_SUCCESS);
  std::vector<uint8_t> bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  Z_GlobalFree(out.GetHandle());
  ds.ResetDS();
  ASSERT_EQ(ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), DS_LOAD_CLOSE),
            DICOM_SUCCESS);
}

uint32_t Us(ZDicomDS& ds, uint32_t tag) {
  // v starts at -1, so if FindGetValue leaves it untouched the result is 0xFFFFFFFF, which equals
  // no height or width tested.
  int32_t v = -1;
  ds.FindGetValue(nullptr, tag, &v, 0, 1, VALUE_TYPE_LONG);
  return static_cast<uint32_t>(v);
}

std::string Syntax(ZDicomDS& ds) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x00020010, true);
  if (e == nullptr) return "<absent>";
  // The raw value is read at its full length, then trailing NUL and space padding are stripped
  // before comparing with SyntaxOf; "<absent>" matches none of SyntaxOf's returns.
  std::string s(e->length, '\0');
  ds.GetBinaryValue(e, s.data(), 0, e->length);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// The codecs that take a depth (1-bit frames are native only).
void Codecs(int32_t bpp, bool lossy, std::vector<int32_t>* out) {
  // 1-bit frames get only COMPRESSION_NONE, and no codec at all when lossy is asked. 8, 16 and 24
  // bits get two lossy codecs or four lossless ones.
  if (bpp == 1) {
    if (!lossy) out->push_back(COMPRESSION_NONE);
  } else if (lossy) {
    out->insert(out->end(), {COMPRESSION_JPEG_LOSSY, COMPRESSION_J2K});
  } else {
    out->insert(out->end(), {COMPRESSION_NONE, COMPRESSION_RLE, COMPRESSION_JPEG_LOSSLESS,
                             COMPRESSION_J2K_LOSSLESS});
  }
}

const char* SyntaxOf(int32_t compression, int32_t bpp) {
  switch (compression) {
    case COMPRESSION_NONE:
      return "1.2.840.10008.1.2.1";
    case COMPRESSION_RLE:
      return "1.2.840.10008.1.2.5";
    case COMPRESSION_JPEG_LOSSLESS:
      return "1.2.840.10008.1.2.4.70";
    case COMPRESSION_JPEG_LOSSY:
      // A 16-bit lossy JPEG frame expects a different syntax from 8- and 24-bit ones; default
      // covers COMPRESSION_J2K.
      return bpp == 16 ? "1.2.840.10008.1.2.4.51" : "1.2.840.10008.1.2.4.50";
    case COMPRESSION_J2K_LOSSLESS:
      return "1.2.840.10008.1.2.4.90";
    default:
      return "1.2.840.10008.1.2.4.91";
  }
}

struct Size {
  const char* name;
  int32_t width, height;
};
// 1x1 is the smallest frame, and 65535 is the largest value a US Columns can hold. 7x5 has neither
// side a multiple of 8, so a 1-bit frame of 35 pixels ends three bits into its fifth byte.
constexpr Size kSizes[] = {{"1x1", 1, 1}, {"1x257", 1, 257}, {"65535x1", 65535, 1}, {"7x5", 7, 5}};
constexpr int32_t kDepths[] = {1, 8, 16, 24};

// Only 24-bit frames are inserted as RGB; every other depth as MONOCHROME2.
uint32_t PhotometricOf(int32_t bpp) {
  return bpp == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MONOCHROME2;
}

// For each depth, lossless codec and edge size, a frame is inserted, saved, loaded back and read
// as stored samples. Those samples must match StoredSamples byte for byte, and the transfer
// syntax, Rows and Columns must match as well.
TEST(InsertImageBounds, EdgeSizesKeepEveryStoredSample) {
  for (int32_t bpp : kDepths) {
    std::vector<int32_t> codecs;
    Codecs(bpp, false, &codecs);
    for (int32_t compression : codecs) {
      for (const Size& size : kSizes) {
        SCOPED_TRACE(std::string(size.name) + " bpp " + std::to_string(bpp) + " code " +
                     std::to_string(compression));
        Owned b;
        Make(&b, bpp, size.width, size.height, false);
        ZDicomDS ds(nullptr);
        ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, compression, PhotometricOf(bpp), 0, 0, 0,
                                 nullptr, nullptr),
                  DICOM_SUCCESS);
        Reload(ds);
        EXPECT_EQ(Syntax(ds), SyntaxOf(compression, bpp));
        EXPECT_EQ(Us(ds, 0x00280010), static_cast<uint32_t>(size.height));
        EXPECT_EQ(Us(ds, 0x00280011), static_cast<uint32_t>(size.width));
        DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
        uint32_t bytes = 0;
        // The first call, with a null buffer, only returns the byte count; the second fills a
        // buffer of that size.
        ASSERT_EQ(ds.GetFrameSamples(pixels, 0, nullptr, &bytes, nullptr), DICOM_SUCCESS);
        std::vector<uint8_t> got(bytes);
        ASSERT_EQ(ds.GetFrameSamples(pixels, 0, got.data(), &bytes, nullptr), DICOM_SUCCESS);
        std::vector<uint8_t> want = StoredSamples(b.bmp);
        // Only the bits of real pixels are compared. 7x5 leaves 35 % 8 = 3 used bits, mask 0x07.
        // 65535x1 leaves 7, mask 0x7F. 1x1 and 1x257 leave 1, mask 0x01.
        if (bpp == 1 && (size.width * size.height) % 8 != 0) {
          // The spare bits after the last pixel are free.
          const uint8_t used = static_cast<uint8_t>((1u << (size.width * size.height % 8)) - 1);
          if (!got.empty()) got.back() &= used;
        }
        EXPECT_TRUE(got == want) << "samples differ";
      }
    }
  }
}

// Lossy frames of the same sizes decode to the right size, close to the bitmap.
TEST(InsertImageBounds, EdgeSizesOfLossyFrames) {
  // The same sizes, with lossy codecs only. Each frame is decoded back to a bitmap of the same
  // size and depth and judged by PSNR rather than by byte equality.
  for (int32_t bpp : kDepths) {
    std::vector<int32_t> codecs;
    Codecs(bpp, true, &codecs);
    for (int32_t compression : codecs) {
      for (Size size : kSizes) {
        // The DCT decoders built on the IJG library (DCMTK's, GDCM's,
        // libjpeg-turbo) stop at 65500 columns.
        if (compression == COMPRESSION_JPEG_LOSSY && size.width == 65535)
          size = {"65500x1", 65500, 1};
        SCOPED_TRACE(std::string(size.name) + " bpp " + std::to_string(bpp) + " code " +
                     std::to_string(compression));
        Owned b;
        Make(&b, bpp, size.width, size.height, true);
        ZDicomDS ds(nullptr);
        // For 16-bit frames 12 is passed, matching the twelve bits Make fills.
        const uint16_t rc = ds.InsertImage(nullptr, &b.bmp, 0, compression, PhotometricOf(bpp),
                                           bpp == 16 ? 12 : 0, 2, 0, nullptr, nullptr);
        EXPECT_EQ(rc, DICOM_SUCCESS);
        // A failed insert is reported and skipped, so the remaining codecs and sizes still run.
        if (rc != DICOM_SUCCESS) continue;
        Reload(ds);
        EXPECT_EQ(Syntax(ds), SyntaxOf(compression, bpp));
        Owned loaded;
        ASSERT_EQ(
            ds.GetImage(nullptr, &loaded.bmp, sizeof loaded.bmp, 0, 0, 0, 0, nullptr, nullptr),
            DICOM_SUCCESS);
        ASSERT_EQ(loaded.bmp.width, size.width);
        ASSERT_EQ(loaded.bmp.height, size.height);
        ASSERT_EQ(loaded.bmp.bitsPerPixel, b.bmp.bitsPerPixel);
        // Bytes per pixel cell: 2 for 16 bits, read as one little-endian word per pixel; 1 for 8
        // bits and 3 for 24, compared byte by byte, so each colour channel counts as a sample.
        const int32_t cell = bpp == 16 ? 2 : bpp / 8;
        double squares = 0;
        uint64_t count = 0;
        for (int32_t y = 0; y < size.height; ++y) {
          const uint8_t* a = b.bmp.pixels + static_cast<size_t>(y) * b.bmp.bytesPerLine;
          const uint8_t* c = loaded.bmp.pixels + static_cast<size_t>(y) * loaded.bmp.bytesPerLine;
          for (int32_t i = 0; i < size.width * (cell == 2 ? 1 : cell); ++i, ++count) {
            const int32_t want = cell == 2 ? a[2 * i] | a[2 * i + 1] << 8 : a[i];
            const int32_t have = cell == 2 ? c[2 * i] | c[2 * i + 1] << 8 : c[i];
            squares += double(want - have) * (want - have);
          }
        }
        // A frame of a few hundred bytes spends much of its 2:1 budget on
        // headers (1 x 257 JPEG 2000 keeps 29 dB), so the bar is lower than
        // for real images; a frame decoded wrong or transposed is far below it.
        const double peak = bpp == 16 ? 4095 : 255;
        // Mean squared error over count samples; the max with 1e-9 keeps an exact match from
        // dividing by zero. For example, an 8-bit frame with mean squared error 20 scores 10 *
        // log10(65025 / 20) ≈ 35.1 dB, above the bar of 25.
        const double psnr = 10 * std::log10(peak * peak / std::max(squares / count, 1e-9));
        EXPECT_GT(psnr, 25) << "PSNR " << psnr;
      }
    }
  }
}

// Columns and Rows are US: one more is refused before anything is written.
TEST(InsertImageBounds, SixtyFiveThousandFiveHundredAndThirtySixIsRefused) {
  // Every lossless and lossy codec for each depth is tried on 65536 columns, then on 65536 rows.
  // Each must be refused with DICOM_ERROR_PARAMETER and leave no Pixel Data, Columns or transfer
  // syntax behind.
  for (int32_t bpp : kDepths) {
    std::vector<int32_t> codecs;
    Codecs(bpp, false, &codecs);
    Codecs(bpp, true, &codecs);
    for (int32_t compression : codecs) {
      for (const Size& size : {Size{"65536x1", 65536, 1}, Size{"1x65536", 1, 65536}}) {
        SCOPED_TRACE(std::string(size.name) + " bpp " + std::to_string(bpp) + " code " +
                     std::to_string(compression));
        Owned b;
        Make(&b, bpp, size.width, size.height, false);
        ZDicomDS ds(nullptr);
        EXPECT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, compression, PhotometricOf(bpp), 0, 0, 0,
                                 nullptr, nullptr),
                  DICOM_ERROR_PARAMETER);
        EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, true), nullptr);
        EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00280011, true), nullptr);
        EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00020010, true), nullptr);
      }
    }
  }
}

// A data set holding one 2 x 2 frame, for the refusals that must leave it.
void OneFrame(ZDicomDS& ds) {
  // A 2 x 2 8-bit RLE frame that the refusal tests below expect to find still there, counted as 1.
  Owned b;
  Make(&b, 8, 2, 2, false);
  ASSERT_EQ(ds.InsertImage(nullptr, &b.bmp, 0, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0,
                           nullptr, nullptr),
            DICOM_SUCCESS);
}

TEST(InsertImageBounds, BitmapsWithoutPixelsOrWithWrongSizesAreRefused) {
  // empty is initialised but never allocated, so it has no pixel memory and nothing to free. lost
  // copies real's record and drops its pointer, so only real, through Owned, frees the pixels.
  struct_ZARN_Bitmap empty;
  ASSERT_EQ(Z_KernelInitBitmap(&empty, sizeof empty, 4, 4, 8), ZK_SUCCESS);
  Owned real;
  Make(&real, 8, 4, 4, false);
  struct_ZARN_Bitmap lost = real.bmp;  // says allocated, has no pixels
  lost.pixels = nullptr;
  struct Case {
    const char* name;
    struct_ZARN_Bitmap bmp;
    uint16_t code;
  };
  std::vector<Case> cases = {{"no pixel memory", empty, DICOM_ERROR_CONVERSION},
                             {"allocated without pixels", lost, DICOM_ERROR_CONVERSION}};
  // Record sizes of 0, 4, four under and four over the true size are each expected back as the
  // kernel's ZK_ERROR_STRUCT_SIZE, narrowed to the uint16_t that InsertImage returns.
  for (uint32_t size : {0u, 4u, uint32_t{sizeof(struct_ZARN_Bitmap) - 4},
                        uint32_t{sizeof(struct_ZARN_Bitmap) + 4}}) {
    Case c{"record size", real.bmp, static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE)};
    c.bmp.structSize = size;
    cases.push_back(c);
  }
  // Every case is tried on an empty data set, where no Pixel Data may appear, and as frame 1 after
  // OneFrame, where the count must stay at 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS fresh(nullptr);
    EXPECT_EQ(fresh.InsertImage(nullptr, &c.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0,
                                0, nullptr, nullptr),
              c.code);
    EXPECT_EQ(fresh.FindFirstElement(nullptr, kPixelData, true), nullptr);
    // A later frame is refused alike, and the one there stays.
    ZDicomDS ds(nullptr);
    OneFrame(ds);
    EXPECT_EQ(ds.InsertImage(nullptr, &c.bmp, 1, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0,
                             nullptr, nullptr),
              c.code);
    EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
    if (c.code == static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE)) {
      // SetImage refuses the record before it empties the pixel data.
      EXPECT_EQ(ds.SetImage(nullptr, &c.bmp, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0,
                            nullptr, nullptr),
                c.code);
      EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
    }
  }
}

// A null list handle is refused by both list calls with DICOM_ERROR_NULL_ARGUMENT, and the
// existing frame stays. An empty list is accepted by InsertImageList and adds no frame.
TEST(InsertImageBounds, NullAndEmptyLists) {
  ZDicomDS ds(nullptr);
  OneFrame(ds);
  EXPECT_EQ(
      ds.InsertImageList(nullptr, nullptr, 0, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0),
      DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ds.SetImageList(nullptr, nullptr, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0),
            DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
  ZARN_BITMAPLIST list = nullptr;
  ASSERT_EQ(Z_KernelListCreate(&list), ZK_SUCCESS);
  EXPECT_EQ(ds.InsertImageList(nullptr, list, 0, COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0),
            DICOM_SUCCESS);
  EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
  Z_KernelListDestroy(list);
}

// The record's fields that change a lossy codestream the most.
FILEJ2KOPTIONS Custom(ZDicomDS& ds) {
  // Starts from GetDefaultJ2KOptions and changes four fields: ratio control at 40, 2 levels and
  // RPCL progression. A data set using this record should then encode differently from one on
  // defaults.
  FILEJ2KOPTIONS o;
  EXPECT_EQ(ds.GetDefaultJ2KOptions(&o, sizeof o), DICOM_SUCCESS);
  o.compressionControl = J2K_CONTROL_RATIO;
  o.ratio = 40.0f;
  o.levels = 2;
  o.progression = J2K_PROGRESSION_RPCL;
  return o;
}

std::vector<uint8_t> FirstFrame(ZDicomDS& ds, const struct_ZARN_Bitmap& bmp) {
  // Inserts the bitmap as lossy J2K frame 0 and returns that frame's bytes, querying the size
  // first, so codestreams from two data sets can be compared byte for byte.
  EXPECT_EQ(ds.InsertImage(nullptr, &bmp, 0, COMPRESSION_J2K, PHOTOMETRIC_MONOCHROME2, 0, 10, 0,
                           nullptr, nullptr),
            DICOM_SUCCESS);
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  uint32_t size = 0;
  EXPECT_EQ(ds.GetFrameBinaryData(pixels, 0, nullptr, &size), DICOM_SUCCESS);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(ds.GetFrameBinaryData(pixels, 0, out.data(), &size), DICOM_SUCCESS);
  return out;
}

// The first check shows that the custom record changes the codestream, so from then on equal bytes
// mean it is still in use. Each bad record edits one or two fields of the accepted custom one and
// must be refused with its code. After that, GetJ2KOptions must still return custom unchanged, and
// a new frame must encode exactly as withCustom.
TEST(InsertImageBounds, RefusedJ2kOptionsLeaveTheEarlierOnesInUse) {
  Owned b;
  Make(&b, 8, 64, 48, true);
  ZDicomDS reference(nullptr), defaults(nullptr);
  const FILEJ2KOPTIONS custom = Custom(reference);
  ASSERT_EQ(reference.SetJ2KOptions(&custom), DICOM_SUCCESS);
  const std::vector<uint8_t> withCustom = FirstFrame(reference, b.bmp);
  ASSERT_NE(withCustom, FirstFrame(defaults, b.bmp))
      << "the custom options must show in the codestream";

  struct Bad {
    const char* name;
    void (*edit)(FILEJ2KOPTIONS*);
    uint16_t code;
  };
  const Bad bad[] = {
      {"size", [](FILEJ2KOPTIONS* o) { o->structSize = 139; }, DICOM_ERROR_STRUCT_SIZE},
      {"control", [](FILEJ2KOPTIONS* o) { o->compressionControl = 4; }, DICOM_ERROR_PARAMETER},
      {"progression", [](FILEJ2KOPTIONS* o) { o->progression = 5; }, DICOM_ERROR_PARAMETER},
      {"code-block area", [](FILEJ2KOPTIONS* o) { o->codeBlockWidth = 128; },
       DICOM_ERROR_PARAMETER},
      {"code-block not a power of two", [](FILEJ2KOPTIONS* o) { o->codeBlockHeight = 48; },
       DICOM_ERROR_PARAMETER},
      {"tile under the levels", [](FILEJ2KOPTIONS* o) { o->tileWidth = 16, o->levels = 5; },
       DICOM_ERROR_PARAMETER},
      {"guard bits", [](FILEJ2KOPTIONS* o) { o->guardBits = 8; }, DICOM_ERROR_PARAMETER},
      {"mantissa", [](FILEJ2KOPTIONS* o) { o->quantMantissa = 2048; }, DICOM_ERROR_PARAMETER},
      {"exponent", [](FILEJ2KOPTIONS* o) { o->quantExponent = 17; }, DICOM_ERROR_PARAMETER},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.SetJ2KOptions(&custom), DICOM_SUCCESS);
    FILEJ2KOPTIONS o = custom;
    c.edit(&o);
    EXPECT_EQ(ds.SetJ2KOptions(&o), c.code);
    FILEJ2KOPTIONS kept;
    ASSERT_EQ(ds.GetJ2KOptions(&kept, sizeof kept), DICOM_SUCCESS);
    // memcmp compares the whole record, so every field, not only those Custom changed, must be
    // left as it was set.
    EXPECT_EQ(std::memcmp(&kept, &custom, sizeof kept), 0);
    EXPECT_EQ(FirstFrame(ds, b.bmp), withCustom);
  }
}

}  // namespace
