/*
 * Exercises the JPEG-LS encoder and decoder through EncodeJls and DecodeJls on synthetic frames
 * from Frame. Each round trip encodes a layout at NEAR 0 and 3 and decodes it into a buffer of the
 * same size. It then checks the NEAR reported on both sides, the largest sample error and that
 * bits above Bits Stored come back zero. For colour it also checks that the other planar
 * arrangement holds the same samples. Further tests check the lossless fallback for signed frames
 * holding the largest positive value, and that refused encodes leave the output empty. Cut,
 * altered or foreign streams must give distinct CodecStatus values with the output zeroed.
 */
#include "kernel/filters/jls/jls_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zd::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a FrameLayout whose samples are unsigned and interleaved unless the last two arguments
// say otherwise.
FrameLayout Layout(uint32_t rows, uint32_t columns, uint16_t spp, uint16_t allocated, uint16_t stored,
                   bool isSigned = false, bool planar = false) {
  FrameLayout l;
  l.rows = rows;
  l.columns = columns;
  l.samplesPerPixel = spp;
  l.bitsAllocated = allocated;
  l.bitsStored = stored;
  l.isSigned = isSigned;
  l.planar = planar;
  return l;
}

uint32_t Sample(const Bytes& b, const FrameLayout& l, size_t i) {
  // Any allocation other than 8 is read as a little-endian pair: sample i sits in bytes 2i and
  // 2i+1, so bytes 0x34, 0x12 read as 0x1234.
  return l.bitsAllocated == 8 ? b[i] : uint32_t{b[2 * i]} | uint32_t{b[2 * i + 1]} << 8;
}

// Smooth ramps with noise and a few edges, every bit of each cell used
// (bits above Bits Stored too, as overlay bits or a sign extension would).
Bytes Frame(const FrameLayout& l, uint32_t seed) {
  Bytes b(NativeFrameBytes(l));
  // The planar flag is ignored: sample i goes to cell i, so both arrangements get the same cell
  // sequence.
  const size_t count = size_t{l.rows} * l.columns * l.samplesPerPixel;
  // The seed is mixed once, then the state steps as a linear congruential generator; bits 16 to 19
  // of each state add 0 to 15 of noise.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    // x counts every sample of a row, interleaved components included; x from 0 to 6 and from 21
    // to 27 get 4000 added, x from 7 to 20 do not, which makes the edges.
    const uint32_t x = static_cast<uint32_t>(i % (size_t{l.columns} * l.samplesPerPixel));
    const uint32_t v = x * 37 + static_cast<uint32_t>(i / l.columns) * 11 + ((state >> 16) & 15) +
                       ((x / 7) % 3 == 0 ? 4000 : 0);
    // v is not masked to Bits Stored: 8-bit cells keep its low byte and 16-bit cells its low 16
    // bits, so cells can carry bits above Bits Stored that the comparisons must mask off.
    if (l.bitsAllocated == 8) {
      b[i] = static_cast<uint8_t>(v);
    } else {
      b[2 * i] = static_cast<uint8_t>(v);
      b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return b;
}

// The largest difference of two frames over the stored bits, read as the
// layout reads them (signed values sign-extended from Bits Stored).
int64_t MaxError(const Bytes& a, const Bytes& b, const FrameLayout& l) {
  // For 12 bits stored the mask is 0xFFF and sign is 0x800.
  const uint32_t mask = (1u << l.bitsStored) - 1, sign = 1u << (l.bitsStored - 1);
  const auto value = [&](uint32_t v) {
    v &= mask;
    // With 15 bits signed, 0x7FFF has the sign bit 0x4000 set and reads as 32767 - 32768 = -1,
    // while 0x3FFF stays 16383.
    return l.isSigned && (v & sign) != 0 ? int64_t{v} - (int64_t{mask} + 1) : int64_t{v};
  };
  int64_t worst = 0;
  const size_t count = size_t{l.rows} * l.columns * l.samplesPerPixel;
  for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(value(Sample(a, l, i)) - value(Sample(b, l, i))));
  return worst;
}

TEST(JlsCodec, LosslessAndNearLosslessRoundTrips) {
  const struct {
    const char* name;
    FrameLayout layout;
  } cases[] = {
      {"8-bit gray", Layout(31, 45, 1, 8, 8)},
      {"12 of 16 bits", Layout(20, 33, 1, 16, 12)},
      {"16 bits", Layout(17, 64, 1, 16, 16)},
      {"15 bits signed", Layout(16, 16, 1, 16, 15, true)},
      {"8 bits in 16-bit cells", Layout(9, 10, 1, 16, 8)},
      {"2 bits", Layout(5, 7, 1, 8, 2)},
      {"RGB interleaved", Layout(23, 19, 3, 8, 8)},
      {"RGB planar", Layout(23, 19, 3, 8, 8, false, true)},
      {"16-bit RGB planar", Layout(8, 9, 3, 16, 16, false, true)},
      {"four samples", Layout(6, 5, 4, 8, 8)},
      {"one pixel", Layout(1, 1, 1, 16, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes native = Frame(c.layout, 7);
    for (int32_t nearLossless : {0, 3}) {
      SCOPED_TRACE(nearLossless);
      Bytes stream;
      JlsFrameInfo encoded;
      ASSERT_EQ(EncodeJls(native, c.layout, nearLossless, &stream, &encoded), CodecStatus::kOk) << encoded.message;
      // For 2 bits stored the largest sample is 3, so a request of 3 is lowered to min(3, 1) = 1;
      // every other layout keeps the request, and 0 stays 0.
      const int32_t bound = c.layout.bitsStored == 2 ? std::min(nearLossless, 1) : nearLossless;  // NEAR ≤ maxval / 2
      EXPECT_EQ(encoded.nearLossless, bound);
      Bytes decoded(native.size());
      JlsFrameInfo info;
      ASSERT_EQ(DecodeJls(stream, c.layout, decoded, &info), CodecStatus::kOk) << info.message;
      EXPECT_EQ(info.nearLossless, bound);
      // Depths of 8 or less in 16-bit cells must be reported as 16 bits per sample: 8 in 16
      // reports 16, while 2 bits in 8-bit cells reports 2.
      EXPECT_EQ(info.bitsPerSample, c.layout.bitsStored <= 8 && c.layout.bitsAllocated == 16 ? 16 : c.layout.bitsStored);
      EXPECT_LE(MaxError(native, decoded, c.layout), bound);
      // Bits above Bits Stored come back zero.
      const uint32_t above = ~((1u << c.layout.bitsStored) - 1) & ((1u << c.layout.bitsAllocated) - 1);
      for (size_t i = 0; i < decoded.size() / (c.layout.bitsAllocated / 8); ++i) {
        ASSERT_EQ(Sample(decoded, c.layout, i) & above, 0u) << i;
      }
      // The other planar configuration of the same stream holds the same samples.
      if (c.layout.samplesPerPixel > 1) {
        FrameLayout other = c.layout;
        other.planar = !other.planar;
        Bytes rearranged(native.size());
        ASSERT_EQ(DecodeJls(stream, other, rearranged), CodecStatus::kOk);
        const size_t pixels = size_t{c.layout.rows} * c.layout.columns, spp = c.layout.samplesPerPixel;
        for (size_t p = 0; p < pixels; ++p) {
          for (size_t s = 0; s < spp; ++s) {
            // Planar puts sample s of pixel p at s times pixels plus p, interleaved at p times spp
            // plus s: for 23 x 19 RGB, green of pixel 5 is at 437 + 5 = 442 planar and at 16
            // interleaved.
            const size_t at = c.layout.planar ? s * pixels + p : p * spp + s;
            const size_t there = other.planar ? s * pixels + p : p * spp + s;
            ASSERT_EQ(Sample(decoded, c.layout, at), Sample(rearranged, other, there));
          }
        }
      }
    }
  }
}

TEST(JlsCodec, SignedExtremesAreCodedLosslessly) {
  // Near-lossless errors on the unsigned patterns would turn the largest
  // positive value into the most negative one.
  const FrameLayout l = Layout(8, 8, 1, 16, 16, true);
  // For this frame the request of 4 is kept, as the first encode shows.
  Bytes native = Frame(l, 3);
  Bytes stream, decoded(native.size());
  JlsFrameInfo info;
  ASSERT_EQ(EncodeJls(native, l, 4, &stream, &info), CodecStatus::kOk);
  EXPECT_EQ(info.nearLossless, 4);
  // Sample 5, bytes 10 and 11 little-endian, becomes 0x7FFF; re-encoding with the same request
  // must then fall back to NEAR 0.
  native[10] = 0xFF, native[11] = 0x7F;  // 32767
  ASSERT_EQ(EncodeJls(native, l, 4, &stream, &info), CodecStatus::kOk);
  EXPECT_EQ(info.nearLossless, 0);
  ASSERT_EQ(DecodeJls(stream, l, decoded), CodecStatus::kOk);
  // Lossless means the whole buffer returns, all 16 stored bits of every cell.
  EXPECT_EQ(decoded, native);
}

TEST(JlsCodec, EncoderRefusesWhatJpegLsCannotHold) {
  const struct {
    const char* name;
    FrameLayout layout;
    size_t size;  // of the input; 0 for the layout's
    CodecStatus status;
  } cases[] = {
      {"1 bit stored", Layout(4, 4, 1, 8, 1), 0, CodecStatus::kUnsupported},
      {"32-bit cells", Layout(4, 4, 1, 32, 32), 0, CodecStatus::kUnsupported},
      {"five samples", Layout(4, 4, 5, 8, 8), 0, CodecStatus::kUnsupported},
      {"no rows", Layout(0, 4, 1, 8, 8), 0, CodecStatus::kUnsupported},
      {"too wide", Layout(1, 70000, 1, 8, 8), 0, CodecStatus::kUnsupported},
      {"short input", Layout(4, 4, 1, 16, 16), 31, CodecStatus::kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Inputs are filled with 1. Only the short input differs in size: 31 bytes against the 4 x 4 x
    // 2 = 32 the layout needs.
    const Bytes in(c.size != 0 ? c.size : NativeFrameBytes(c.layout), 1);
    // out starts as one byte of 9, so the empty check shows a refused encode clears the output
    // instead of leaving it as it was.
    Bytes out{9};
    EXPECT_EQ(EncodeJls(in, c.layout, 0, &out), c.status);
    EXPECT_TRUE(out.empty());
  }
}

TEST(JlsCodec, BadStreamsGiveClearStatuses) {
  const FrameLayout l = Layout(24, 32, 1, 16, 12);
  const Bytes native = Frame(l, 11);
  Bytes stream;
  ASSERT_EQ(EncodeJls(native, l, 0, &stream), CodecStatus::kOk);
  // cut(n) keeps the first n bytes of the stream.
  const auto cut = [&](size_t n) { return Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)); };
  Bytes padded = stream;
  padded.push_back(0);  // the pad byte of an odd fragment
  Bytes wide = stream;
  // SOF55: FF F7, length, precision, height, width.
  size_t sof = 0;
  while (sof + 1 < wide.size() && !(wide[sof] == 0xFF && wide[sof + 1] == 0xF7)) ++sof;
  ASSERT_LT(sof + 9, wide.size());
  // Byte sof + 8 is the low byte of the big-endian width, so 32 becomes 33 and the stream no
  // longer matches the layout's columns.
  wide[sof + 8] ^= 0x01;
  // SOI then a SOF0 header for one 8-bit component of 24 rows by 32 columns, so its size matches l
  // and it is refused as unsupported, not as a mismatch.
  const Bytes baseline = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x18, 0x00, 0x20, 0x01, 0x01, 0x11, 0x00};
  const struct {
    const char* name;
    Bytes in;
    FrameLayout layout;
    CodecStatus status;
  } cases[] = {
      {"whole", stream, l, CodecStatus::kOk},
      {"with a pad byte", padded, l, CodecStatus::kOk},
      {"empty", {}, l, CodecStatus::kTruncated},
      {"not JPEG", {1, 2, 3, 4, 5, 6}, l, CodecStatus::kMalformed},
      {"SOI alone", {0xFF, 0xD8}, l, CodecStatus::kTruncated},
      {"cut in the header", cut(12), l, CodecStatus::kTruncated},
      {"cut in the scan", cut(stream.size() / 2), l, CodecStatus::kTruncated},
      {"cut before EOI", cut(stream.size() - 2), l, CodecStatus::kTruncated},
      {"other width", wide, l, CodecStatus::kMismatch},
      {"other rows expected", stream, Layout(23, 32, 1, 16, 12), CodecStatus::kMismatch},
      {"8-bit cells for 12 bits", stream, Layout(24, 32, 1, 8, 8), CodecStatus::kMismatch},
      {"three samples expected", stream, Layout(24, 32, 3, 16, 12), CodecStatus::kMismatch},
      {"32-bit cells", stream, Layout(24, 32, 1, 32, 32), CodecStatus::kUnsupported},
      {"a DCT frame", baseline, l, CodecStatus::kUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0xAB fill makes any byte the decoder leaves untouched show in the checks below.
    Bytes out(NativeFrameBytes(c.layout), 0xAB);
    JlsFrameInfo info;
    EXPECT_EQ(DecodeJls(c.in, c.layout, out, &info), c.status) << info.message;
    if (c.status == CodecStatus::kOk) {
      // The success cases must equal the source with each high byte masked to 0x0F, clearing bits
      // 12 to 15 because l stores 12 bits in 16; a buffer of another size is compared with itself.
      EXPECT_EQ(out, native.size() == out.size() ? [&] {
        Bytes masked = native;
        for (size_t i = 1; i < masked.size(); i += 2) masked[i] &= 0x0F;
        return masked;
      }() : out);
    } else {
      EXPECT_EQ(out, Bytes(out.size(), 0)) << "bytes not decoded are zero";
    }
  }
  // Any single damaged byte: a status, never a crash or a read past the input.
  for (size_t at = 0; at < stream.size(); ++at) {
    // Every byte in turn becomes 0x00, 0xFF (a marker prefix) and itself XOR 0x5A; the status is
    // discarded, so only the decode's completion is tested.
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(stream[at] ^ 0x5A)}) {
      Bytes damaged = stream;
      damaged[at] = value;
      Bytes out(NativeFrameBytes(l));
      (void)DecodeJls(damaged, l, out);
    }
  }
}

}  // namespace
}  // namespace zd::codec
