// The data set's JPEG 2000 options: defaults, each field's rule, and the
// sizes the getters and the setter take.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace {

FILEJ2KOPTIONS Defaults() {
  ZDicomDS ds(nullptr);
  FILEJ2KOPTIONS o;
  std::memset(&o, 0xA5, sizeof o);
  EXPECT_EQ(ds.GetDefaultJ2KOptions(&o, sizeof o), DICOM_SUCCESS);
  return o;
}

TEST(J2kOptions, LayoutAndDefaults) {
  // The record's words in their defined order.
  EXPECT_EQ(offsetof(FILEJ2KOPTIONS, compressionControl), 12u);
  EXPECT_EQ(offsetof(FILEJ2KOPTIONS, tileWidth), 32u);
  EXPECT_EQ(offsetof(FILEJ2KOPTIONS, subsampling), 48u);
  EXPECT_EQ(offsetof(FILEJ2KOPTIONS, levels), 72u);
  EXPECT_EQ(offsetof(FILEJ2KOPTIONS, guardBits), 92u);
  EXPECT_EQ(offsetof(FILEJ2KOPTIONS, reserved2), 104u);
  EXPECT_EQ(offsetof(FILEJ2KOPTIONS, rate), 120u);
  EXPECT_EQ(offsetof(FILEJ2KOPTIONS, reserved3), 124u);

  const FILEJ2KOPTIONS d = Defaults();
  // Thirty-five 32-bit words fill the 140 bytes that word 0, the struct size, reports. Each offset
  // above divided by four gives its word: tileWidth at 32 is word 8 (640), levels at 72 is word 18
  // (5), guardBits at 92 is word 23 (2).
  const uint32_t expected[35] = {140, 1, 1, 3, 0 /* ratio */, 10240, 0, 0, 640, 480, 0, 0, 1, 1, 1, 1, 1, 1,
                                 5,   0, 64, 64, 0, 2, 0, 8, 0, 0, 0, 0, 0 /* rate */, 0, 0, 0, 0};
  uint32_t words[35];
  std::memcpy(words, &d, sizeof words);
  for (int i = 0; i < 35; ++i) {
    // Word 4 holds the float ratio and word 30 holds the float rate (byte 120 / 4). They are
    // checked below as float values, not as raw bit patterns.
    if (i == 4 || i == 30) continue;
    EXPECT_EQ(words[i], expected[i]) << "word " << i;
  }
  EXPECT_EQ(d.ratio, 15.0f);
  EXPECT_EQ(d.rate, 0.5f);

  // A new data set holds the defaults, and they validate.
  ZDicomDS ds(nullptr);
  FILEJ2KOPTIONS held;
  ASSERT_EQ(ds.GetJ2KOptions(&held, sizeof held), DICOM_SUCCESS);
  // The comparison covers the whole record, reserved words included, so a new data set must hold
  // exactly the bytes the default getter writes.
  EXPECT_EQ(std::memcmp(&held, &d, sizeof d), 0);
  EXPECT_EQ(ds.ValidateJ2KOptions(&d), DICOM_SUCCESS);
}

// Each case edits a copy of the defaults and gives the one code that both ValidateJ2KOptions and
// SetJ2KOptions must return.
struct RuleCase {
  const char* name;
  std::function<void(FILEJ2KOPTIONS&)> edit;
  uint16_t code;
};

// Code-block worked numbers: 4 x 1024 is 4096 = 2^12 and passes, while 128 x 64 is 8192 and fails.
// Tile worked numbers, with the default 5 levels and 640 x 480 tiles: 6 levels need 2^7 = 128 rows
// and pass, while 7 levels need 256, so a 128-row tile fails. 40 levels would need 2^41, which is
// beyond any 32-bit tile size.
TEST(J2kOptions, EachFieldsRule) {
  // Offset worked numbers: 700 lies within 100 to 100 + 640. A Y offset of 480 equals 0 + 480 and
  // passes, while 481 does not. For the offsets near 2^32, the tile offset plus 640 passes 2^32,
  // yet 0xFFFFFFF0 is only 240 past 0xFFFFFF00, so the upper bound must hold without wrapping.
  const std::vector<RuleCase> cases = {
      {"size 139", [](FILEJ2KOPTIONS& o) { o.structSize = 139; }, DICOM_ERROR_STRUCT_SIZE},
      {"size 0", [](FILEJ2KOPTIONS& o) { o.structSize = 0; }, DICOM_ERROR_STRUCT_SIZE},
      {"control 3", [](FILEJ2KOPTIONS& o) { o.compressionControl = 3; }, DICOM_SUCCESS},
      {"control 4", [](FILEJ2KOPTIONS& o) { o.compressionControl = 4; }, DICOM_ERROR_PARAMETER},
      {"progression 4", [](FILEJ2KOPTIONS& o) { o.progression = 4; }, DICOM_SUCCESS},
      {"progression 5", [](FILEJ2KOPTIONS& o) { o.progression = 5; }, DICOM_ERROR_PARAMETER},
      {"guard bits 7", [](FILEJ2KOPTIONS& o) { o.guardBits = 7; }, DICOM_SUCCESS},
      {"guard bits 8", [](FILEJ2KOPTIONS& o) { o.guardBits = 8; }, DICOM_ERROR_PARAMETER},
      {"mantissa 2047", [](FILEJ2KOPTIONS& o) { o.quantMantissa = 2047; }, DICOM_SUCCESS},
      {"mantissa 2048", [](FILEJ2KOPTIONS& o) { o.quantMantissa = 2048; }, DICOM_ERROR_PARAMETER},
      {"exponent 16", [](FILEJ2KOPTIONS& o) { o.quantExponent = 16; }, DICOM_SUCCESS},
      {"exponent 17", [](FILEJ2KOPTIONS& o) { o.quantExponent = 17; }, DICOM_ERROR_PARAMETER},
      // Code-blocks: powers of two, each >= 4, at most 2^12 samples together.
      {"code-block 4 x 1024", [](FILEJ2KOPTIONS& o) { o.codeBlockWidth = 4, o.codeBlockHeight = 1024; },
       DICOM_SUCCESS},
      {"code-block 128 x 64", [](FILEJ2KOPTIONS& o) { o.codeBlockWidth = 128, o.codeBlockHeight = 64; },
       DICOM_ERROR_PARAMETER},
      {"code-block 2 x 64", [](FILEJ2KOPTIONS& o) { o.codeBlockWidth = 2; }, DICOM_ERROR_PARAMETER},
      {"code-block 48 x 64", [](FILEJ2KOPTIONS& o) { o.codeBlockWidth = 48; }, DICOM_ERROR_PARAMETER},
      {"code-block 64 x 0", [](FILEJ2KOPTIONS& o) { o.codeBlockHeight = 0; }, DICOM_ERROR_PARAMETER},
      // Tiles: at least 2^(levels + 1) on each axis (5 levels: 64).
      {"tile 64 x 64", [](FILEJ2KOPTIONS& o) { o.tileWidth = o.tileHeight = 64; }, DICOM_SUCCESS},
      {"tile width 63", [](FILEJ2KOPTIONS& o) { o.tileWidth = 63; }, DICOM_ERROR_PARAMETER},
      {"tile height 63", [](FILEJ2KOPTIONS& o) { o.tileHeight = 63; }, DICOM_ERROR_PARAMETER},
      {"6 levels, tile 640 x 128", [](FILEJ2KOPTIONS& o) { o.levels = 6, o.tileHeight = 128; }, DICOM_SUCCESS},
      {"7 levels, tile 640 x 128", [](FILEJ2KOPTIONS& o) { o.levels = 7, o.tileHeight = 128; },
       DICOM_ERROR_PARAMETER},
      {"40 levels", [](FILEJ2KOPTIONS& o) { o.levels = 40; }, DICOM_ERROR_PARAMETER},
      {"0 levels, tile 2 x 2", [](FILEJ2KOPTIONS& o) { o.levels = 0, o.tileWidth = o.tileHeight = 2; },
       DICOM_SUCCESS},
      // Offsets: tile offset <= image offset <= tile offset + tile size.
      {"image offset in the first tile",
       [](FILEJ2KOPTIONS& o) { o.imageOffsetX = 700, o.tileOffsetX = 100, o.imageOffsetY = 30, o.tileOffsetY = 30; },
       DICOM_SUCCESS},
      {"image offset at the tile's end", [](FILEJ2KOPTIONS& o) { o.imageOffsetY = 480; }, DICOM_SUCCESS},
      {"image offset past the tile", [](FILEJ2KOPTIONS& o) { o.imageOffsetY = 481; }, DICOM_ERROR_PARAMETER},
      {"tile offset past the image's", [](FILEJ2KOPTIONS& o) { o.tileOffsetX = 1; }, DICOM_ERROR_PARAMETER},
      {"offsets near 2^32",
       [](FILEJ2KOPTIONS& o) { o.imageOffsetX = 0xFFFFFFF0u, o.tileOffsetX = 0xFFFFFF00u; }, DICOM_SUCCESS},
      // Fields without a rule.
      {"free fields",
       [](FILEJ2KOPTIONS& o) {
         // A negative ratio, a zero target size, a rate of 2 and any value in the flags,
         // subsampling or reserved words all validate, since no rule covers them.
         o.flags[0] = o.flags[1] = 7, o.ratio = -1, o.targetSize = 0, o.subsampling[3] = 9, o.rate = 2;
         o.reserved1 = o.reserved2[0] = o.reserved3[3] = 5;
       },
       DICOM_SUCCESS},
  };
  ZDicomDS ds(nullptr);
  for (const RuleCase& c : cases) {
    // Every case starts from fresh defaults, so each edit is tested alone.
    FILEJ2KOPTIONS o = Defaults();
    c.edit(o);
    EXPECT_EQ(ds.ValidateJ2KOptions(&o), c.code) << c.name;
    // The setter takes exactly what validates, and keeps its copy otherwise.
    FILEJ2KOPTIONS before, after;
    ds.GetJ2KOptions(&before, sizeof before);
    EXPECT_EQ(ds.SetJ2KOptions(&o), c.code) << c.name;
    ds.GetJ2KOptions(&after, sizeof after);
    // On success the getter returns the edited record byte for byte. On failure the held copy must
    // be unchanged, so a refused set writes nothing.
    EXPECT_EQ(std::memcmp(&after, c.code == DICOM_SUCCESS ? &o : &before, sizeof o), 0) << c.name;
    // Null restores the defaults, so the next case's before-copy starts from them again.
    ds.SetJ2KOptions(nullptr);
  }
  // A null record is reported as a parameter error, not a size error.
  EXPECT_EQ(ds.ValidateJ2KOptions(nullptr), DICOM_ERROR_PARAMETER);
}

TEST(J2kOptions, SetKeepsACopyAndNullRestoresTheDefaults) {
  ZDicomDS ds(nullptr);
  FILEJ2KOPTIONS o = Defaults();
  o.compressionControl = J2K_CONTROL_RATIO;
  o.ratio = 22.5f;
  o.progression = J2K_PROGRESSION_CPRL;
  o.reserved2[3] = 0xDEADBEEF;
  ASSERT_EQ(ds.SetJ2KOptions(&o), DICOM_SUCCESS);
  // Changing the caller's record after the set must not reach the options the data set holds.
  o.ratio = 3;  // the data set holds its own copy
  FILEJ2KOPTIONS got;
  ASSERT_EQ(ds.GetJ2KOptions(&got, sizeof got), DICOM_SUCCESS);
  EXPECT_EQ(got.ratio, 22.5f);
  EXPECT_EQ(got.progression, J2K_PROGRESSION_CPRL);
  // The marker in the last reserved2 word comes back as given, so the setter copies reserved words
  // rather than clearing them.
  EXPECT_EQ(got.reserved2[3], 0xDEADBEEFu);
  EXPECT_EQ(got.structSize, 140u);

  // Null is accepted and puts back exactly what the default getter returns.
  ASSERT_EQ(ds.SetJ2KOptions(nullptr), DICOM_SUCCESS);
  ds.GetJ2KOptions(&got, sizeof got);
  const FILEJ2KOPTIONS d = Defaults();
  EXPECT_EQ(std::memcmp(&got, &d, sizeof d), 0);
}

TEST(J2kOptions, GettersCopySizeBytes) {
  ZDicomDS ds(nullptr);
  FILEJ2KOPTIONS o = Defaults();
  // The marker and a rate of 4 make the held options differ from the defaults, so each case shows
  // which getter filled the buffer.
  o.reserved2[3] = 0xDEADBEEF;
  o.rate = 4;
  ASSERT_EQ(ds.SetJ2KOptions(&o), DICOM_SUCCESS);

  struct Case {
    uint32_t size;
    bool defaults;
  };
  // The sizes cover one byte, part of the size word, a size ending inside or just after the
  // reserved word at bytes 116 to 119, one ending at the rate, one short of 140, exactly 140, and
  // more than the record.
  for (const Case c : {Case{1, false}, Case{2, true}, Case{4, false}, Case{118, false}, Case{120, false},
                       Case{124, true}, Case{139, false}, Case{140, false}, Case{140, true}, Case{200, false}}) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << (c.defaults ? " (defaults)" : ""));
    uint8_t buffer[256];
    // The 0xEE fill marks every byte the getter must not touch.
    std::memset(buffer, 0xEE, sizeof buffer);
    auto* out = reinterpret_cast<FILEJ2KOPTIONS*>(buffer);
    ASSERT_EQ(c.defaults ? ds.GetDefaultJ2KOptions(out, c.size) : ds.GetJ2KOptions(out, c.size), DICOM_SUCCESS);
    FILEJ2KOPTIONS want = c.defaults ? Defaults() : o;
    // The getter writes the caller's size into structSize, not 140. A size of 200 reads back as
    // 200 and a size of 1 as a first byte of 1.
    want.structSize = c.size;
    // Below 140 bytes the last reserved2 word reads as zero, not as the stored marker. For size
    // 118 only its first two bytes fall inside the comparison.
    if (c.size < 140) want.reserved2[3] = 0;
    // At most 140 bytes are written, even for 200. A smaller size writes exactly that many: size
    // 124 compares bytes 0 to 123, ending with the rate.
    const size_t copied = c.size < 140 ? c.size : 140;
    EXPECT_EQ(std::memcmp(buffer, &want, copied), 0);
    // Every byte after the copied ones must still hold the fill.
    for (size_t i = copied; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " written";
  }

  FILEJ2KOPTIONS any;
  EXPECT_EQ(ds.GetJ2KOptions(nullptr, 140), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.GetJ2KOptions(&any, 0), DICOM_ERROR_PARAMETER);
  // The default getter reports a null record or a zero size with its own code instead of
  // DICOM_ERROR_PARAMETER.
  EXPECT_EQ(ds.GetDefaultJ2KOptions(nullptr, 140), static_cast<uint16_t>(-13));
  EXPECT_EQ(ds.GetDefaultJ2KOptions(&any, 0), static_cast<uint16_t>(-13));
}

}  // namespace
