// Private elements by their creator: the vendor rows of the tag dictionary
// looked up by creator, and the VRs implicit VR reading gives private
// elements, checked through a save in explicit VR big endian.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dictionary/private_tags.h"
#include "tests/dataset/stream_builder.h"

namespace {

using zdtest::StreamBuilder;
using zdtest::Syntax;

std::string RowName(uint32_t tag, const char* creator) {
  const DICOMTAG* row = zd::dict::FindVendorRow(tag, creator);
  return row != nullptr ? row->name : "<none>";
}

TEST(PrivateTags, TagKinds) {
  EXPECT_TRUE(zd::dict::IsPrivateCreatorTag(0x00090010));
  EXPECT_TRUE(zd::dict::IsPrivateCreatorTag(0x001900FF));
  EXPECT_FALSE(zd::dict::IsPrivateCreatorTag(0x0009000F));
  EXPECT_FALSE(zd::dict::IsPrivateCreatorTag(0x00080010));
  EXPECT_TRUE(zd::dict::IsPrivateDataTag(0x00091010));
  EXPECT_FALSE(zd::dict::IsPrivateDataTag(0x00090FFF));
  EXPECT_FALSE(zd::dict::IsPrivateDataTag(0x00101010));
  EXPECT_EQ(zd::dict::PrivateCreatorTag(0x0019AB12), 0x001900ABu);
  EXPECT_EQ(zd::dict::TrimCreator(" SIEMENS MED \0"), "SIEMENS MED");
}

TEST(PrivateTags, VendorRowsByCreator) {
  // The short form: (0009,0010) of the table is element 10 of the creator's block.
  EXPECT_EQ(RowName(0x00091010, "SPI Release 1"), "SPI Release 1 - Comments");
  EXPECT_EQ(RowName(0x00091110, "SIEMENS MED "), "SIEMENS MED - Recognition Code");  // block 11, padded
  EXPECT_EQ(RowName(0x00091010, "GEMS_IDEN_01"), "<none>");
  EXPECT_EQ(RowName(0x00091010, "SPI RELEASE 1"), "<none>");  // creators match exactly
  EXPECT_EQ(RowName(0x00091010, ""), "<none>");
  EXPECT_EQ(RowName(0x00191011, "SIEMENS MED"), "SIEMENS MED - Target");
  EXPECT_EQ(RowName(0x00191011, "SIEMENS CM VA0 ACQU"), "SIEMENS CM VA0 ACQU - Sequence File Name");
  // The long form, in any block; the slot row "Owner ID" names no data element.
  EXPECT_EQ(RowName(0x00411010, "PAPYRUS"), "PAPYRUS - Pointer Sequence");
  EXPECT_EQ(RowName(0x00411215, "PAPYRUS"), "PAPYRUS - Number of images");
  EXPECT_EQ(RowName(0x00411015, "ACME 1.0"), "<none>");
  EXPECT_EQ(RowName(0x00410010, "PAPYRUS"), "<none>");  // a creator element is no data element
  EXPECT_TRUE(zd::dict::MayHaveVendorRow(0x00411215));
  EXPECT_FALSE(zd::dict::MayHaveVendorRow(0x00291010));
  EXPECT_EQ(zd::dict::VendorRowCreator(*ZDicomTag::Find(0x00100010)), "");
  // The dictionary itself still answers by tag alone.
  EXPECT_STREQ(ZDicomTag::Find(0x00090010)->name, "SPI Release 1 - Comments");
}

TEST(PrivateTags, RowWithoutCreatorIsKeyedByTag) {
  DICOMTAG* row = ZDicomTag::Insert(0x00291010, 0xFFFFFFFF, "Our Private Blob", VR_OB, 1, 1, 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(RowName(0x00291010, "ANY"), "Our Private Blob");
  EXPECT_EQ(RowName(0x00291110, "ANY"), "<none>");
  ZDicomTag::Delete(row);
}

// An implicit VR file whose private elements carry tags that vendor rows of
// other creators list: (0041,1015) is "PAPYRUS - Number of images" (US) and
// (0041,1031) "PAPYRUS - Referenced File Name" (LO).
StreamBuilder PrivateFile() {
  StreamBuilder b(Syntax::kImplicitLittle);
  b.Preamble().Meta("1.2.840.10008.1.2");
  b.Element(0x00080060, "", "OT")
      .Element(0x00190010, "", StreamBuilder::Pad("SIEMENS MED", ' '))
      .Element(0x00191010, "", "1.5 ")  // SIEMENS MED - Zoom: DS
      .Header(0x00400275, "", 0xFFFFFFFF)  // a sequence whose item has its own creators
      .Item()
      .Element(0x00191010, "", "AB")  // no creator in the item: UN
      .ItemEnd()
      .Item()
      .Element(0x00190011, "", StreamBuilder::Pad("SIEMENS MED", ' '))
      .Element(0x00191110, "", "2.5 ")  // creator at the item's level: DS
      .ItemEnd()
      .SequenceEnd()
      .Element(0x00410010, "", "ACME 1.0")
      .Element(0x00410011, "", "PAPYRUS ")
      .Element(0x00411015, "", "AB")  // text of another creator: UN, never swapped
      .Element(0x00411031, "", StreamBuilder::Us(0x0102))  // a number of another creator: UN
      .Element(0x00411115, "", StreamBuilder::Us(7));  // PAPYRUS - Number of images: US
  return b;
}

DICOMELEMENT* Find(ZDicomDS& ds, DICOMELEMENT* level, uint32_t tag) { return ds.FindFirstElement(level, tag, true); }

std::string Bytes(ZDicomDS& ds, DICOMELEMENT* e) {
  if (e == nullptr) return "<absent>";
  std::string out(e->length, '\0');
  if (e->length && !ds.GetBinaryValue(e, out.data(), 0, e->length)) return "<unreadable>";
  return out;
}

TEST(PrivateTags, ImplicitVrByCreator) {
  StreamBuilder b = PrivateFile();
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDSMemory(b.bytes().data(), static_cast<uint32_t>(b.bytes().size()), 0), DICOM_SUCCESS);
  EXPECT_EQ(Find(ds, nullptr, 0x00190010)->vr, VR_LO);
  EXPECT_EQ(Find(ds, nullptr, 0x00191010)->vr, VR_DS);
  EXPECT_EQ(Find(ds, nullptr, 0x00410011)->vr, VR_LO);
  EXPECT_EQ(Find(ds, nullptr, 0x00411015)->vr, VR_UN);
  EXPECT_EQ(Find(ds, nullptr, 0x00411031)->vr, VR_UN);
  EXPECT_EQ(Find(ds, nullptr, 0x00411115)->vr, VR_US);
  DICOMELEMENT* sequence = Find(ds, nullptr, 0x00400275);
  ASSERT_NE(sequence, nullptr);
  DICOMELEMENT* first = ds.GetChildElement(sequence, true);
  ASSERT_NE(first, nullptr);
  DICOMELEMENT* second = ds.GetNextElement(first, true, true);
  ASSERT_NE(second, nullptr);
  // The top level's creator is not the item's.
  EXPECT_EQ(Find(ds, ds.GetChildElement(first, true), 0x00191010)->vr, VR_UN);
  EXPECT_EQ(Find(ds, ds.GetChildElement(second, true), 0x00191110)->vr, VR_DS);
  // Inserting through the typed interface asks the same rule at the level.
  EXPECT_EQ(ds.GetDefaultVR(nullptr, 0x00411115, true), VR_US);
  EXPECT_EQ(ds.GetDefaultVR(nullptr, 0x00411015, true), VR_UN);
  EXPECT_EQ(ds.GetDefaultVR(second, 0x00191110, true), VR_DS);
  EXPECT_EQ(ds.GetDefaultVR(first, 0x00191110, true), VR_UN);
}

TEST(PrivateTags, BigEndianKeepsTextAndSwapsNumbersOfTheRightCreator) {
  StreamBuilder b = PrivateFile();
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDSMemory(b.bytes().data(), static_cast<uint32_t>(b.bytes().size()), 0), DICOM_SUCCESS);
  ZDicomFile out;
  ASSERT_TRUE(out.Open(nullptr, FILE_MEMORY));
  ASSERT_EQ(ds.SaveDS(&out, DS_EXPLICIT_VR | DS_BIG_ENDIAN | DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  const std::string bytes(reinterpret_cast<char*>(out.GetBuffer()), out.GetSize());
  // Unknown values go as UN with their bytes as they were; PAPYRUS' US is swapped.
  EXPECT_NE(bytes.find(std::string("\x00\x41\x10\x15UN\0\0\0\0\0\x02" "AB", 14)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("\x00\x41\x10\x31UN\0\0\0\0\0\x02\x02\x01", 14)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("\x00\x41\x11\x15US\x00\x02\x00\x07", 10)), std::string::npos);

  ZDicomDS back(nullptr);
  ASSERT_EQ(back.LoadDSMemory(out.GetBuffer(), out.GetSize(), 0), DICOM_SUCCESS);
  EXPECT_EQ(back.GetFlags() & 0x3C, DS_EXPLICIT_VR | DS_BIG_ENDIAN);
  EXPECT_EQ(Bytes(back, Find(back, nullptr, 0x00411015)), "AB");
  EXPECT_EQ(Bytes(back, Find(back, nullptr, 0x00411031)), std::string("\x02\x01", 2));
  int16_t* images = back.GetShortValue(Find(back, nullptr, 0x00411115), 0, 1);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(*images, 7);
  double* zoom = back.GetDoubleValue(Find(back, nullptr, 0x00191010), 0, 1);
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(*zoom, 1.5);
  Z_GlobalFree(out.GetHandle());
}

}  // namespace
