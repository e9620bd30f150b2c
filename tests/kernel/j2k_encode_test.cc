// The JPEG 2000 encoder: lossless round trips through our decoder, what the
// options put into the codestream, lossy rate control and its refusals.
#include "kernel/filters/j2k/j2k_encode.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "imaging/j2k_options.h"
#include "kernel/filters/j2k/j2k_codec.h"

namespace zd::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a FrameLayout field by field; `planar` defaults to interleaved.
FrameLayout Layout(uint32_t rows, uint32_t columns, uint16_t spp, uint16_t bits, uint16_t stored, bool isSigned,
                   bool planar = false) {
  FrameLayout l;
  l.rows = rows;
  l.columns = columns;
  l.samplesPerPixel = spp;
  l.bitsAllocated = bits;
  l.bitsStored = stored;
  l.isSigned = isSigned;
  l.planar = planar;
  return l;
}

// Linear congruential step. The top 24 bits are returned because the low bits of such a generator
// repeat with short periods. From state 1, the state becomes 1015568748 and the result is 3967065.
uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Stored samples over the whole range of Bits Stored (both extremes
// included), a smooth ramp plus `noise` levels of noise; signed ones
// sign-extended to Bits Allocated as PS3.5 8.1.1 stores them.
std::vector<int32_t> Samples(const FrameLayout& l, uint32_t noise, uint32_t seed) {
  const size_t count = size_t{l.rows} * l.columns * l.samplesPerPixel;
  const int64_t range = int64_t{1} << l.bitsStored;
  const int64_t low = l.isSigned ? -range / 2 : 0;
  std::vector<int32_t> v(count);
  uint32_t state = seed;
  for (size_t i = 0; i < count; ++i) {
    const size_t pixel = i / l.samplesPerPixel, c = i % l.samplesPerPixel;
    const size_t x = pixel % l.columns, y = pixel / l.columns;
    // The ramp climbs the full range across the columns and half the range down the rows, and each
    // component is shifted by a third of the range. For 8 bits and 23 columns, x = 22 contributes
    // 244 before the row and noise terms; the modulo below wraps any overflow.
    int64_t s = static_cast<int64_t>((x * range) / l.columns + (y * range) / (2 * l.rows) + c * range / 3);
    if (noise > 0) s += Next(state) % noise;
    v[i] = static_cast<int32_t>(low + s % range);
  }
  // Forces the first and last samples to the two extremes so that both ends of Bits Stored are
  // coded. A single sample is left alone, since one slot cannot hold both.
  if (count > 1) v[0] = static_cast<int32_t>(low), v[count - 1] = static_cast<int32_t>(low + range - 1);
  return v;
}

// The samples (interleaved, pixel by pixel) as a native frame of the layout.
Bytes Native(const std::vector<int32_t>& samples, const FrameLayout& l) {
  Bytes out(NativeFrameBytes(l));
  // `samples` is interleaved, so i counts samples and p × spp + c == i.
  const size_t bytes = l.bitsAllocated / 8, spp = l.samplesPerPixel, pixels = samples.size() / spp;
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t p = i / spp, c = i % spp;
    // The interleaved offset is simply i × bytes; the planar offset regroups by component as in
    // the decode test.
    const size_t at = l.planar ? (c * pixels + p) * bytes : i * bytes;
    for (size_t b = 0; b < bytes; ++b) out[at + b] = static_cast<uint8_t>(static_cast<uint32_t>(samples[i]) >> (8 * b));
  }
  return out;
}

FILEJ2KOPTIONS Defaults() { return zd::imaging::DefaultJ2kOptions(); }

// Mean squared error over samples read little-endian, with 16-bit signed values reinterpreted as
// int16_t; only 1- and 2-byte samples are handled. The peak is 2^Bits Stored − 1, e.g. 4095 for 12
// bits. Identical frames return 1e9, so "greater than" checks still hold for lossless results.
double Psnr(const Bytes& a, const Bytes& b, const FrameLayout& l) {
  double sum = 0;
  const size_t bytes = l.bitsAllocated / 8, n = a.size() / bytes;
  for (size_t i = 0; i < n; ++i) {
    int32_t x = a[i * bytes], y = b[i * bytes];
    if (bytes == 2) x |= a[i * 2 + 1] << 8, y |= b[i * 2 + 1] << 8;
    if (l.isSigned && bytes == 2) x = static_cast<int16_t>(x), y = static_cast<int16_t>(y);
    sum += double(x - y) * (x - y);
  }
  const double peak = std::ldexp(1.0, l.bitsStored) - 1;
  return sum == 0 ? 1e9 : 10 * std::log10(peak * peak * n / sum);
}

// The main header's fields the options set (ISO 15444-1 A.5.1, A.6.1, A.6.4).
struct MainHeader {
  // Fields that are zero or 99 show that the matching segment was never seen.
  uint32_t xOffset = 0, yOffset = 0, tileWidth = 0, tileHeight = 0, tileX = 0, tileY = 0;
  uint32_t components = 0, progression = 99, mct = 99, levels = 99, cbWidth = 0, cbHeight = 0, wavelet = 99;
  uint32_t guardBits = 99;
  // One entry per component, in the order SIZ lists them.
  std::vector<uint32_t> ssiz, xr, yr;  // per component: Ssiz byte, sub-sampling
};

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// Walks the main-header segments from just after SOC and stops at SOT (0x90) or at any byte that
// is not a marker. Each step skips 2 + the segment length, and d points past the marker and its
// length.
MainHeader ReadMainHeader(const Bytes& cs) {
  MainHeader h;
  EXPECT_TRUE(cs.size() > 4 && cs[0] == 0xFF && cs[1] == 0x4F && cs[2] == 0xFF && cs[3] == 0x51) << "not a bare codestream";
  size_t at = 2;
  while (at + 4 <= cs.size() && cs[at] == 0xFF && cs[at + 1] != 0x90) {
    const uint8_t marker = cs[at + 1];
    const uint8_t* d = &cs[at + 4];
    if (marker == 0x51) {  // SIZ
      // SIZ data: Rsiz, Xsiz and Ysiz come first, so the offsets start at 10, the tile size at 18
      // and the tile offsets at 26. Csiz is at 34 and the three-byte component entries start at
      // 36.
      h.xOffset = Be32(d + 10), h.yOffset = Be32(d + 14);
      h.tileWidth = Be32(d + 18), h.tileHeight = Be32(d + 22), h.tileX = Be32(d + 26), h.tileY = Be32(d + 30);
      h.components = Be16(d + 34);
      for (uint32_t c = 0; c < h.components; ++c) {
        h.ssiz.push_back(d[36 + 3 * c]), h.xr.push_back(d[37 + 3 * c]), h.yr.push_back(d[38 + 3 * c]);
      }
    } else if (marker == 0x52) {  // COD
      // COD data: Scod, then progression at 1, the layer count, MCT at 4, decomposition levels at
      // 5, code-block exponents at 6 and 7, style at 8 and the wavelet at 9. A code-block size is
      // 2^(exponent + 2), so exponent 2 means 16.
      h.progression = d[1], h.mct = d[4], h.levels = d[5];
      h.cbWidth = 1u << (d[6] + 2), h.cbHeight = 1u << (d[7] + 2), h.wavelet = d[9];
    } else if (marker == 0x5C) {  // QCD
      // The guard-bit count is the top three bits of Sqcd.
      h.guardBits = d[0] >> 5;
    }
    at += 2 + Be16(&cs[at + 2]);
  }
  return h;
}

TEST(J2kEncode, LosslessRoundTrips) {
  struct Case {
    const char* name;
    FrameLayout layout;
    bool transform;
  };
  const Case cases[] = {
      {"1x1 8-bit", Layout(1, 1, 1, 8, 8, false), false},
      {"1x1 16-bit signed", Layout(1, 1, 1, 16, 16, true), false},
      {"odd 7x13 8-bit", Layout(7, 13, 1, 8, 8, false), false},
      {"2-bit in 8", Layout(9, 10, 1, 8, 2, false), false},
      {"7-bit signed in 8", Layout(12, 11, 1, 8, 7, true), false},
      {"12-bit", Layout(33, 17, 1, 16, 12, false), false},
      {"12-bit signed", Layout(48, 64, 1, 16, 12, true), false},
      {"16-bit", Layout(31, 29, 1, 16, 16, false), false},
      {"16-bit signed", Layout(29, 31, 1, 16, 16, true), false},
      {"one row of 3 x 500 (levels capped)", Layout(3, 500, 1, 16, 16, true), false},
      {"RGB 8-bit, RCT", Layout(19, 23, 3, 8, 8, false), true},
      {"RGB 8-bit, no transform", Layout(19, 23, 3, 8, 8, false), false},
      {"RGB 8-bit planar, RCT", Layout(20, 21, 3, 8, 8, false, true), true},
      {"RGB 16-bit, RCT", Layout(15, 16, 3, 16, 16, false), true},
      {"RGB 12-bit signed planar", Layout(15, 16, 3, 16, 12, true, true), false},
      {"4 samples (transform ignored)", Layout(8, 9, 4, 8, 8, false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Noise level 7 and seed 1 keep the samples reproducible while making them less smooth than a
    // plain ramp.
    const Bytes native = Native(Samples(c.layout, 7, 1), c.layout);
    Bytes stream;
    J2kEncodeInfo encoded;
    // Lossless with quality 0. The colour transform is requested per case and reported back
    // through `encoded`.
    ASSERT_EQ(EncodeJ2k(native, c.layout, Defaults(), true, 0, c.transform, &stream, &encoded), CodecStatus::kOk)
        << encoded.message;
    Bytes decoded(native.size());
    J2kFrameInfo info;
    ASSERT_EQ(DecodeJ2k(stream, c.layout, decoded, &info), CodecStatus::kOk) << info.message;
    EXPECT_EQ(decoded, native);
    EXPECT_TRUE(info.reversible);
    EXPECT_FALSE(info.jp2Boxes);
    // The transform applies only with exactly three samples per pixel; the four-sample case asks
    // for it and must not get it.
    EXPECT_EQ(info.multiComponentTransform, c.transform && c.layout.samplesPerPixel == 3);
    EXPECT_EQ(encoded.multiComponentTransform, info.multiComponentTransform);
    // Coded as stored: Bits Stored of precision, signed for pixel representation 1.
    EXPECT_EQ(info.precision, c.layout.bitsStored);
    EXPECT_EQ(info.isSigned, c.layout.isSigned);
    const MainHeader h = ReadMainHeader(stream);
    const uint32_t side = std::min(c.layout.rows, c.layout.columns);
    // Expected levels are min(5, floor(log2 of the smaller side)): 1 × 1 gives 0, 7 × 13 gives 2,
    // and 3 × 500 gives 1.
    EXPECT_EQ(h.levels, std::min<uint32_t>(5, static_cast<uint32_t>(std::log2(side))));
    EXPECT_EQ(h.wavelet, 1u);  // 5-3
  }
}

TEST(J2kEncode, BitsAboveBitsStoredAreIgnored) {
  // 12-bit samples with junk above bit 11: unsigned ones lose it, signed ones
  // are read from their 12 bits (0x0FFB is -5) and come back sign-extended.
  for (const bool isSigned : {false, true}) {
    const FrameLayout l = Layout(4, 4, 1, 16, 12, isSigned);
    Bytes native(32), want(32);
    for (size_t i = 0; i < 16; ++i) {
      // (i × 273) & 0x0FFF spreads values over 12 bits; i = 15 gives 0x0FFF, which is -1 when
      // signed.
      const uint16_t stored = static_cast<uint16_t>((i * 273) & 0x0FFF);
      // (i % 5) << 12 sets junk in bits 12 to 14, which the encoder must ignore.
      const uint16_t junk = static_cast<uint16_t>(stored | ((i % 5) << 12));
      // A signed sample with bit 11 set is expected back with bits 12 to 15 set.
      const uint16_t value = isSigned && (stored & 0x800) ? static_cast<uint16_t>(stored | 0xF000) : stored;
      native[2 * i] = static_cast<uint8_t>(junk), native[2 * i + 1] = static_cast<uint8_t>(junk >> 8);
      want[2 * i] = static_cast<uint8_t>(value), want[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    Bytes stream, decoded(32);
    ASSERT_EQ(EncodeJ2k(native, l, Defaults(), true, 0, false, &stream), CodecStatus::kOk);
    ASSERT_EQ(DecodeJ2k(stream, l, decoded), CodecStatus::kOk);
    EXPECT_EQ(decoded, want) << (isSigned ? "signed" : "unsigned");
  }
}

TEST(J2kEncode, OptionsReachTheCodestream) {
  // Tiles with offsets, every progression order, code-blocks, guard bits and
  // levels; each stream still gives its samples back.
  const FrameLayout l = Layout(70, 90, 3, 8, 8, false);
  // Noise level 30 and seed 2 keep every tile from being flat.
  const Bytes native = Native(Samples(l, 30, 2), l);
  for (uint32_t progression = 0; progression <= 4; ++progression) {
    SCOPED_TRACE(::testing::Message() << "progression " << progression);
    FILEJ2KOPTIONS o = Defaults();
    o.progression = progression;
    // Image offsets 5 and 3 with tile offsets 2 and 1; each tile offset stays at or below its
    // image offset.
    o.imageOffsetX = 5, o.imageOffsetY = 3, o.tileOffsetX = 2, o.tileOffsetY = 1;
    o.tileWidth = 32, o.tileHeight = 16;
    o.levels = 3;
    o.codeBlockWidth = 16, o.codeBlockHeight = 128;
    o.guardBits = 4;
    Bytes stream, decoded(native.size());
    J2kEncodeInfo encoded;
    ASSERT_EQ(EncodeJ2k(native, l, o, true, 0, true, &stream, &encoded), CodecStatus::kOk) << encoded.message;
    const MainHeader h = ReadMainHeader(stream);
    EXPECT_EQ(h.progression, progression);
    EXPECT_EQ(h.xOffset, 5u);
    EXPECT_EQ(h.yOffset, 3u);
    EXPECT_EQ(h.tileWidth, 32u);
    EXPECT_EQ(h.tileHeight, 16u);
    EXPECT_EQ(h.tileX, 2u);
    EXPECT_EQ(h.tileY, 1u);
    // The reference grid ends at 90 + 5 = 95 and 70 + 3 = 73, so tiles from (2, 1) need ceil(93 /
    // 32) = 3 columns and ceil(72 / 16) = 5 rows.
    EXPECT_EQ(encoded.tiles, 3u * 5u);  // (95 - 2) / 32 up, (73 - 1) / 16 up
    EXPECT_EQ(h.levels, 3u);
    EXPECT_EQ(h.cbWidth, 16u);
    EXPECT_EQ(h.cbHeight, 128u);
    EXPECT_EQ(h.guardBits, 4u);
    // The transform was requested with three components, so COD's MCT byte is 1.
    EXPECT_EQ(h.mct, 1u);
    ASSERT_EQ(DecodeJ2k(stream, l, decoded), CodecStatus::kOk);
    EXPECT_EQ(decoded, native);
  }
}

TEST(J2kEncode, LevelsFitTheTiles) {
  // 2^levels within the tile's smaller side (OpenJPEG refuses more), and
  // within the image's: 16 x 4 tiles allow 2, a 40 x 7 image 2.
  // A 2-sample edge tile from the even grid point 32 keeps a sample at every
  // level.
  struct Case {
    // `levels` is the request and `written` the level count expected in COD and in
    // `encoded.levels`.
    uint32_t rows, columns, tileWidth, tileHeight, levels, written;
  };
  // With image offset 3 and tile offset 1, 32 x 32 tiles leave a 2-sample
  // edge tile at grid 33: one level keeps a sample of it (34).
  struct Offsets {
    uint32_t image = 0, tile = 0;
  };
  // In order: 16 × 4 tiles cap levels at 2, a 7-row image caps them at 2, and a request of 3
  // within 64 × 64 tiles is kept. The offset case gets 1. In a 34 × 34 image with no offsets, the
  // 2-sample edge tile from grid point 32 still allows 5.
  for (const auto& [c, at] : {std::pair{Case{40, 40, 16, 4, 5, 2}, Offsets{}},
                              std::pair{Case{7, 40, 640, 480, 5, 2}, Offsets{}},
                              std::pair{Case{40, 40, 64, 64, 3, 3}, Offsets{}},
                              std::pair{Case{32, 32, 32, 32, 5, 1}, Offsets{3, 1}},
                              std::pair{Case{34, 34, 32, 32, 5, 5}, Offsets{}}}) {
    const FrameLayout l = Layout(c.rows, c.columns, 1, 8, 8, false);
    // Noisy samples (level 90, seed 6), so a wrong level count would show in the round trip.
    const Bytes native = Native(Samples(l, 90, 6), l);
    FILEJ2KOPTIONS o = Defaults();
    o.tileWidth = c.tileWidth, o.tileHeight = c.tileHeight, o.levels = c.levels;
    o.imageOffsetX = o.imageOffsetY = at.image, o.tileOffsetX = o.tileOffsetY = at.tile;
    Bytes stream, decoded(native.size());
    J2kEncodeInfo encoded;
    ASSERT_EQ(EncodeJ2k(native, l, o, true, 0, false, &stream, &encoded), CodecStatus::kOk) << encoded.message;
    EXPECT_EQ(ReadMainHeader(stream).levels, c.written);
    EXPECT_EQ(encoded.levels, c.written);
    ASSERT_EQ(DecodeJ2k(stream, l, decoded), CodecStatus::kOk);
    EXPECT_EQ(decoded, native);
  }
}

// OpenJPEG's own decode of a codestream, component by component (our
// decoder takes only full-size components).
std::vector<std::vector<int32_t>> OpenJpegComponents(const Bytes& cs, std::vector<uint32_t>* widths) {
  struct Reader {
    const Bytes* bytes;
    size_t at = 0;
  } reader{&cs};
  // OPJ_TRUE makes an input stream. Its buffer and declared length equal the codestream size, so
  // OpenJPEG knows where the data ends.
  opj_stream_t* stream = opj_stream_create(cs.size(), OPJ_TRUE);
  opj_stream_set_user_data(stream, &reader, nullptr);
  opj_stream_set_user_data_length(stream, cs.size());
  opj_stream_set_read_function(stream, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* r = static_cast<Reader*>(user);
    const size_t left = r->bytes->size() - r->at;
    // Returning (OPJ_SIZE_T)-1 is how an OpenJPEG read callback reports end of stream.
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    n = std::min<size_t>(n, left);
    std::memcpy(buffer, r->bytes->data() + r->at, n);
    r->at += n;
    return n;
  });
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_set_error_handler(codec, [](const char*, void*) {}, nullptr);
  opj_set_warning_handler(codec, [](const char*, void*) {}, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_setup_decoder(codec, &parameters);
  opj_image_t* image = nullptr;
  std::vector<std::vector<int32_t>> planes;
  if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image)) {
    for (uint32_t c = 0; c < image->numcomps; ++c) {
      const opj_image_comp_t& comp = image->comps[c];
      planes.emplace_back(comp.data, comp.data + size_t{comp.w} * comp.h);
      widths->push_back(comp.w);
    }
  }
  opj_image_destroy(image);
  opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  return planes;
}

TEST(J2kEncode, SubSampledComponentsTakeTheirGridPoints) {
  const FrameLayout l = Layout(9, 11, 3, 8, 8, false);
  const std::vector<int32_t> samples = Samples(l, 50, 3);
  FILEJ2KOPTIONS o = Defaults();
  // Sub-sampling entries come in x, y pairs per component: indices 2 and 3 belong to component 1,
  // and 4 and 5 to component 2.
  o.subsampling[2] = 2, o.subsampling[3] = 2;  // component 1: every other column and row
  o.subsampling[4] = 1, o.subsampling[5] = 3;  // component 2: every third row
  o.imageOffsetY = 1;                          // grid rows 1...9: component 2 has rows 3, 6, 9
  Bytes stream;
  ASSERT_EQ(EncodeJ2k(Native(samples, l), l, o, true, 0, false, &stream), CodecStatus::kOk);
  const MainHeader h = ReadMainHeader(stream);
  EXPECT_EQ(h.xr, (std::vector<uint32_t>{1, 2, 1}));
  EXPECT_EQ(h.yr, (std::vector<uint32_t>{1, 2, 3}));
  std::vector<uint32_t> widths;
  const auto planes = OpenJpegComponents(stream, &widths);
  ASSERT_EQ(planes.size(), 3u);
  // Component 1 covers grid columns 0 to 10 at a step of 2, giving ceil(11 / 2) = 6 samples; the
  // other two keep all 11.
  EXPECT_EQ(widths, (std::vector<uint32_t>{11, 6, 11}));
  ASSERT_EQ(planes[1].size(), 6u * 4u);  // grid rows 2, 4, 6, 8 of 1...9
  ASSERT_EQ(planes[2].size(), 11u * 3u);
  for (size_t y = 0; y < 4; ++y) {
    // Grid row 2y + 2 is image row 2y + 1 because of the row offset, and grid column 2x is image
    // column 2x. Component 1 is the second sample of its pixel.
    for (size_t x = 0; x < 6; ++x) EXPECT_EQ(planes[1][y * 6 + x], samples[((2 * y + 1) * 11 + 2 * x) * 3 + 1]);
  }
  for (size_t y = 0; y < 3; ++y) {
    // Grid rows 3, 6 and 9 are image rows 2, 5 and 8, i.e. 3y + 2.
    for (size_t x = 0; x < 11; ++x) EXPECT_EQ(planes[2][y * 11 + x], samples[((3 * y + 2) * 11 + x) * 3 + 2]);
  }
  // The colour transform needs components of one size.
  EXPECT_EQ(EncodeJ2k(Native(samples, l), l, o, true, 0, true, &stream), CodecStatus::kMismatch);
  EXPECT_TRUE(stream.empty());
}

TEST(J2kEncode, LossyRateControl) {
  // Noisy frames, so that every budget is used: the size is the native
  // frame's over the ratio, within 10 %, and the picture stays close.
  struct Case {
    const char* name;
    FrameLayout layout;
    uint32_t control;
    double ratio;  // expected native / coded
    int quality;
  };
  const Case cases[] = {
      {"8-bit, ratio 10", Layout(256, 256, 1, 8, 8, false), J2K_CONTROL_RATIO, 10, 0},
      {"12-bit signed, ratio 10", Layout(256, 192, 1, 16, 12, true), J2K_CONTROL_RATIO, 10, 0},
      {"RGB, ratio 20", Layout(128, 160, 3, 8, 8, false), J2K_CONTROL_RATIO, 20, 0},
      {"16-bit, 8000 bytes", Layout(200, 200, 1, 16, 16, false), J2K_CONTROL_SIZE, 80000.0 / 8000, 0},
      {"8-bit, quality 25", Layout(256, 256, 1, 8, 8, false), J2K_CONTROL_QUALITY, 25, 25},
      {"8-bit, quality 1 clamped to 2", Layout(256, 256, 1, 8, 8, false), J2K_CONTROL_QUALITY, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Noise of 2^(Bits Stored − 4) levels, e.g. 16 for 8-bit and 256 for 12-bit, so that the
    // budget is spent.
    const Bytes native = Native(Samples(c.layout, 1u << (c.layout.bitsStored - 4), 4), c.layout);
    FILEJ2KOPTIONS o = Defaults();
    o.compressionControl = c.control;
    // Each control reads its own field. The size case's 200 × 200 × 2 = 80000 native bytes against
    // 8000 give the expected ratio of 10. The quality cases use c.quality instead.
    o.ratio = 10;
    if (c.layout.samplesPerPixel == 3) o.ratio = 20;
    o.targetSize = 8000;
    Bytes stream, decoded(native.size());
    J2kEncodeInfo encoded;
    // Lossy, with the case's quality, and the colour transform for the RGB cases only.
    ASSERT_EQ(EncodeJ2k(native, c.layout, o, false, c.quality, c.layout.samplesPerPixel == 3, &stream, &encoded),
              CodecStatus::kOk)
        << encoded.message;
    // A 256 × 256 8-bit frame at ratio 10 expects about 6554 bytes, and must land between 90 % and
    // 110 % of that.
    const double want = native.size() / c.ratio;
    EXPECT_GT(static_cast<double>(stream.size()), 0.9 * want);
    EXPECT_LT(static_cast<double>(stream.size()), 1.1 * want);
    J2kFrameInfo info;
    ASSERT_EQ(DecodeJ2k(stream, c.layout, decoded, &info), CodecStatus::kOk) << info.message;
    EXPECT_FALSE(info.reversible);
    EXPECT_EQ(info.multiComponentTransform, c.layout.samplesPerPixel == 3);  // ICT
    // 25 dB is the floor for every lossy case.
    EXPECT_GT(Psnr(native, decoded, c.layout), 25.0);
  }

  // Less compression, better picture; control 0 keeps (nearly) everything,
  // and lossless ignores the control.
  const FrameLayout l = Layout(128, 128, 1, 16, 12, false);
  const Bytes native = Native(Samples(l, 300, 5), l);
  double previous = 0;
  // Ratios fall from 40 to 3 and then switch to lossless; each step must raise PSNR by more than 3
  // dB.
  for (const float ratio : {40.0f, 10.0f, 3.0f, 0.0f}) {
    FILEJ2KOPTIONS o = Defaults();
    o.compressionControl = ratio > 0 ? J2K_CONTROL_RATIO : J2K_CONTROL_LOSSLESS;
    o.ratio = ratio;
    Bytes stream, decoded(native.size());
    ASSERT_EQ(EncodeJ2k(native, l, o, false, 0, false, &stream), CodecStatus::kOk);
    ASSERT_EQ(DecodeJ2k(stream, l, decoded), CodecStatus::kOk);
    const double psnr = Psnr(native, decoded, l);
    EXPECT_GT(psnr, previous + 3) << "ratio " << ratio;
    previous = psnr;
  }
  // The last pass is lossless, so it reported 1e9.
  EXPECT_GT(previous, 60.0);
  FILEJ2KOPTIONS o = Defaults();
  o.compressionControl = J2K_CONTROL_RATIO;
  o.ratio = 40;
  Bytes stream, decoded(native.size());
  // With the lossless flag set, the ratio-40 control and quality 50 are ignored and the frame
  // comes back exactly.
  ASSERT_EQ(EncodeJ2k(native, l, o, true, 50, false, &stream), CodecStatus::kOk);
  ASSERT_EQ(DecodeJ2k(stream, l, decoded), CodecStatus::kOk);
  EXPECT_EQ(decoded, native);
}

TEST(J2kEncode, Refusals) {
  const FrameLayout gray = Layout(16, 16, 1, 16, 12, false);
  // A correctly sized frame for `gray`; the size-mismatch case swaps it in for a 16 × 17 layout.
  const Bytes native(NativeFrameBytes(gray), 1);
  struct Case {
    const char* name;
    FrameLayout layout;
    std::function<void(FILEJ2KOPTIONS&)> edit;
    bool lossless;
    CodecStatus status;
  };
  auto none = [](FILEJ2KOPTIONS&) {};
  const Case cases[] = {
      {"32-bit samples", Layout(16, 8, 1, 32, 32, false), none, true, CodecStatus::kUnsupported},
      {"1-bit samples", Layout(16, 256, 1, 1, 1, false), none, true, CodecStatus::kUnsupported},
      {"5 samples", Layout(16, 16, 5, 8, 8, false), none, true, CodecStatus::kUnsupported},
      {"input of another size", Layout(16, 17, 1, 16, 12, false), none, true, CodecStatus::kMismatch},
      {"bits stored over allocated", Layout(16, 16, 1, 16, 17, false), none, true, CodecStatus::kMismatch},
      {"code-block 128 x 64", gray, [](FILEJ2KOPTIONS& o) { o.codeBlockWidth = 128; }, true, CodecStatus::kMismatch},
      {"code-block 48", gray, [](FILEJ2KOPTIONS& o) { o.codeBlockHeight = 48; }, true, CodecStatus::kMismatch},
      {"progression 5", gray, [](FILEJ2KOPTIONS& o) { o.progression = 5; }, true, CodecStatus::kMismatch},
      {"guard bits 8", gray, [](FILEJ2KOPTIONS& o) { o.guardBits = 8; }, true, CodecStatus::kMismatch},
      {"sub-sampling 0", gray, [](FILEJ2KOPTIONS& o) { o.subsampling[1] = 0; }, true, CodecStatus::kMismatch},
      {"tile offset past the image's", gray, [](FILEJ2KOPTIONS& o) { o.tileOffsetX = 1; }, true,
       CodecStatus::kMismatch},
      {"image offset at the first tile's end", gray,
       [](FILEJ2KOPTIONS& o) { o.imageOffsetX = 64, o.tileWidth = 64; }, true, CodecStatus::kMismatch},
      {"tile width 0", gray, [](FILEJ2KOPTIONS& o) { o.tileWidth = 0; }, true, CodecStatus::kMismatch},
      {"more than 16384 tiles", Layout(512, 512, 1, 8, 8, false),
       [](FILEJ2KOPTIONS& o) { o.tileWidth = o.tileHeight = 2, o.levels = 0; }, true, CodecStatus::kMismatch},
      {"lossy ratio 0", gray, [](FILEJ2KOPTIONS& o) { o.compressionControl = 1, o.ratio = 0; }, false,
       CodecStatus::kMismatch},
      {"lossy target size 0", gray, [](FILEJ2KOPTIONS& o) { o.compressionControl = 2, o.targetSize = 0; }, false,
       CodecStatus::kMismatch},
      {"compression control 4", gray, [](FILEJ2KOPTIONS& o) { o.compressionControl = 4; }, false,
       CodecStatus::kMismatch},
  };
  for (const Case& c : cases) {
    FILEJ2KOPTIONS o = Defaults();
    c.edit(o);
    // The output starts with five bytes of 9 so that the test can see it emptied on refusal.
    Bytes in(NativeFrameBytes(c.layout), 1), stream(5, 9);
    // `c.name` is a const char*, so it is compared through std::string rather than by pointer.
    if (c.name == std::string("input of another size")) in = native;
    J2kEncodeInfo info;
    EXPECT_EQ(EncodeJ2k(in, c.layout, o, c.lossless, 10, false, &stream, &info), c.status) << c.name;
    EXPECT_TRUE(stream.empty()) << c.name;
    // Every refusal must also leave a non-empty message.
    EXPECT_NE(info.message[0], '\0') << c.name;
  }
  // A null output pointer is refused as a mismatch.
  EXPECT_EQ(EncodeJ2k(native, gray, Defaults(), true, 0, false, nullptr), CodecStatus::kMismatch);
}

}  // namespace
}  // namespace zd::codec
