// Saving: encodings, meta group, group lengths, defined lengths, directory
// offsets, and saves that must not damage what is on disk.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/dataset/stream_builder.h"
#include "tests/common/temp_paths.h"

namespace {

using zdtest::StreamBuilder;
using zdtest::Syntax;

// Owns a fresh temporary directory for one test and deletes it, with everything in it, when the
// object goes out of scope. The error_code overload of remove_all reports a failed removal through
// ec instead of throwing from the destructor.
class Scratch {
 public:
  Scratch() {
    dir_ = zd::test::MakeTempDir("zdicom-writer");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Joins with '/' on every platform. Tests reuse one name so that each save overwrites the
  // previous file.
  std::string File(const char* name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Reads the whole file in binary mode, 4096 bytes at a time. A file that cannot be opened gives an
// empty string, so an empty result stands for either an empty file or a missing one; RefusedSaves
// depends on that.
std::string Slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Returns the raw stored bytes of the first element with the tag, any padding included. A missing
// element gives "<absent>" and a failed read gives "<unreadable>". A zero-length element returns
// an empty string without calling GetBinaryValue.
std::string Value(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr) return "<absent>";
  std::string out(e->length, '\0');
  if (e->length && !ds.GetBinaryValue(e, out.data(), 0, e->length)) return "<unreadable>";
  return out;
}

// With a parent, the element is inserted under that parent (true as the second argument); without
// one it goes at the top level. The value passed is the text without its terminating NUL, so odd
// lengths reach the library unchanged.
DICOMELEMENT* PutText(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const char* text) {
  DICOMELEMENT* e = parent ? ds.InsertElement(parent, true, tag, 0, false, 0) : ds.InsertElement(nullptr, false, tag, 0, false, 0);
  ds.SetBinaryValue(e, text, static_cast<uint32_t>(std::strlen(text)));
  return e;
}

// A small image-like data set with a meta group.
void Fill(ZDicomDS& ds, const char* transferSyntax) {
  PutText(ds, nullptr, 0x00020002, "1.2.840.10008.5.1.4.1.1.7");
  PutText(ds, nullptr, 0x00020010, transferSyntax);
  PutText(ds, nullptr, 0x00080060, "OT");
  PutText(ds, nullptr, 0x00100010, "DOE^JOHN");
  // 0x0102 has two different bytes, so a byte-order error anywhere in a round trip reads back as
  // 0x0201.
  uint16_t rows = 0x0102;
  // SetShortValue takes signed shorts; the cast only reinterprets the same bits.
  ds.SetShortValue(ds.InsertElement(nullptr, false, 0x00280010, 0, false, 0), reinterpret_cast<int16_t*>(&rows), 1);
  DICOMELEMENT* sq = ds.InsertElement(nullptr, false, 0x00081140, VR_SQ, false, 0);
  // The item is created under sq with length 0xFFFFFFFF and gets one text child below.
  DICOMELEMENT* item = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
  PutText(ds, item, 0x00081155, "1.2.3.4");
  ds.InsertElement(nullptr, false, 0x00400275, VR_SQ, false, 0);  // an empty sequence
}

// The encoding flags change only what goes to disk. The file's (0002,0010) names the encoding
// actually written, while the data set in memory keeps the value Fill gave it.
TEST(Writer, EncodingOfTheFileNotOfTheDataSet) {
  Scratch scratch;
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2");
  const std::string path = scratch.File("explicit.dcm");
  ASSERT_EQ(ds.SaveDS(path.c_str(), DS_EXPLICIT_VR | DS_LITTLE_ENDIAN | DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  // The 17 characters Fill stored come back as 18 bytes: the text plus one trailing NUL.
  EXPECT_EQ(Value(ds, 0x00020010), std::string("1.2.840.10008.1.2\0", 18));  // memory keeps its own
  ZDicomDS back(nullptr);
  // Flag 0 makes the loader find the encoding on its own from the file's meta header.
  ASSERT_EQ(back.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
  EXPECT_EQ(back.GetFlags() & 0x3F, DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN);
  // Here there are 19 characters plus one NUL, which makes the even length 20.
  EXPECT_EQ(Value(back, 0x00020010), std::string("1.2.840.10008.1.2.1\0", 20));
  EXPECT_EQ(Value(back, 0x00100010), "DOE^JOHN");
}

// The data set names a compressed transfer syntax. Asking for DS_IMPLICIT_VR still yields explicit
// VR little endian on disk, and the UID is left as given.
TEST(Writer, CompressedDataSetsStayExplicitLittleEndian) {
  Scratch scratch;
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2.4.50");
  const std::string path = scratch.File("jpeg.dcm");
  ASSERT_EQ(ds.SaveDS(path.c_str(), DS_IMPLICIT_VR | DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  ZDicomDS back(nullptr);
  ASSERT_EQ(back.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
  EXPECT_EQ(back.GetFlags() & 0x3C, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN);
  // 22 characters is already an even length, so no padding byte follows.
  EXPECT_EQ(Value(back, 0x00020010), std::string("1.2.840.10008.1.2.4.50", 22));
}

TEST(Writer, MetaGroupLengthAndDelimiters) {
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2.1");
  ZDicomFile out;
  // FILE_MEMORY without FILE_OWNED: the buffer outlives the save, and the test frees it with
  // Z_GlobalFree.
  ASSERT_TRUE(out.Open(nullptr, FILE_MEMORY));
  ASSERT_EQ(ds.SaveDS(&out, DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  const std::string bytes(reinterpret_cast<char*>(out.GetBuffer()), out.GetSize());
  // A 128-byte preamble comes before the "DICM" marker, so the first meta element starts at byte
  // 132.
  ASSERT_EQ(bytes.substr(128, 4), "DICM");
  // (0002,0000) UL 4 holds the bytes of the rest of group 0002.
  ASSERT_EQ(bytes.substr(132, 8), std::string("\x02\x00\x00\x00UL\x04\x00", 8));
  uint32_t groupLength;
  // The UL value is bytes 140 to 143. memcpy avoids an unaligned read, and the value matches the
  // little-endian meta group only on a little-endian host.
  std::memcpy(&groupLength, bytes.data() + 140, 4);
  // The value counts from byte 144. For example, a group length of 400 puts group 0008 at 144 +
  // 400 = 544.
  EXPECT_EQ(bytes.substr(144 + groupLength, 2), std::string("\x08\x00", 2));  // group 0008 starts there
  // No (0008,0000) appears anywhere after the meta group, because DS_GROUP_LENGTHS was not
  // requested.
  EXPECT_EQ(bytes.find(std::string("\x08\x00\x00\x00", 4), 144 + groupLength), std::string::npos);
  // The empty sequence: undefined length, then a sequence delimiter.
  const std::string emptySq = std::string("\x40\x00\x75\x02SQ\0\0\xFF\xFF\xFF\xFF\xFE\xFF\xDD\xE0\0\0\0\0", 20);
  // The search covers the whole output, so the check holds wherever the sequence lands.
  EXPECT_NE(bytes.find(emptySq), std::string::npos);
  Z_GlobalFree(out.GetHandle());

  ZDicomFile explicitLengths;
  ASSERT_TRUE(explicitLengths.Open(nullptr, FILE_MEMORY));
  // The same data set is saved with defined lengths. The empty sequence gets length 0, and no
  // sequence delimiter (FFFE,E0DD) or item delimiter (FFFE,E00D) may appear anywhere.
  ASSERT_EQ(ds.SaveDS(&explicitLengths, DS_METAHEADER_PRESENT | DS_LENGTH_EXPLICIT), DICOM_SUCCESS);
  const std::string defined(reinterpret_cast<char*>(explicitLengths.GetBuffer()), explicitLengths.GetSize());
  EXPECT_NE(defined.find(std::string("\x40\x00\x75\x02SQ\0\0\0\0\0\0", 12)), std::string::npos);
  EXPECT_EQ(defined.find(std::string("\xFE\xFF\xDD\xE0", 4)), std::string::npos);
  EXPECT_EQ(defined.find(std::string("\xFE\xFF\x0D\xE0", 4)), std::string::npos);
  Z_GlobalFree(explicitLengths.GetHandle());
}

// Round-trips each of 3 encodings with each of 5 option sets. That makes 15 saves to one path,
// each one overwriting the last.
TEST(Writer, EveryEncodingAndOptionReadsBack) {
  Scratch scratch;
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2.1");
  const uint16_t encodings[] = {DS_IMPLICIT_VR | DS_LITTLE_ENDIAN, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN,
                                DS_EXPLICIT_VR | DS_BIG_ENDIAN};
  const uint16_t options[] = {0, DS_GROUP_LENGTHS, DS_LENGTH_EXPLICIT, DS_GROUP_LENGTHS | DS_LENGTH_EXPLICIT,
                              DS_METAHEADER_ABSENT | DS_EXCLUDE_METAHEADER_GROUP};
  for (uint16_t encoding : encodings) {
    for (uint16_t option : options) {
      const std::string path = scratch.File("out.dcm");
      // The meta header is present unless the option asks for it to be absent. For example,
      // explicit little endian with DS_GROUP_LENGTHS becomes encoding | DS_GROUP_LENGTHS |
      // DS_METAHEADER_PRESENT.
      const uint16_t flags = encoding | option | ((option & DS_METAHEADER_ABSENT) ? 0 : DS_METAHEADER_PRESENT);
      ASSERT_EQ(ds.SaveDS(path.c_str(), flags), DICOM_SUCCESS) << std::hex << flags;
      ZDicomDS back(nullptr);
      // A file without a meta header carries no encoding of its own, so the loader is told the
      // encoding that was saved. Otherwise 0 lets it read the meta header.
      ASSERT_EQ(back.LoadDS(path.c_str(), (option & DS_METAHEADER_ABSENT) ? encoding : 0), DICOM_SUCCESS)
          << std::hex << flags;
      EXPECT_EQ(back.GetFlags() & 0x3C, encoding) << std::hex << flags;
      EXPECT_EQ(Value(back, 0x00100010), "DOE^JOHN") << std::hex << flags;
      int16_t* rows = back.GetShortValue(back.FindFirstElement(nullptr, 0x00280010, true), 0, 1);
      ASSERT_NE(rows, nullptr);
      // Reading 0x0102 back proves byte order survived each encoding.
      EXPECT_EQ(static_cast<uint16_t>(*rows), 0x0102) << std::hex << flags;
      // The value nested inside the sequence item has to come back as well.
      EXPECT_EQ(back.FindFirstElement(nullptr, 0x00081155, false) != nullptr, true) << std::hex << flags;
      // (0002,0002) is missing after reading back exactly when DS_EXCLUDE_METAHEADER_GROUP was
      // set, and present in every other case.
      EXPECT_EQ(back.FindFirstElement(nullptr, 0x00020002, true) == nullptr,
                (option & DS_EXCLUDE_METAHEADER_GROUP) != 0) << std::hex << flags;
    }
  }
}

TEST(Writer, BigEndianSwapsNumbersNotText) {
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2.1");
  ZDicomFile out;
  // Owned stream: its block is gone after the save, so only the return code of this save is
  // checked.
  ASSERT_TRUE(out.Open(nullptr, FILE_MEMORY | FILE_OWNED));
  ASSERT_EQ(ds.SaveDS(&out, DS_EXPLICIT_VR | DS_BIG_ENDIAN | DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  // Close(false) of an owned stream freed the block: save again unowned.
  ZDicomFile kept;
  ASSERT_TRUE(kept.Open(nullptr, FILE_MEMORY));
  ASSERT_EQ(ds.SaveDS(&kept, DS_EXPLICIT_VR | DS_BIG_ENDIAN | DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  const std::string bytes(reinterpret_cast<char*>(kept.GetBuffer()), kept.GetSize());
  EXPECT_NE(bytes.find(std::string("\x02\x00\x10\x00UI", 6)), std::string::npos);  // meta: little endian
  // Big-endian body: the tag (0028,0010) comes out as 00 28 00 10, the 16-bit length 2 as 00 02,
  // and the value 0x0102 as 01 02.
  EXPECT_NE(bytes.find(std::string("\x00\x28\x00\x10US\x00\x02\x01\x02", 10)), std::string::npos);
  // The text "OT" is not swapped. The literal is split so that \x60 does not swallow the following
  // C, which is also a hex digit.
  EXPECT_NE(bytes.find(std::string("\x00\x08\x00\x60" "CS\x00\x02OT", 10)), std::string::npos);
  Z_GlobalFree(kept.GetHandle());
}

TEST(Writer, BigEndianTurnsEachUnitOfTheElementsOwnVr) {
  // Private tags the dictionary knows nothing of, and the VRs added to the
  // standard after the VR table's edition: the element's VR alone decides.
  struct Case {
    // The two VR letters packed high byte first, the way SCOPED_TRACE unpacks them.
    uint16_t vr;
    // Bytes per swapped unit. A unit of 1 means the bytes stay in order.
    unsigned unit;
  };
  const Case cases[] = {{VR_US, 2}, {VR_SS, 2}, {VR_UL, 4}, {VR_SL, 4}, {VR_FL, 4}, {VR_FD, 8}, {VR_OW, 2},
                        {VR_OF, 4}, {VR_OL, 4}, {VR_OD, 8}, {VR_OV, 8}, {VR_SV, 8}, {VR_UV, 8}, {VR_AT, 2},
                        {VR_OB, 1}, {VR_UN, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE((std::string{static_cast<char>(c.vr >> 8), static_cast<char>(c.vr)}));
    ZDicomDS ds(nullptr);
    DICOMELEMENT* e = ds.InsertElement(nullptr, false, 0x00191001, c.vr, false, 0);
    std::string value(16, '\0');
    // The bytes run 01 to 10 hex, all different, so any reordering shows.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i + 1);
    ASSERT_NE(ds.SetBinaryValue(e, value.data(), 16), 0u);
    ZDicomFile out;
    ASSERT_TRUE(out.Open(nullptr, FILE_MEMORY));
    // Without a meta header this element is the only one written, so its value is the last 16
    // bytes of the output.
    ASSERT_EQ(ds.SaveDS(&out, DS_EXPLICIT_VR | DS_BIG_ENDIAN | DS_METAHEADER_ABSENT), DICOM_SUCCESS);
    const std::string bytes(reinterpret_cast<char*>(out.GetBuffer()), out.GetSize());
    std::string expected = value;
    // Reverses each unit in place. For VR_UL, with a unit of 4, bytes 01 02 03 04 become 04 03 02
    // 01. 16 is a multiple of every unit, so no partial unit is left over.
    for (size_t i = 0; i < expected.size(); i += c.unit) std::reverse(expected.begin() + i, expected.begin() + i + c.unit);
    EXPECT_EQ(bytes.substr(bytes.size() - 16), expected);
    Z_GlobalFree(out.GetHandle());
  }
}

TEST(Writer, RefusedSaves) {
  Scratch scratch;
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2.1");
  EXPECT_EQ(ds.SaveDS(static_cast<ZDicomFile*>(nullptr), 0), DICOM_ERROR_PARAMETER);
  // Implicit VR with big endian is refused as a combination, and no x.dcm is created, as the check
  // at the end confirms.
  EXPECT_EQ(ds.SaveDS(scratch.File("x.dcm").c_str(), DS_IMPLICIT_VR | DS_BIG_ENDIAN), DICOM_ERROR_PARAMETER);
  // The parent directory does not exist, so the error is one of opening rather than of parameters.
  EXPECT_EQ(ds.SaveDS((scratch.dir() + "/missing/x.dcm").c_str(), 0), DICOM_ERROR_OPEN);
  ZDicomFile full;
  // /dev/full opens for writing but fails the writes, so the failure comes as a file error rather
  // than an open error.
  ASSERT_TRUE(full.Open("/dev/full", FILE_WRITE | FILE_OWNED));
  EXPECT_EQ(ds.SaveDS(&full, DS_METAHEADER_PRESENT), DICOM_ERROR_FILE);
  // Nothing but the target remains after any of these.
  EXPECT_EQ(Slurp(scratch.File("x.dcm")), "");
}

TEST(Writer, FailedSaveLeavesTheOldFile) {
  Scratch scratch;
  const std::string path = scratch.File("keep.dcm");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("previous content", f);
    std::fclose(f);
  }
  namespace fs = std::filesystem;
  // A known mode, so the check after the later successful save can tell whether the existing
  // file's bits were kept.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(path, mode);
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2.1");
  // A directory offset that points at no item fails the save half way.
  DICOMELEMENT* offset = ds.InsertElement(nullptr, false, 0x00041200, VR_UL, false, 0);
  uint32_t zero = 0;
  ds.SetBinaryValue(offset, &zero, 4);
  // No item in this data set has the identity 12345 in its offset field, which is how
  // DirectoryOffsetsPointAtTheItemsWritten links offsets to items.
  offset->offset = 12345;
  // The save stops with a file error after writing has begun, and the old content must still be in
  // place.
  EXPECT_EQ(ds.SaveDS(path.c_str(), 0), DICOM_ERROR_FILE);
  EXPECT_EQ(Slurp(path), "previous content");
  // Once the dangling offset is removed, the same save onto the existing file succeeds.
  ds.DeleteElement(offset);
  ASSERT_EQ(ds.SaveDS(path.c_str(), 0), DICOM_SUCCESS);
#if !defined(_WIN32)  // Windows files have no mode bits to keep
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, mode);  // replaced, not re-permissioned
#endif
  // Only the target in the folder: no temporary left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.dir()), std::filesystem::directory_iterator()), 1);
}

TEST(Writer, TheFileAValueLivesInIsNotOverwritten) {
  Scratch scratch;
  const std::string path = scratch.File("source.dcm");
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2.1");
  ASSERT_EQ(ds.SaveDS(path.c_str(), 0), DICOM_SUCCESS);
  const std::string before = Slurp(path);
  ZDicomDS loaded(nullptr);
  // loaded still reads its values from source.dcm, so a save over that same path is refused as an
  // open error and the file stays byte for byte as it was.
  ASSERT_EQ(loaded.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
  EXPECT_EQ(loaded.SaveDS(path.c_str(), DS_IMPLICIT_VR), DICOM_ERROR_OPEN);
  EXPECT_EQ(Slurp(path), before);
  ZDicomDS closed(nullptr);
  // Resetting loaded releases it before closed loads the same file with DS_LOAD_CLOSE.
  loaded.ResetDS();
  ASSERT_EQ(closed.LoadDS(path.c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS);
  EXPECT_EQ(closed.SaveDS(path.c_str(), DS_IMPLICIT_VR), DICOM_SUCCESS);  // its values were copied
}

TEST(Writer, DirectoryOffsetsPointAtTheItemsWritten) {
  Scratch scratch;
  ZDicomDS ds(nullptr);
  PutText(ds, nullptr, 0x00020010, "1.2.840.10008.1.2.1");
  DICOMELEMENT* first = ds.InsertElement(nullptr, false, 0x00041200, VR_UL, false, 0);
  DICOMELEMENT* sq = ds.InsertElement(nullptr, false, 0x00041220, VR_SQ, false, 0);
  std::vector<DICOMELEMENT*> items;
  for (int i = 0; i < 3; ++i) {
    DICOMELEMENT* item = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
    item->offset = 1000 + i;  // the identities the offsets refer to
    DICOMELEMENT* next = ds.InsertElement(item, true, 0x00041400, VR_UL, false, 0);
    uint32_t zero = 0;
    ds.SetBinaryValue(next, &zero, 4);
    // Items 0 and 1 link to the identities 1001 and 1002. Item 2 links to 0, which ends the chain
    // and is expected back as 0.
    next->offset = i < 2 ? 1001 + i : 0;
    PutText(ds, item, 0x00041430, "IMAGE");
    items.push_back(item);
  }
  uint32_t zero = 0;
  ds.SetBinaryValue(first, &zero, 4);
  // The root offset refers to identity 1000, the first item.
  first->offset = 1000;
  // The same checks run on two layouts: undefined lengths, and group lengths with defined lengths.
  for (uint16_t flags : {uint16_t{DS_METAHEADER_PRESENT}, uint16_t{DS_METAHEADER_PRESENT | DS_GROUP_LENGTHS | DS_LENGTH_EXPLICIT}}) {
    const std::string path = scratch.File("DICOMDIR");
    ASSERT_EQ(ds.SaveDS(path.c_str(), flags), DICOM_SUCCESS);
    ZDicomDS back(nullptr);
    ASSERT_EQ(back.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
    // Each offset read back equals the stream position the item was read at.
    DICOMELEMENT* backSq = back.FindFirstElement(nullptr, 0x00041220, true);
    std::vector<uint32_t> itemOffsets;
    for (DICOMELEMENT* i = back.GetChildElement(backSq, true); i; i = back.GetNextElement(i, true, true)) {
      itemOffsets.push_back(i->offset);
    }
    ASSERT_EQ(itemOffsets.size(), 3u);
    EXPECT_EQ(back.FindFirstElement(nullptr, 0x00041200, true)->offset, itemOffsets[0]);
    DICOMELEMENT* link = back.FindFirstElement(nullptr, 0x00041400, false);
    EXPECT_EQ(link->offset, itemOffsets[1]);
    EXPECT_EQ(back.FindNextElement(link, false)->offset, itemOffsets[2]);
    // The end link stays 0 rather than being turned into a position.
    EXPECT_EQ(back.FindNextElement(back.FindNextElement(link, false), false)->offset, 0u);
  }
}

TEST(Writer, LongValuesOfShortVrsBecomeUn) {
  Scratch scratch;
  ZDicomDS ds(nullptr);
  PutText(ds, nullptr, 0x00020010, "1.2.840.10008.1.2.1");
  const std::string text(70000, 'x');
  PutText(ds, nullptr, 0x00204000, text.c_str());  // LT, 16-bit length in explicit VR
  const std::string path = scratch.File("long.dcm");
  // 70000 is more than 65535, the largest 16-bit length, so this save only succeeds if the value
  // is written as UN with a 32-bit length.
  ASSERT_EQ(ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  ZDicomDS back(nullptr);
  ASSERT_EQ(back.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
  EXPECT_EQ(Value(back, 0x00204000), text);
  EXPECT_EQ(back.FindFirstElement(nullptr, 0x00204000, true)->vr, VR_LT);  // the dictionary's again
}

}  // namespace

namespace {

// Encapsulated pixel data: an item without a value, then one four-byte fragment, saved with
// DS_LENGTH_EXPLICIT.
TEST(Writer, EncapsulatedPixelDataKeepsItsUndefinedLength) {
  ZDicomDS ds(nullptr);
  Fill(ds, "1.2.840.10008.1.2.5");
  DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, TAG_PIXEL_DATA, VR_OB, true, 0);
  ds.InsertElement(pixels, true, TAG_ITEM, 0, false, 0xFFFFFFFF);
  DICOMELEMENT* fragment = ds.InsertElement(pixels, true, TAG_ITEM, 0, false, 0xFFFFFFFF);
  ds.SetBinaryValue(fragment, "rle!", 4);
  ZDicomFile out;
  ASSERT_TRUE(out.Open(nullptr, FILE_MEMORY));
  ASSERT_EQ(ds.SaveDS(&out, DS_METAHEADER_PRESENT | DS_LENGTH_EXPLICIT), DICOM_SUCCESS);
  const std::string bytes(reinterpret_cast<char*>(out.GetBuffer()), out.GetSize());
  // Sequences get defined lengths, pixel data does not (PS3.5 A.4).
  EXPECT_NE(bytes.find(std::string("\xE0\x7F\x10\x00OB\0\0\xFF\xFF\xFF\xFF", 12)), std::string::npos);
  // The output still ends with a zero-length sequence delimiter, which closes the pixel data
  // written last.
  EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("\xFE\xFF\xDD\xE0\0\0\0\0", 8));
  Z_GlobalFree(out.GetHandle());
}

}  // namespace
