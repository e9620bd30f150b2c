// The piece layer: values as runs of bytes in streams, edited without
// touching the file they came from.
#include <zdicom/dataset.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/temp_paths.h"

namespace {

// Exposes the piece layer the way the value code uses it.
class PieceDS : public ZDicomDS {
 public:
  // The null argument is passed through to ZDicomDS unchanged; this helper only widens access to
  // the protected piece methods.
  PieceDS() : ZDicomDS(nullptr) {}
  using ZDicomDS::ConvertFileBinaryValue;
  using ZDicomDS::DeleteFileBinaryValue;
  using ZDicomDS::GetFileBinaryIndex;
  using ZDicomDS::GetFileBinaryValue;
  using ZDicomDS::InsertFileBinaryValue;
  using ZDicomDS::SetFileBinaryValue;
  // Writes the protected flags directly, so a test can pick an encoding such as big endian without
  // loading a stream.
  void SetFlags(uint16_t flags) { flags_ = flags; }

  // Points an element at a run of `stream`, the way the reader leaves values.
  static void Attach(DICOMELEMENT* e, ZDicomFile* stream, uint32_t offset, uint32_t length) {
    e->pieceStreams[0] = stream;
    e->pieceOffsets[0] = offset;
    e->pieceLengths[0] = length;
    e->length = length;
  }

  // A zero-length value returns "" without reading, because a read from an empty value fails.
  std::string Bytes(DICOMELEMENT* e) {
    std::string out(e->length, '\0');
    if (e->length != 0 && !GetFileBinaryValue(e, out.data(), 0, e->length)) return "<read failed>";
    return out;
  }
};

// The file holds "header" (6 bytes), "ABCDEFGHIJ" (10) and "trailer" (7), so a value attached at
// offset 6 with length 10 is exactly the letters.
class FileBackedValue : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = zd::test::MakeTempFile("zdicom-pieces");
    ASSERT_FALSE(path_.empty());
    ZDicomFile w;
    ASSERT_TRUE(w.Open(path_.c_str(), FILE_CREATE | FILE_WRITE | FILE_OWNED));
    ASSERT_TRUE(w.Write("headerABCDEFGHIJtrailer", 23));
    w.Close(false);
    // The source is reopened for reading only, so every edit below has to be kept outside the
    // file.
    ASSERT_TRUE(source_.Open(path_.c_str(), FILE_READ | FILE_KERNEL_IO | FILE_OWNED));
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // Reads the file straight from disk, up to 64 bytes and trimmed to what fread returned, to check
  // that it never changed.
  std::string OnDisk() {
    std::string out(64, '\0');
    FILE* f = std::fopen(path_.c_str(), "rb");
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
    return out;
  }

  std::string path_;
  ZDicomFile source_;
  // Declared after source_, so ds_ is destroyed first and its elements are gone before the stream
  // they point into.
  PieceDS ds_;
};

TEST_F(FileBackedValue, OverwriteKeepsTheFileAndSplitsPieces) {
  DICOMELEMENT* e = ds_.InsertElement(nullptr, false, 0x00091010, VR_OB, false, 0);
  PieceDS::Attach(e, &source_, 6, 10);
  // Writing 2 bytes at offset 4 splits the run into "ABCD" from the file, "xy" in a temporary
  // stream and "GHIJ" from the file: three pieces.
  ASSERT_TRUE(ds_.SetFileBinaryValue(e, const_cast<char*>("xy"), 4, 2));
  EXPECT_EQ(ds_.Bytes(e), "ABCDxyGHIJ");
  ASSERT_EQ(e->pieceCount, 3u);
  EXPECT_EQ(e->pieceStreams[0], &source_);
  EXPECT_NE(e->pieceStreams[1], &source_);
  EXPECT_EQ(e->pieceStreams[2], &source_);
  EXPECT_EQ(e->length, 10u);
  EXPECT_EQ(OnDisk(), "headerABCDEFGHIJtrailer");

  // Overwrite across a boundary into the temporary piece and past the end.
  ASSERT_TRUE(ds_.SetFileBinaryValue(e, const_cast<char*>("1234567"), 5, 7));
  // The write covers offsets 5 to 11 of a 10-byte value, so the value grows to 12 bytes: "ABCDx"
  // plus "1234567".
  EXPECT_EQ(ds_.Bytes(e), "ABCDx1234567");
  // Inside temporary pieces only, the bytes are written in place.
  const uint32_t pieces = e->pieceCount;
  // Offsets 10 and 11 lie wholly in temporary bytes, so no new piece is made.
  ASSERT_TRUE(ds_.SetFileBinaryValue(e, const_cast<char*>("zz"), 10, 2));
  EXPECT_EQ(e->pieceCount, pieces);
  EXPECT_EQ(ds_.Bytes(e), "ABCDx12345zz");
  EXPECT_EQ(OnDisk(), "headerABCDEFGHIJtrailer");
}

TEST_F(FileBackedValue, InsertDeleteAndIndex) {
  DICOMELEMENT* e = ds_.InsertElement(nullptr, false, 0x00091010, VR_OB, false, 0);
  PieceDS::Attach(e, &source_, 6, 10);
  // Inserting 2 bytes at 3 gives 12 bytes, an even length, so no pad is added.
  ASSERT_TRUE(ds_.InsertFileBinaryValue(e, const_cast<char*>("--"), 3, 2));
  EXPECT_EQ(ds_.Bytes(e), "ABC--DEFGHIJ");
  uint32_t offset = 4;
  // Pieces are "ABC", "--" and "DEFGHIJ"; value offset 4 is byte 1 of piece 1.
  EXPECT_EQ(ds_.GetFileBinaryIndex(e, &offset), 1u);
  EXPECT_EQ(offset, 1u);
  offset = 100;  // clamped to the last byte
  // 100 is clamped to 11, the last byte; piece 2 starts at 5, so the local offset is 6.
  EXPECT_EQ(ds_.GetFileBinaryIndex(e, &offset), 2u);
  EXPECT_EQ(offset, 6u);
  // Deleting 5 bytes at 2 removes "C--DE" and leaves 7 bytes; the odd length gets a zero pad,
  // giving 8.
  ASSERT_TRUE(ds_.DeleteFileBinaryValue(e, 2, 5));
  EXPECT_EQ(ds_.Bytes(e), std::string("ABFGHIJ\0", 8));  // odd: an OB pad byte
  ASSERT_TRUE(ds_.DeleteFileBinaryValue(e, 100, 1));        // past the end: no change
  EXPECT_EQ(e->length, 8u);
  ASSERT_TRUE(ds_.SetFileBinaryValue(e, const_cast<char*>("x"), 2, 0));  // length 0 truncates
  EXPECT_EQ(ds_.Bytes(e), "AB");
  EXPECT_EQ(OnDisk(), "headerABCDEFGHIJtrailer");
}

// A PN value of 5 bytes is padded to 6 with a space.
TEST(Pieces, ReadingRules) {
  PieceDS ds;
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, 0x00100010, VR_PN, false, 0);
  char buf[8];
  EXPECT_FALSE(ds.GetFileBinaryValue(e, buf, 0, 1));  // empty value
  ASSERT_TRUE(ds.SetFileBinaryValue(e, const_cast<char*>("DOE^J"), 0, 5));
  EXPECT_EQ(ds.Bytes(e), "DOE^J ");  // padded with a space
  EXPECT_TRUE(ds.GetFileBinaryValue(e, buf, 2, 0));
  // Offset 6 equals the length, so nothing can be read.
  EXPECT_FALSE(ds.GetFileBinaryValue(e, buf, 6, 1));
  // A length of 0xFFFFFFFF fails, while the merely too long read below is clamped.
  EXPECT_FALSE(ds.GetFileBinaryValue(e, buf, 0, 0xFFFFFFFF));
  EXPECT_FALSE(ds.GetFileBinaryValue(e, nullptr, 0, 1));
  EXPECT_FALSE(ds.GetFileBinaryValue(nullptr, buf, 0, 1));
  // From offset 4 only 2 bytes remain, so the read is cut to "J ".
  ASSERT_TRUE(ds.GetFileBinaryValue(e, buf, 4, 100));  // clamped
  EXPECT_EQ(std::string(buf, 2), "J ");
  // A sequence holds no bytes of its own, so all three edits refuse it.
  DICOMELEMENT* sq = ds.InsertElement(nullptr, false, 0x00081140, VR_SQ, false, 0);
  EXPECT_FALSE(ds.SetFileBinaryValue(sq, buf, 0, 1));
  EXPECT_FALSE(ds.InsertFileBinaryValue(sq, buf, 0, 1));
  EXPECT_FALSE(ds.DeleteFileBinaryValue(sq, 0, 1));
}

TEST(Pieces, DeletingFromACodeStringPadsWithASpace) {
  PieceDS ds;
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, 0x00080060, VR_CS, false, 0);
  ASSERT_TRUE(ds.SetFileBinaryValue(e, const_cast<char*>("MRCT"), 0, 4));
  // "MRCT" less the byte at 1 is "MCT"; the odd length gets a space pad, so the length stays 4.
  ASSERT_TRUE(ds.DeleteFileBinaryValue(e, 1, 1));
  EXPECT_EQ(e->length, 4u);
  EXPECT_EQ(ds.Bytes(e), "MCT ");
  DICOMELEMENT* uid = ds.InsertElement(nullptr, false, 0x00080016, VR_UI, false, 0);
  // UI pads with a zero byte, not a space.
  ASSERT_TRUE(ds.SetFileBinaryValue(uid, const_cast<char*>("1.2.3"), 0, 5));
  EXPECT_EQ(ds.Bytes(uid), std::string("1.2.3\0", 6));
}

TEST(Pieces, BigEndianValuesSwapByUnit) {
  PieceDS ds;
  // Set directly so that the writes below are stored big endian.
  ds.SetFlags(DS_METAHEADER_PRESENT | DS_BIG_ENDIAN | DS_EXPLICIT_VR);
  DICOMELEMENT* us = ds.InsertElement(nullptr, false, 0x00280010, VR_US, false, 0);
  DICOMELEMENT* meta = ds.InsertElement(nullptr, false, 0x00020001, VR_OB, false, 0);
  DICOMELEMENT* metaUs = ds.InsertElement(nullptr, false, 0x00020099, VR_US, false, 0);
  DICOMELEMENT* at = ds.InsertElement(nullptr, false, 0x00209165, VR_AT, false, 0);
  DICOMELEMENT* fd = ds.InsertElement(nullptr, false, 0x00189087, VR_FD, false, 0);
  uint16_t values[2] = {0x0102, 0x0304};
  for (DICOMELEMENT* e : {us, meta, metaUs}) ASSERT_TRUE(ds.SetFileBinaryValue(e, values, 0, 4));
  uint16_t tag[2] = {0x0010, 0x0020};  // an AT value: group, then element
  ASSERT_TRUE(ds.SetFileBinaryValue(at, tag, 0, 4));
  double d = 1.5;
  ASSERT_TRUE(ds.SetFileBinaryValue(fd, &d, 0, 8));
  // The caller's buffer is left in host order.
  EXPECT_EQ(values[0], 0x0102);
  // The bytes as stored in the temporary stream:
  struct Case {
    DICOMELEMENT* e;
    const char* stored;
  } cases[] = {
      {us, "\x01\x02\x03\x04"},        // big endian per 16-bit unit
      {metaUs, "\x02\x01\x04\x03"},    // group 0002 stays little endian
      {meta, "\x02\x01\x04\x03"},      // OB is never swapped
      {at, "\x00\x10\x00\x20"},        // AT: group and element swap separately
  };
  for (const Case& c : cases) {
    std::string raw(4, '\0');
    // Reads the stored bytes from the piece's stream, bypassing the swap that GetFileBinaryValue
    // applies.
    c.e->pieceStreams[0]->SeekTo(c.e->pieceOffsets[0]);
    ASSERT_TRUE(c.e->pieceStreams[0]->Read(raw.data(), 4));
    EXPECT_EQ(raw, std::string(c.stored, 4)) << std::hex << c.e->tag;
  }
  uint16_t back[2];
  // The read swaps back, so the caller sees host-order values again.
  ASSERT_TRUE(ds.GetFileBinaryValue(us, back, 0, 4));
  EXPECT_EQ(back[1], 0x0304);
  double dBack = 0;
  ASSERT_TRUE(ds.GetFileBinaryValue(fd, &dBack, 0, 8));
  EXPECT_EQ(dBack, 1.5);
}

TEST(Pieces, PublicInsertDoesNotPad) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, 0x00091010, VR_OB, false, 0);
  // "ace", then "b" at 1 gives "abce", then an offset past the end appends "d": 5 bytes, left odd
  // with no pad.
  ASSERT_TRUE(ds.InsertBinaryValue(e, const_cast<char*>("ace"), 0, 3));
  ASSERT_TRUE(ds.InsertBinaryValue(e, const_cast<char*>("b"), 1, 1));
  ASSERT_TRUE(ds.InsertBinaryValue(e, const_cast<char*>("d"), 0xFFFFFFFF, 1));
  EXPECT_EQ(e->length, 5u);
  char out[5];
  ASSERT_TRUE(ds.GetBinaryValue(e, out, 0, 5));
  EXPECT_EQ(std::string(out, 5), "abced");
  // An empty insert succeeds even with a null buffer.
  EXPECT_TRUE(ds.InsertBinaryValue(e, nullptr, 0, 0));
}

}  // namespace
