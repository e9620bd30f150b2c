#include "imaging/rle_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zd::codec {
namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A fragment of the given segments, offsets filled in.
Bytes Fragment(std::initializer_list<Bytes> segments) {
  Bytes f(64, 0);
  Put32(&f, 0, static_cast<uint32_t>(segments.size()));
  size_t k = 0;
  for (const Bytes& s : segments) {
    Put32(&f, 4 + 4 * k++, static_cast<uint32_t>(f.size()));
    f.insert(f.end(), s.begin(), s.end());
  }
  return f;
}

FrameLayout Layout(uint32_t rows, uint32_t columns, uint16_t spp, uint16_t bits, bool planar = false) {
  FrameLayout l;
  l.rows = rows;
  l.columns = columns;
  l.samplesPerPixel = spp;
  l.bitsAllocated = bits;
  l.bitsStored = bits;
  l.planar = planar;
  return l;
}

CodecStatus Decode(const Bytes& in, const FrameLayout& layout, Bytes* out) {
  out->assign(NativeFrameBytes(layout), 0xEE);
  return DecodeRle(in, layout, *out);
}

TEST(RleDecode, ByteRunCodes) {
  struct Case {
    const char* name;
    Bytes segment;
    Bytes expected;  // 8 pixels of 8-bit grey
  };
  const Case cases[] = {
      {"literals", {7, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"replicate 257-n", {0xFB, 9, 1, 4, 5}, {9, 9, 9, 9, 9, 9, 4, 5}},
      {"128 is a no-op", {0x80, 0xFA, 3, 0x80, 0, 7, 0x80}, {3, 3, 3, 3, 3, 3, 3, 7}},
      {"a run past the frame is cut", {0x81, 2, 0x81, 5}, {2, 2, 2, 2, 2, 2, 2, 2}},
      {"pad byte after a full frame", {0xF9, 6, 0}, {6, 6, 6, 6, 6, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Decode(Fragment({c.segment}), Layout(2, 4, 1, 8), &out), CodecStatus::kOk) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(RleDecode, FirstSegmentHoldsTheMostSignificantByte) {
  // 16-bit grey, 2 pixels: 0x1234, 0xABCD.
  Bytes out;
  EXPECT_EQ(Decode(Fragment({{1, 0x12, 0xAB}, {1, 0x34, 0xCD}}), Layout(1, 2, 1, 16), &out), CodecStatus::kOk);
  EXPECT_EQ(out, (Bytes{0x34, 0x12, 0xCD, 0xAB}));
  // 32-bit grey, one pixel 0x01020304.
  EXPECT_EQ(Decode(Fragment({{0, 1}, {0, 2}, {0, 3}, {0, 4}}), Layout(1, 1, 1, 32), &out), CodecStatus::kOk);
  EXPECT_EQ(out, (Bytes{4, 3, 2, 1}));
}

TEST(RleDecode, ColourSamplesFollowThePlanarConfiguration) {
  // Two RGB pixels of 16 bits: R = 0x0102, 0x0304; G = 0x1112, 0x1314; B = 0x2122, 0x2324.
  const Bytes in = Fragment({{1, 0x01, 0x03}, {1, 0x02, 0x04}, {1, 0x11, 0x13}, {1, 0x12, 0x14},
                             {1, 0x21, 0x23}, {1, 0x22, 0x24}});
  Bytes out;
  EXPECT_EQ(Decode(in, Layout(1, 2, 3, 16, false), &out), CodecStatus::kOk);
  EXPECT_EQ(out, (Bytes{0x02, 0x01, 0x12, 0x11, 0x22, 0x21, 0x04, 0x03, 0x14, 0x13, 0x24, 0x23}));
  EXPECT_EQ(Decode(in, Layout(1, 2, 3, 16, true), &out), CodecStatus::kOk);
  EXPECT_EQ(out, (Bytes{0x02, 0x01, 0x04, 0x03, 0x12, 0x11, 0x14, 0x13, 0x22, 0x21, 0x24, 0x23}));
  // 8-bit RGB planar: each segment is one plane.
  const Bytes rgb = Fragment({{0xFF, 7}, {1, 8, 9}, {0xFF, 5}});
  EXPECT_EQ(Decode(rgb, Layout(1, 2, 3, 8, true), &out), CodecStatus::kOk);
  EXPECT_EQ(out, (Bytes{7, 7, 8, 9, 5, 5}));
  EXPECT_EQ(Decode(rgb, Layout(1, 2, 3, 8, false), &out), CodecStatus::kOk);
  EXPECT_EQ(out, (Bytes{7, 8, 5, 7, 9, 5}));
}

TEST(RleDecode, BrokenHeadersAreRefused) {
  const Bytes good = Fragment({{1, 0x12, 0xAB}, {1, 0x34, 0xCD}});
  struct Case {
    const char* name;
    Bytes in;
    CodecStatus status;
  };
  Bytes zero = good, sixteen = good, three = good, inHeader = good, backwards = good, same = good, past = good;
  Put32(&zero, 0, 0);
  Put32(&sixteen, 0, 16);
  Put32(&three, 0, 3);
  Put32(&inHeader, 4, 60);
  Put32(&backwards, 8, 63);
  Put32(&same, 8, 64);
  Put32(&past, 8, static_cast<uint32_t>(good.size() + 1));
  const Case cases[] = {
      {"no segments", zero, CodecStatus::kMalformed},
      {"sixteen segments", sixteen, CodecStatus::kMalformed},
      {"count not of the layout", three, CodecStatus::kMismatch},
      {"offset inside the header", inHeader, CodecStatus::kMalformed},
      {"offset going back", backwards, CodecStatus::kMalformed},
      {"two segments at one offset", same, CodecStatus::kMalformed},
      {"offset past the fragment", past, CodecStatus::kMalformed},
      {"header cut short", Bytes(good.begin(), good.begin() + 40), CodecStatus::kTruncated},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Decode(c.in, Layout(1, 2, 1, 16), &out), c.status) << c.name;
    if (c.in != past) {
      EXPECT_EQ(out, Bytes(4, 0)) << c.name;  // refused before any segment was read
    }
  }
  // A layout RLE cannot hold, and an output of the wrong size.
  Bytes out(3);
  EXPECT_EQ(DecodeRle(good, Layout(1, 1, 1, 12), out), CodecStatus::kUnsupported);
  EXPECT_EQ(DecodeRle(good, Layout(1, 2, 1, 16), out), CodecStatus::kMismatch);
  out.resize(4 * 4 * 4);
  EXPECT_EQ(DecodeRle(good, Layout(1, 4, 4, 32), out), CodecStatus::kUnsupported);  // 16 segments
}

TEST(RleDecode, ShortSegmentsKeepWhatTheyHoldAndZeroTheRest) {
  Bytes out;
  // The literal promises 4 bytes and the fragment has 2.
  EXPECT_EQ(Decode(Fragment({{3, 1, 2}}), Layout(1, 6, 1, 8), &out), CodecStatus::kTruncated);
  EXPECT_EQ(out, (Bytes{1, 2, 0, 0, 0, 0}));
  // The replicate code is the segment's last byte.
  EXPECT_EQ(Decode(Fragment({{0xFF, 4, 0xFE}}), Layout(1, 6, 1, 8), &out), CodecStatus::kTruncated);
  EXPECT_EQ(out, (Bytes{4, 4, 0, 0, 0, 0}));
  // 16-bit: the first segment ends early, the second is whole.
  EXPECT_EQ(Decode(Fragment({{0, 0x12}, {1, 0x34, 0x56}}), Layout(1, 2, 1, 16), &out), CodecStatus::kTruncated);
  EXPECT_EQ(out, (Bytes{0x34, 0x12, 0x56, 0x00}));
  // The last segment's offset lies past the fragment's end: the others still decode.
  Bytes cut = Fragment({{1, 0x12, 0xAB}, {1, 0x34, 0xCD}});
  cut.resize(66);
  EXPECT_EQ(Decode(cut, Layout(1, 2, 1, 16), &out), CodecStatus::kMalformed);
  EXPECT_EQ(out, (Bytes{0x00, 0x12, 0x00, 0x00}));
}

// Rows that mix long runs, runs of two and three, and noise.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n;) {
    x = x * 1103515245u + 12345u;
    const size_t len = std::min<size_t>(n - i, (x >> 16) % 5 == 0 ? (x >> 8) % 300 + 1 : (x >> 20) % 4 + 1);
    const uint8_t v = static_cast<uint8_t>(x >> 24);
    for (size_t j = 0; j < len; ++j) b[i + j] = (x >> 13) % 3 == 0 ? static_cast<uint8_t>(v + j) : v;
    i += len;
  }
  return b;
}

TEST(RleEncode, RoundTripsEveryLayout) {
  for (uint16_t bits : {8, 16, 32}) {
    for (uint16_t spp : {1, 3}) {
      for (bool planar : {false, true}) {
        for (uint32_t columns : {1u, 7u, 130u, 301u}) {
          const FrameLayout layout = Layout(5, columns, spp, bits, planar);
          const Bytes native = Pattern(NativeFrameBytes(layout), bits * 7 + spp + columns);
          Bytes encoded;
          ASSERT_EQ(EncodeRle(native, layout, &encoded), CodecStatus::kOk);
          Bytes decoded;
          EXPECT_EQ(Decode(encoded, layout, &decoded), CodecStatus::kOk);
          EXPECT_EQ(decoded, native) << bits << " bits, " << spp << " samples, planar " << planar
                                     << ", " << columns << " columns";
          // Every segment starts at an even offset, and the fragment is even.
          const uint32_t count = encoded[0];
          EXPECT_EQ(count, spp * bits / 8u);
          for (uint32_t k = 0; k < count; ++k) EXPECT_EQ(encoded[4 + 4 * k] % 2, 0);
          EXPECT_EQ(encoded.size() % 2, 0u);
        }
      }
    }
  }
}

TEST(RleEncode, RunsAndLiteralsStayWithinTheirLimitsAndRows) {
  // Two rows of 300: the first all equal, the second all different.
  Bytes native(600);
  for (size_t i = 0; i < 300; ++i) native[i] = 9;
  for (size_t i = 300; i < 600; ++i) native[i] = static_cast<uint8_t>(i * 7);
  Bytes encoded;
  ASSERT_EQ(EncodeRle(native, Layout(2, 300, 1, 8), &encoded), CodecStatus::kOk);
  const Bytes expectedStart = {0x81, 9, 0x81, 9, 0xD5, 9, 127};  // 128 + 128 + 44, then a literal of 128
  EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), encoded.begin() + 64));
  // Literal codes: 128, 128, 44 bytes: 3 + 300 bytes for the second row.
  EXPECT_EQ(encoded.size(), 64 + 6 + 3 + 300 + 1u);  // + the pad to even length
  // Two equal bytes stay in a literal; three make a run.
  const Bytes pairs = {1, 1, 2, 3, 3, 3, 4};
  ASSERT_EQ(EncodeRle(pairs, Layout(1, 7, 1, 8), &encoded), CodecStatus::kOk);
  EXPECT_EQ(Bytes(encoded.begin() + 64, encoded.end()), (Bytes{2, 1, 1, 2, 0xFE, 3, 0, 4}));
}

TEST(RleEncode, RefusesWhatItCannotHold) {
  Bytes encoded;
  EXPECT_EQ(EncodeRle(Bytes(3), Layout(1, 2, 1, 16), &encoded), CodecStatus::kMismatch);
  EXPECT_EQ(EncodeRle(Bytes(2), Layout(1, 1, 1, 12), &encoded), CodecStatus::kUnsupported);
  EXPECT_EQ(EncodeRle(Bytes(16), Layout(1, 1, 4, 32), &encoded), CodecStatus::kUnsupported);
}

}  // namespace
}  // namespace zd::codec
