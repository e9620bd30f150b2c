// JPEG encoders: lossless frames decode bit for bit through our decoder over
// a table of layouts and every predictor; DCT frames (ours and
// libjpeg-turbo's) decode close to their input in every colour mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_dct.h"
#include "kernel/filters/jpeg/jpeg_encode.h"
#include "kernel/filters/jpeg/jpeg_filter.h"
#include "kernel/filters/jpeg/jpeg_lossless.h"
#include "kernel/filters/jpeg/jpeg_save.h"
#include "kernel/filters/jpeg/jpeg_turbo.h"

namespace {

using zd::codec::CodecStatus;
using zd::codec::FrameLayout;
using zd::codec::JpegEncodeColour;

// Builds a FrameLayout from plain ints, narrowing sample counts and depths to uint16_t; samples
// are unsigned and interleaved unless told otherwise.
FrameLayout Layout(uint32_t rows, uint32_t columns, int spp, int allocated, int stored, bool isSigned = false,
                   bool planar = false) {
  FrameLayout l;
  l.rows = rows;
  l.columns = columns;
  l.samplesPerPixel = static_cast<uint16_t>(spp);
  l.bitsAllocated = static_cast<uint16_t>(allocated);
  l.bitsStored = static_cast<uint16_t>(stored);
  l.isSigned = isSigned;
  l.planar = planar;
  return l;
}

uint32_t Cell(const std::vector<uint8_t>& f, const FrameLayout& l, size_t i) {
  // 16-bit cells are little-endian, so bytes 0x34, 0x12 read as 0x1234; 8-bit cells are read as
  // they are. SetCell writes the same forms, cutting v to the cell.
  return l.bitsAllocated == 16 ? f[2 * i] | (f[2 * i + 1] << 8) : f[i];
}
void SetCell(std::vector<uint8_t>& f, const FrameLayout& l, size_t i, uint32_t v) {
  if (l.bitsAllocated == 16) {
    f[2 * i] = static_cast<uint8_t>(v);
    f[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  } else {
    f[i] = static_cast<uint8_t>(v);
  }
}

// kNoise draws every stored bit at random, kSmooth follows slow sine and cosine ramps with up to 2
// of noise, kExtremes sets each sample to 0 or the stored maximum.
enum class Pattern { kNoise, kSmooth, kExtremes };

// A frame of stored samples. Signed ones are sign-extended over the whole
// cell as files hold them; kExtremes puts 0 beside all-ones so every
// predictor meets differences of half the range and more.
std::vector<uint8_t> MakeFrame(const FrameLayout& l, Pattern pattern, uint32_t seed = 1) {
  std::vector<uint8_t> f(zd::codec::NativeFrameBytes(l));
  // The fixed seed makes the same frame on every run.
  std::mt19937 rng(seed);
  // The largest stored value, 4095 for 12 bits: it masks the noise and caps the smooth pattern.
  const uint32_t top = (1u << l.bitsStored) - 1;
  const size_t count = size_t{l.rows} * l.columns * l.samplesPerPixel;
  for (size_t i = 0; i < count; ++i) {
    // i counts samples in interleaved order: p is the pixel and i modulo samplesPerPixel the
    // sample within it, whatever the output arrangement.
    const size_t p = i / l.samplesPerPixel;
    const uint32_t x = p % l.columns, y = static_cast<uint32_t>(p / l.columns);
    uint32_t v;
    if (pattern == Pattern::kNoise) {
      v = rng() & top;
    } else if (pattern == Pattern::kExtremes) {
      // A checkerboard of 0 and top whose parity a random bit flips, so neighbours are sometimes
      // equal and sometimes a whole range apart.
      v = ((x + y + (rng() & 1)) & 1) ? top : 0;
    } else {
      // s stays within 0.05 to 0.95, but the added noise can pass top: with 2 bits stored top is 3
      // and 0.95 x 3 + 2 truncates to 4, which the min brings back to 3.
      const double s = 0.5 + 0.25 * std::sin(x * 0.11 + i % l.samplesPerPixel) + 0.2 * std::cos(y * 0.07);
      v = std::min<uint32_t>(top, static_cast<uint32_t>(s * top + (rng() % 3)));
    }
    // For 12 signed bits, a value of 0x800 or more gets every bit above bit 11 set, so 0x800
    // becomes 0xF800 once cut to the 16-bit cell.
    if (l.isSigned && (v >> (l.bitsStored - 1)) & 1) v |= ~top;  // sign extension
    // Planar frames put sample k of pixel p at k times pixels plus p, pixels being count divided
    // by samplesPerPixel; interleaved frames keep index i.
    const size_t at = l.planar ? (i % l.samplesPerPixel) * (count / l.samplesPerPixel) + p : i;
    SetCell(f, l, at, v & (l.bitsAllocated == 16 ? 0xFFFF : 0xFF));
  }
  return f;
}

// What a decoder gives back: the low Bits Stored bits, shifted by the point
// transform.
std::vector<uint8_t> Expected(std::vector<uint8_t> f, const FrameLayout& l, int pt) {
  // Keeps the stored bits and clears the pt lowest ones: 12 bits with pt 1 gives 0xFFF >> 1 << 1 =
  // 0xFFE. Sign-extension bits above Bits Stored are cleared too.
  const uint32_t mask = ((1u << l.bitsStored) - 1) >> pt << pt;
  // Every cell is masked alike, so planar order does not matter here.
  const size_t count = f.size() / (l.bitsAllocated / 8);
  for (size_t i = 0; i < count; ++i) SetCell(f, l, i, Cell(f, l, i) & mask);
  return f;
}

struct LosslessCase {
  const char* name;
  FrameLayout layout;
  Pattern pattern;
};

TEST(JpegEncode, LosslessRoundTripsEveryPredictor) {
  const LosslessCase cases[] = {
      {"1x1 8-bit", Layout(1, 1, 1, 8, 8), Pattern::kNoise},
      {"1x1 16-bit", Layout(1, 1, 1, 16, 16), Pattern::kNoise},
      {"odd width 12-bit", Layout(9, 13, 1, 16, 12), Pattern::kSmooth},
      {"16-bit all bits", Layout(16, 17, 1, 16, 16), Pattern::kExtremes},
      {"16-bit noise", Layout(8, 31, 1, 16, 16), Pattern::kNoise},
      {"signed 12 in 16", Layout(11, 7, 1, 16, 12, true), Pattern::kNoise},
      {"signed 16", Layout(10, 10, 1, 16, 16, true), Pattern::kExtremes},
      {"signed 8", Layout(6, 5, 1, 8, 8, true), Pattern::kNoise},
      {"2-bit in 8", Layout(5, 9, 1, 8, 2), Pattern::kNoise},
      {"1-bit stored in 8", Layout(4, 4, 1, 8, 1), Pattern::kNoise},
      {"RGB interleaved", Layout(7, 9, 3, 8, 8), Pattern::kSmooth},
      {"RGB planar", Layout(7, 9, 3, 8, 8, false, true), Pattern::kNoise},
      {"RGB 16-bit extremes", Layout(4, 6, 3, 16, 16), Pattern::kExtremes},
      {"four samples", Layout(3, 5, 4, 8, 8), Pattern::kNoise},
      {"one row", Layout(1, 40, 1, 16, 10), Pattern::kSmooth},
      {"one column", Layout(40, 1, 1, 8, 7), Pattern::kSmooth},
  };
  for (const LosslessCase& c : cases) {
    // One frame per case, seed 1, coded with each of predictors 1 to 7.
    const std::vector<uint8_t> frame = MakeFrame(c.layout, c.pattern);
    for (int predictor = 1; predictor <= 7; ++predictor) {
      for (int pt : {0, 1}) {
        // Point transform 1 runs only when at least 2 bits are stored, so the 1-bit case runs with
        // pt 0 alone.
        if (pt >= std::max<int>(2, c.layout.bitsStored) || (pt == 1 && c.layout.bitsStored < 2)) continue;
        SCOPED_TRACE(std::string(c.name) + " predictor " + std::to_string(predictor) + " pt " + std::to_string(pt));
        std::vector<uint8_t> stream;
        // The decoder gets only the stream and the layout, so predictor and point transform must
        // reach it through the stream.
        ASSERT_EQ(zd::codec::EncodeJpegLossless(frame, c.layout, predictor, pt, &stream), CodecStatus::kOk);
        std::vector<uint8_t> decoded(frame.size());
        ASSERT_EQ(zd::codec::DecodeJpegLossless(stream, c.layout, decoded), CodecStatus::kOk);
        // The decoded frame must equal the masked source: bits above Bits Stored and the pt low
        // bits are not expected back.
        EXPECT_EQ(decoded, Expected(frame, c.layout, pt));
      }
    }
  }
}

TEST(JpegEncode, LosslessHeaderAndCompression) {
  const FrameLayout l = Layout(64, 64, 1, 16, 12);
  const std::vector<uint8_t> frame = MakeFrame(l, Pattern::kSmooth);
  std::vector<uint8_t> stream(5, 0xAA);  // replaced, not appended to
  ASSERT_EQ(zd::codec::EncodeJpegLossless(frame, l, 1, 0, &stream), CodecStatus::kOk);
  // At least 21 bytes are required so the fixed offsets read below exist.
  ASSERT_GT(stream.size(), 20u);
  // The stream must open with SOI (FF D8) followed at once by SOF3, the lossless Huffman frame
  // marker, with no table segments between them.
  EXPECT_EQ(stream[0], 0xFF);
  EXPECT_EQ(stream[1], 0xD8);
  EXPECT_EQ(stream[2], 0xFF);
  EXPECT_EQ(stream[3], 0xC3);
  // Bytes 4 and 5 are the SOF3 segment length, which puts the sample precision at byte 6.
  EXPECT_EQ(stream[6], 12);  // precision: Bits Stored
  // The last two bytes must be EOI (FF D9).
  EXPECT_EQ(stream[stream.size() - 2], 0xFF);
  EXPECT_EQ(stream[stream.size() - 1], 0xD9);
  // A smooth 12-bit frame codes in fewer bits than it stores.
  EXPECT_LT(stream.size() * 8, size_t{64} * 64 * 10);
}

TEST(JpegEncode, LosslessRefusesWhatItCannotCode) {
  const FrameLayout l = Layout(4, 4, 1, 16, 16);
  const std::vector<uint8_t> frame = MakeFrame(l, Pattern::kNoise);
  std::vector<uint8_t> stream;
  // Predictors outside 1 to 7 are mismatches, as is a point transform of 16 for 16 stored bits.
  EXPECT_EQ(zd::codec::EncodeJpegLossless(frame, l, 0, 0, &stream), CodecStatus::kMismatch);
  EXPECT_EQ(zd::codec::EncodeJpegLossless(frame, l, 8, 0, &stream), CodecStatus::kMismatch);
  EXPECT_EQ(zd::codec::EncodeJpegLossless(frame, l, 1, 16, &stream), CodecStatus::kMismatch);
  // An input one byte short of the 4 x 4 x 2 = 32 bytes the layout needs is a mismatch.
  EXPECT_EQ(zd::codec::EncodeJpegLossless(std::span(frame).first(frame.size() - 1), l, 1, 0, &stream),
            CodecStatus::kMismatch);
  // Cells it has no form for are unsupported, as in the other encoders.
  EXPECT_EQ(zd::codec::EncodeJpegLossless(frame, Layout(4, 2, 1, 32, 32), 1, 0, &stream), CodecStatus::kUnsupported);
  // Four bytes are passed for 32 pixels of one allocated bit; the layout is refused as
  // unsupported, not as a size mismatch.
  EXPECT_EQ(zd::codec::EncodeJpegLossless(std::span(frame).first(4), Layout(4, 8, 1, 1, 1), 1, 0, &stream),
            CodecStatus::kUnsupported);
  // Five samples per pixel give kMismatch here, and so does a null output pointer.
  EXPECT_EQ(zd::codec::EncodeJpegLossless(frame, Layout(2, 2, 5, 16, 16), 1, 0, &stream), CodecStatus::kMismatch);
  EXPECT_EQ(zd::codec::EncodeJpegLossless(frame, l, 1, 0, nullptr), CodecStatus::kMismatch);
}

// PSNR over Bits Stored's range between two frames of the same layout.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const FrameLayout& l) {
  // Cells are counted from a's size and b is read at the same indices, so both frames must share
  // the layout.
  const size_t count = a.size() / (l.bitsAllocated / 8);
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = double(Cell(a, l, i)) - double(Cell(b, l, i));
    sum += d * d;
  }
  // The peak is the stored maximum: with 8-bit samples and a mean squared error of 6.5, 10
  // log10(65025 / 6.5) comes to about 40 dB.
  const double peak = (1u << l.bitsStored) - 1;
  // Identical frames return 200 instead of dividing by zero.
  return sum == 0 ? 200 : 10 * std::log10(peak * peak * count / sum);
}

// JFIF YCbCr back to RGB, in place, for 8- or 12-bit samples.
void YcbcrToRgb(std::vector<uint8_t>& f, const FrameLayout& l) {
  // 16-bit cells are taken to hold 12-bit samples centred at 2048 with top 4095, 8-bit cells
  // centre at 128 with top 255. The frame must be interleaved, Y, Cb and Cr at 3p, 3p+1 and 3p+2.
  const double center = l.bitsAllocated == 16 ? 2048 : 128, top = l.bitsAllocated == 16 ? 4095 : 255;
  for (size_t p = 0; p < size_t{l.rows} * l.columns; ++p) {
    const double y = Cell(f, l, 3 * p), cb = Cell(f, l, 3 * p + 1) - center, cr = Cell(f, l, 3 * p + 2) - center;
    // The JFIF full-range inverse, clamped to 0 to top and rounded: Y 100, Cb 128, Cr 228 gives
    // red 100 + 140.2, rounded to 240, green 28.6, rounded to 29, and blue 100.
    const double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
    for (int c = 0; c < 3; ++c)
      SetCell(f, l, 3 * p + c, static_cast<uint32_t>(std::lround(std::clamp(rgb[c], 0.0, top))));
  }
}

// turbo picks EncodeJpegTurbo over EncodeJpegDct; minPsnr is the floor in dB for the decoded frame
// against its source.
struct LossyCase {
  const char* name;
  bool turbo;
  FrameLayout layout;
  JpegEncodeColour colour;
  int quality;
  double minPsnr;
};

TEST(JpegEncode, LossyDecodesCloseToItsInput) {
  // Smooth frames with a little noise: at quality 90 every mode keeps them
  // well above 40 dB; quality 100 (all quantisers 1) keeps the 12-bit
  // transform's own error, a fraction of a level.
  const LossyCase cases[] = {
      {"12-bit gray q90", false, Layout(70, 53, 1, 16, 12), JpegEncodeColour::kGray, 90, 45},
      {"12-bit gray q100", false, Layout(33, 41, 1, 16, 12), JpegEncodeColour::kGray, 100, 65},
      {"10-bit gray q75", false, Layout(16, 16, 1, 16, 10), JpegEncodeColour::kGray, 75, 40},
      {"8-bit gray ours", false, Layout(21, 37, 1, 8, 8), JpegEncodeColour::kGray, 90, 40},
      {"8-bit RGB ours", false, Layout(24, 35, 3, 8, 8), JpegEncodeColour::kRgb, 90, 40},
      {"8-bit YBR ours", false, Layout(24, 35, 3, 8, 8, false, true), JpegEncodeColour::kYbrFull, 90, 38},
      {"8-bit YBR 422 ours", false, Layout(19, 33, 3, 8, 8), JpegEncodeColour::kYbrFull422, 90, 36},
      {"12-bit YBR 422 ours", false, Layout(19, 33, 3, 16, 12), JpegEncodeColour::kYbrFull422, 90, 40},
      {"1x1 12-bit", false, Layout(1, 1, 1, 16, 12), JpegEncodeColour::kGray, 90, 40},
      {"8-bit gray turbo", true, Layout(21, 37, 1, 8, 8), JpegEncodeColour::kGray, 90, 40},
      {"8-bit RGB turbo", true, Layout(24, 35, 3, 8, 8, false, true), JpegEncodeColour::kRgb, 90, 40},
      {"8-bit YBR turbo", true, Layout(24, 35, 3, 8, 8), JpegEncodeColour::kYbrFull, 90, 38},
      {"8-bit YBR 422 turbo", true, Layout(19, 33, 3, 8, 8), JpegEncodeColour::kYbrFull422, 90, 36},
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The planar cases hand the encoders a planar frame.
    const std::vector<uint8_t> frame = MakeFrame(c.layout, Pattern::kSmooth, 7);
    std::vector<uint8_t> stream;
    const CodecStatus s = c.turbo ? zd::codec::EncodeJpegTurbo(frame, c.layout, c.quality, c.colour, &stream)
                                  : zd::codec::EncodeJpegDct(frame, c.layout, c.quality, c.colour, &stream);
    ASSERT_EQ(s, CodecStatus::kOk);
    // Decoding always asks for interleaved output, so a planar source is rearranged before the
    // comparison.
    FrameLayout interleaved = c.layout;
    interleaved.planar = false;
    std::vector<uint8_t> decoded(frame.size());
    zd::codec::JpegColour seen;
    // Our own decoder reads both encoders' streams.
    ASSERT_EQ(zd::codec::DecodeJpegDct(stream, interleaved, decoded, &seen), CodecStatus::kOk);
    EXPECT_EQ(seen.components, c.layout.samplesPerPixel);
    // Only kRgb may be reported as RGB; the YBR modes come back as YCbCr and are converted before
    // comparing.
    EXPECT_EQ(seen.rgb, c.colour == JpegEncodeColour::kRgb);
    if (c.colour == JpegEncodeColour::kYbrFull || c.colour == JpegEncodeColour::kYbrFull422)
      YcbcrToRgb(decoded, interleaved);
    std::vector<uint8_t> reference = frame;
    // Both planar cases have three 8-bit samples, so byte indices are cell indices: sample k of
    // pixel p moves from k times pixels plus p to 3p + k.
    if (c.layout.planar) {
      const size_t pixels = size_t{c.layout.rows} * c.layout.columns;
      for (size_t p = 0; p < pixels; ++p)
        for (int k = 0; k < 3; ++k) reference[3 * p + k] = frame[k * pixels + p];
    }
    EXPECT_GE(Psnr(reference, decoded, interleaved), c.minPsnr);
  }
}

TEST(JpegEncode, LossyQualityOrdersSize) {
  const FrameLayout l = Layout(64, 64, 1, 16, 12);
  const std::vector<uint8_t> frame = MakeFrame(l, Pattern::kSmooth, 3);
  size_t last = 0;
  // Quality 10, 50, 90 and 100 must give strictly growing sizes for one smooth 12-bit frame; last
  // starts at 0, so the first size need only be nonzero.
  for (int quality : {10, 50, 90, 100}) {
    std::vector<uint8_t> stream;
    ASSERT_EQ(zd::codec::EncodeJpegDct(frame, l, quality, JpegEncodeColour::kGray, &stream), CodecStatus::kOk);
    EXPECT_GT(stream.size(), last) << quality;
    last = stream.size();
  }
}

TEST(JpegEncode, LossyRefusesWhatItCannotCode) {
  std::vector<uint8_t> stream;
  const FrameLayout deep = Layout(8, 8, 1, 16, 16);
  const std::vector<uint8_t> frame = MakeFrame(deep, Pattern::kNoise);
  // The DCT encoder here refuses 16 stored bits and the libjpeg-turbo one refuses 12, both as
  // unsupported.
  EXPECT_EQ(zd::codec::EncodeJpegDct(frame, deep, 90, JpegEncodeColour::kGray, &stream), CodecStatus::kUnsupported);
  EXPECT_EQ(zd::codec::EncodeJpegTurbo(frame, Layout(8, 8, 1, 16, 12), 90, JpegEncodeColour::kGray, &stream),
            CodecStatus::kUnsupported);
  // This 8 x 16 8-bit layout needs 128 bytes, as many as the 8 x 8 16-bit frame holds, so the next
  // checks fail on quality or colour, not size.
  const FrameLayout gray = Layout(8, 16, 1, 8, 8);
  // Quality 0 and 101 are mismatches, while 10 to 100 succeed in the tests above.
  EXPECT_EQ(zd::codec::EncodeJpegDct(frame, gray, 0, JpegEncodeColour::kGray, &stream), CodecStatus::kMismatch);
  EXPECT_EQ(zd::codec::EncodeJpegDct(frame, gray, 101, JpegEncodeColour::kGray, &stream), CodecStatus::kMismatch);
  // Colour modes need three samples, gray one.
  EXPECT_EQ(zd::codec::EncodeJpegDct(frame, gray, 90, JpegEncodeColour::kRgb, &stream), CodecStatus::kMismatch);
  EXPECT_EQ(zd::codec::EncodeJpegTurbo(frame, gray, 90, JpegEncodeColour::kYbrFull422, &stream),
            CodecStatus::kMismatch);
  // A 100-byte input for a 128-byte layout is a mismatch.
  EXPECT_EQ(zd::codec::EncodeJpegTurbo(std::span(frame).first(100), gray, 90, JpegEncodeColour::kGray, &stream),
            CodecStatus::kMismatch);
}

// fltSaveBuffer: kernel rows of every depth out and, through the load side,
// back in.

ZARN_DIBHEADER Header(int32_t width, int32_t height, int bitCount) {
  // Value-initialised, so compression, sizeImage and every other field not set here are 0; callers
  // pass a negative height for top-down rows.
  ZARN_DIBHEADER h{};
  h.size = sizeof(ZARN_DIBHEADER);
  h.width = width;
  h.height = height;
  h.planes = 1;
  h.bitCount = static_cast<uint16_t>(bitCount);
  return h;
}

// Rows are padded to a multiple of 4 bytes: at width 37, 24 bits need 111 bytes, padded to 112, 8
// bits 37 to 40, and 12 or 16 bits 74 to 76. Every depth but 8 and 24 takes two bytes a pixel.
size_t RowBytes(int32_t width, int bitCount) {
  const size_t cell = bitCount == 24 ? 3 : bitCount == 8 ? 1 : 2;
  return (width * cell + 3) & ~size_t{3};
}

// Rows of a smooth image, row 0 first, padding bytes set to catch a saver
// that codes them.
std::vector<uint8_t> MakeRows(int32_t width, int32_t height, int bitCount) {
  const size_t rowBytes = RowBytes(width, bitCount);
  std::vector<uint8_t> rows(rowBytes * height, 0xEE);
  // 255 for 8 and 24 bits, else the largest value of bitCount bits: 4095 for 12, 65535 for 16.
  const uint32_t top = bitCount == 24 || bitCount == 8 ? 255 : (1u << bitCount) - 1;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = &rows[y * rowBytes];
    for (int32_t x = 0; x < width; ++x) {
      // s stays between 0.2 and 0.8, so v stays inside the range.
      const double s = 0.5 + 0.3 * std::sin(x * 0.13) * std::cos(y * 0.09);
      const uint32_t v = static_cast<uint32_t>(s * top);
      if (bitCount == 24) {
        // The three bytes of a 24-bit pixel get v, 255 - v and v + x cut to a byte, so the
        // channels differ.
        row[3 * x] = static_cast<uint8_t>(v);
        row[3 * x + 1] = static_cast<uint8_t>(255 - v);
        row[3 * x + 2] = static_cast<uint8_t>((v + x) & 0xFF);
      } else if (bitCount == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
  return rows;
}

// The stream's frame header: marker n of SOFn, precision, components.
struct SofInfo {
  // process stays -1 when no SOF0 to SOF3 is found; h0 is the first component's horizontal
  // sampling factor.
  int process = -1, precision = 0, components = 0, h0 = 0;
};
SofInfo FindSof(const std::vector<uint8_t>& s) {
  SofInfo info;
  for (size_t i = 2; i + 10 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] >= 0xC0 && s[i + 1] <= 0xC3) {
      // From a SOFn marker at i: i+2 and i+3 are the length, i+4 the precision, i+5 to i+8 height
      // and width, i+9 the component count, i+10 the first component's id and the high nibble of
      // i+11 its horizontal factor.
      info = {s[i + 1] - 0xC0, s[i + 4], s[i + 9], s[i + 11] >> 4};
      break;
    }
  return info;
}

// The last entry (zig-zag 63) of the first quantisation table.
int LastQuantiser(const std::vector<uint8_t>& s) {
  for (size_t i = 2; i + 69 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == 0xDB) return s[i + 4] >> 4 ? (s[i + 131] << 8) | s[i + 132] : s[i + 68];
  // -1 when the stream holds no DQT segment.
  return -1;
}

struct SaveCase {
  const char* name;
  int bitCount;
  bool topDown;
  int quality;
  int32_t flags;
  // What FindSof must report; quality 0 gives a lossless SOF3 stream, 20 a lossy one.
  int process, precision, components, h0;
  double minPsnr;   // 0: exact
};

TEST(JpegSave, RowsRoundTripThroughTheLoader) {
  const SaveCase cases[] = {
      {"16 bpp lossless bottom-up", 16, false, 0, 0, 3, 16, 1, 1, 0},
      {"12 bpp lossless top-down", 12, true, 0, 0, 3, 12, 1, 1, 0},
      {"8 bpp lossless", 8, false, 0, 0, 3, 8, 1, 1, 0},
      {"24 bpp lossless", 24, true, 0, 0, 3, 8, 3, 1, 0},
      {"8 bpp baseline", 8, false, 20, 0, 0, 8, 1, 1, 40},
      {"8 bpp extended", 8, true, 20, zd::filters::kSaveExtended, 1, 8, 1, 1, 40},
      {"12 bpp extended", 12, false, 20, 0, 1, 12, 1, 1, 45},
      {"24 bpp baseline 4:2:2", 24, false, 20, 0, 0, 8, 3, 2, 33},
      {"24 bpp extended 4:2:2", 24, true, 20, zd::filters::kSaveExtended, 1, 8, 3, 2, 33},
  };
  // With width 37, rows of every depth need padding: 111 to 112, 37 to 40, 74 to 76 bytes.
  const int32_t width = 37, height = 23;
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> rows = MakeRows(width, height, c.bitCount);
    const size_t rowBytes = RowBytes(width, c.bitCount);
    // Bottom-up rows are the same image stored last row first.
    std::vector<uint8_t> stored = rows;
    if (!c.topDown)
      for (int32_t y = 0; y < height; ++y)
        std::memcpy(&stored[y * rowBytes], &rows[(height - 1 - y) * rowBytes], rowBytes);
    // Height is negative for top-down rows; either order must load back as rows, row 0 first.
    const ZARN_DIBHEADER header = Header(width, c.topDown ? -height : height, c.bitCount);
    // size carries the 65536-byte capacity in and the bytes written out.
    std::vector<uint8_t> stream(1 << 16);
    uint32_t size = static_cast<uint32_t>(stream.size());
    ASSERT_EQ(zd::filters::fltSaveBuffer(stored.data(), &header, stream.data(), &size, c.quality, c.flags, 0, 0, 0),
              ZK_SUCCESS);
    stream.resize(size);
    // 12-bit input saved lossy is expected as SOF1 even without kSaveExtended, while 8-bit input
    // needs the flag for it; 4:2:2 colour shows as h0 = 2.
    const SofInfo sof = FindSof(stream);
    EXPECT_EQ(sof.process, c.process);
    EXPECT_EQ(sof.precision, c.precision);
    EXPECT_EQ(sof.components, c.components);
    EXPECT_EQ(sof.h0, c.h0);
    // A 12-bit save is loaded back at 16 bits per pixel; other depths load at their saved depth.
    const int loadBpp = c.bitCount == 12 ? 16 : c.bitCount;
    std::vector<uint8_t> back(rows.size());
    ASSERT_EQ(zd::filters::fltLoadBuffer(stream.data(), size, back.data(), static_cast<uint32_t>(back.size()), width,
                                         height, loadBpp, 0, 0),
              ZK_SUCCESS);
    // Compare the pixels, not the row padding.
    std::vector<uint8_t> want, got;
    // Pixel bytes a row without padding: 37, 74 or 111.
    const size_t used = width * (c.bitCount == 24 ? 3 : c.bitCount == 8 ? 1 : 2);
    for (int32_t y = 0; y < height; ++y) {
      want.insert(want.end(), &rows[y * rowBytes], &rows[y * rowBytes] + used);
      got.insert(got.end(), &back[y * rowBytes], &back[y * rowBytes] + used);
    }
    if (c.minPsnr == 0) {
      EXPECT_EQ(got, want);
    } else {
      // Lossy cases score all pixel bytes as a single row: 12-bit rows as 16-bit cells of 12
      // stored bits, 8- and 24-bit rows as 8-bit samples, so each colour byte counts as its own
      // sample.
      const FrameLayout l = Layout(1, static_cast<uint32_t>(want.size() / (c.bitCount == 12 ? 2 : 1)), 1,
                                   c.bitCount == 12 ? 16 : 8, c.bitCount == 12 ? 12 : 8);
      EXPECT_GE(Psnr(want, got, l), c.minPsnr);
    }
  }
}

TEST(JpegSave, QualityMapsOntoIjgScale) {
  // 2 is IJG 100 (all quantisers 1), 255 is IJG 1 (clamped to 255 for
  // baseline), 128 is IJG 51: the Annex K entry 99 scaled by 98% is 97.
  const std::vector<uint8_t> rows = MakeRows(16, 16, 8);
  const ZARN_DIBHEADER header = Header(16, 16, 8);
  // Pairs of save quality and the expected zig-zag entry 63 of the first quantisation table,
  // checked for baseline and extended streams alike.
  const std::pair<int, int> cases[] = {{2, 1}, {255, 255}, {128, 97}};
  for (const auto& [quality, last] : cases) {
    for (int32_t flags : {0, zd::filters::kSaveExtended}) {
      std::vector<uint8_t> stream(8192);
      uint32_t size = static_cast<uint32_t>(stream.size());
      ASSERT_EQ(zd::filters::fltSaveBuffer(rows.data(), &header, stream.data(), &size, quality, flags, 0, 0, 0),
                ZK_SUCCESS);
      stream.resize(size);
      EXPECT_EQ(LastQuantiser(stream), last) << quality << " " << flags;
    }
  }
}

TEST(JpegSave, RefusesBadHeadersAndShortOutput) {
  // A 16 bpp lossless save at quality 0 is the valid base that each case changes in one field or
  // argument.
  const std::vector<uint8_t> rows = MakeRows(8, 8, 16);
  std::vector<uint8_t> out(4096, 0x5A);
  const ZARN_DIBHEADER good = Header(8, 8, 16);
  struct Case {
    const char* name;
    void (*change)(ZARN_DIBHEADER&);
    int quality;
    int32_t code;
  };
  const Case cases[] = {
      {"header size", [](ZARN_DIBHEADER& h) { h.size = 39; }, 0, ZK_ERROR_STRUCT_SIZE},
      {"bit count 32", [](ZARN_DIBHEADER& h) { h.bitCount = 32; }, 0, ZK_ERROR_BITS_PER_PIXEL},
      {"bit count 1", [](ZARN_DIBHEADER& h) { h.bitCount = 1; }, 0, ZK_ERROR_BITS_PER_PIXEL},
      {"16 bpp lossy", [](ZARN_DIBHEADER&) {}, 90, ZK_ERROR_BITS_PER_PIXEL},
      {"compressed rows", [](ZARN_DIBHEADER& h) { h.compression = 1; }, 0, ZK_ERROR_UNSUPPORTED},
      {"planes", [](ZARN_DIBHEADER& h) { h.planes = 2; }, 0, ZK_ERROR_BAD_PARAMETER},
      {"width 0", [](ZARN_DIBHEADER& h) { h.width = 0; }, 0, ZK_ERROR_BAD_PARAMETER},
      {"height 0", [](ZARN_DIBHEADER& h) { h.height = 0; }, 0, ZK_ERROR_BAD_PARAMETER},
      {"width over 65535", [](ZARN_DIBHEADER& h) { h.width = 65536; }, 0, ZK_ERROR_BAD_PARAMETER},
      {"sizeImage short", [](ZARN_DIBHEADER& h) { h.sizeImage = 8 * 16 - 1; }, 0, ZK_ERROR_BAD_PARAMETER},
      {"quality 1", [](ZARN_DIBHEADER&) {}, 1, ZK_ERROR_BAD_PARAMETER},
      {"quality 256", [](ZARN_DIBHEADER&) {}, 256, ZK_ERROR_BAD_PARAMETER},
      {"quality negative", [](ZARN_DIBHEADER&) {}, -1, ZK_ERROR_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    ZARN_DIBHEADER h = good;
    c.change(h);
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_EQ(zd::filters::fltSaveBuffer(rows.data(), &h, out.data(), &size, c.quality, 0, 0, 0, 0), c.code)
        << c.name;
  }
  uint32_t size = static_cast<uint32_t>(out.size());
  EXPECT_EQ(zd::filters::fltSaveBuffer(nullptr, &good, out.data(), &size, 0, 0, 0, 0, 0), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(zd::filters::fltSaveBuffer(rows.data(), nullptr, out.data(), &size, 0, 0, 0, 0, 0), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(zd::filters::fltSaveBuffer(rows.data(), &good, out.data(), nullptr, 0, 0, 0, 0, 0), ZK_ERROR_BAD_PARAMETER);
  // None of the refused calls may have written to out, which still holds its 0x5A fill.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));

  // Capacity: the exact size fits; one byte less writes nothing and says
  // how much is needed.
  ASSERT_EQ(zd::filters::fltSaveBuffer(rows.data(), &good, out.data(), &size, 0, 0, 0, 0, 0), ZK_SUCCESS);
  const uint32_t needed = size;
  // The buffer is 16 bytes longer than needed, so a write past the reported size would show in the
  // 0x5A tail.
  std::vector<uint8_t> exact(needed + 16, 0x5A);
  size = needed - 1;
  EXPECT_EQ(zd::filters::fltSaveBuffer(rows.data(), &good, exact.data(), &size, 0, 0, 0, 0, 0), ZK_ERROR_BAD_PARAMETER);
  EXPECT_EQ(size, needed);
  EXPECT_TRUE(std::all_of(exact.begin(), exact.end(), [](uint8_t b) { return b == 0x5A; }));
  size = needed;
  EXPECT_EQ(zd::filters::fltSaveBuffer(rows.data(), &good, exact.data(), &size, 0, 0, 0, 0, 0), ZK_SUCCESS);
  EXPECT_EQ(size, needed);
  // Same input and settings must reproduce the earlier stream byte for byte.
  EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + needed, out.begin()));
  EXPECT_TRUE(std::all_of(exact.begin() + needed, exact.end(), [](uint8_t b) { return b == 0x5A; }));
}

}  // namespace
