// LUT attributes as records: modality LUT or rescale, palette, windows and
// VOI LUTs, each written, read back and saved through a file.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Saves a data set as explicit VR little endian bytes with no meta header and loads them back. The
// copy and the byte buffer are static, so every call reloads into the same data set, and a pointer
// returned earlier then sees the newest contents.
ZDicomDS* Reloaded(ZDicomDS& ds) {
  // Through explicit VR little endian bytes and back: what a file holds.
  static ZDicomDS copy(nullptr);
  ZDicomFile out;
  out.Open(nullptr, FILE_MEMORY);
  EXPECT_EQ(ds.SaveDS(&out, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN | DS_METAHEADER_ABSENT), DICOM_SUCCESS);
  static std::vector<uint8_t> bytes;
  // The bytes are copied into the test's own vector before the memory file's handle is freed, and
  // the load reads from that vector.
  bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  Z_GlobalFree(out.GetHandle());
  EXPECT_EQ(copy.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), DS_EXPLICIT_VR | DS_LITTLE_ENDIAN),
            DICOM_SUCCESS);
  return &copy;
}

TEST(ModalityLut, RescaleOrTableAndTheRescaleWins) {
  ZDicomDS ds(nullptr);
  DICOMMLUTATTRIBS attrs;
  // One byte short of the record is refused on size before anything is looked up. The empty data
  // set then reports that it has no modality LUT.
  EXPECT_EQ(ds.GetModalityLUTAttributes(&attrs, sizeof attrs - 1, 0), DICOM_ERROR_STRUCT_SIZE);
  EXPECT_EQ(ds.GetModalityLUTAttributes(&attrs, sizeof attrs, 0), DICOM_ERROR_NO_MODALITY_LUT);

  // A 65536-entry table: its descriptor stores 0 entries, its data is OW.
  ds.ResetModalityLUTAttributes(&attrs, sizeof attrs);
  attrs.lutPresent = 1;
  // The descriptor holds the record size, 65536 entries, first mapped value 0 and 16 bits per
  // entry.
  attrs.descriptor = {sizeof(DICOMLUTDESCRIPTOR), 65536, 0, 16};
  std::strcpy(attrs.lutType, "HU");
  std::vector<uint16_t> table(65536);
  // A descending table, 65535 down to 0, makes any lost or reordered entry show in the comparison.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(65535 - i);
  EXPECT_EQ(ds.SetModalityLUT(&attrs, table.data(), 100, 0), DICOM_ERROR_PARAMETER);  // entries differ
  ASSERT_EQ(ds.SetModalityLUT(&attrs, table.data(), 65536, 0), DICOM_SUCCESS);
  ZDicomDS* back = Reloaded(ds);
  // Finds the Modality LUT Sequence in the reloaded copy, takes its first item, and searches that
  // item's children for LUT Data.
  DICOMELEMENT* item = back->GetChildElement(back->FindFirstElement(nullptr, 0x00283000, true), true);
  DICOMELEMENT* data = back->FindFirstElement(back->GetChildElement(item, true), 0x00283006, true);
  ASSERT_NE(data, nullptr);
  // A 16-bit table is written with VR OW.
  EXPECT_EQ(data->vr, VR_OW);
  ASSERT_EQ(back->GetModalityLUTAttributes(&attrs, sizeof attrs, 0), DICOM_SUCCESS);
  EXPECT_EQ(attrs.lutPresent, 1u);
  // The 0 stored in the descriptor is read back as 65536 entries.
  EXPECT_EQ(attrs.descriptor.entries, 65536u);
  EXPECT_STREQ(attrs.lutType, "HU");
  std::vector<uint16_t> read(65536);
  EXPECT_EQ(back->GetModalityLUTData(read.data(), 10, 0), DICOM_ERROR_PARAMETER);  // too small
  ASSERT_EQ(back->GetModalityLUTData(read.data(), 65536, 0), DICOM_SUCCESS);
  EXPECT_EQ(read, table);

  // A rescale next to the table is what the data set reports.
  double intercept = -1024, slope = 2;
  // Rescale Intercept and Rescale Slope are added beside the sequence on the original data set,
  // not on the reloaded copy.
  ds.FindSetValue(nullptr, 0x00281052, &intercept, 1, VALUE_TYPE_DOUBLE);
  ds.FindSetValue(nullptr, 0x00281053, &slope, 1, VALUE_TYPE_DOUBLE);
  ASSERT_EQ(ds.GetModalityLUTAttributes(&attrs, sizeof attrs, 0), DICOM_SUCCESS);
  EXPECT_EQ(attrs.rescalePresent, 1u);
  // With both a rescale and a table present, the getter reports the rescale and clears lutPresent.
  EXPECT_EQ(attrs.lutPresent, 0u);
  EXPECT_EQ(attrs.intercept, -1024);
  EXPECT_EQ(attrs.slope, 2);
  // Writing the rescale drops the table.
  ASSERT_EQ(ds.SetModalityLUT(&attrs, nullptr, 0, 0), DICOM_SUCCESS);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00283000, true), nullptr);
  attrs.lutPresent = 1;
  EXPECT_EQ(ds.VerifyModalityLUT(&attrs), DICOM_ERROR_PARAMETER);  // both at once
  ds.DeleteModalityLUT();
  // After deletion neither the rescale nor the table is reported.
  EXPECT_EQ(ds.GetModalityLUTAttributes(&attrs, sizeof attrs, 0), DICOM_ERROR_NO_MODALITY_LUT);
}

TEST(LutDescriptor, FirstValueFollowsPixelRepresentationAndTheRescale) {
  struct Case {
    const char* name;
    uint16_t representation;
    bool rescale;  // intercept -1024: the smallest stored value rescales below 0
    int32_t expected;
  };
  // 0xFC18 is 65536 - 1000, the 16-bit pattern of -1000. Unsigned pixels report it unchanged, and
  // signed pixels as -1000. An unsigned image whose rescale reaches below zero also reads it as
  // -1000.
  const Case cases[] = {
      {"unsigned", 0, false, 0xFC18},
      {"signed", 1, false, -1000},
      {"unsigned, rescaled below zero", 0, true, -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    // Sets Pixel Representation, then Bits Stored to 12. With intercept -1024 and slope 1, the
    // stored value 0 maps to -1024, which is below zero.
    ds.FindSetValue(nullptr, 0x00280103, &c.representation, 1, VALUE_TYPE_SHORT);
    const uint16_t bits = 12;
    ds.FindSetValue(nullptr, 0x00280101, &bits, 1, VALUE_TYPE_SHORT);
    if (c.rescale) {
      const double intercept = -1024, slope = 1;
      ds.FindSetValue(nullptr, 0x00281052, &intercept, 1, VALUE_TYPE_DOUBLE);
      ds.FindSetValue(nullptr, 0x00281053, &slope, 1, VALUE_TYPE_DOUBLE);
    }
    DICOMVOILUTATTRIBS voi{};
    voi.structSize = sizeof voi;
    // The signed case passes -1000 itself and the others pass the unsigned pattern. Each must read
    // back as its expected value.
    voi.descriptor = {sizeof(DICOMLUTDESCRIPTOR), 4, c.representation == 1 ? -1000 : 0xFC18, 16};
    const uint16_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(ds.SetVOILUT(0, &voi, data, 4, 0), DICOM_SUCCESS);
    DICOMVOILUTATTRIBS read;
    ASSERT_EQ(ds.GetVOILUT(0, &read, sizeof read, 0), DICOM_SUCCESS);
    EXPECT_EQ(read.descriptor.firstMapped, c.expected);
  }
  // A first value that does not fit the representation is refused.
  ZDicomDS ds(nullptr);
  DICOMVOILUTATTRIBS voi{};
  voi.structSize = sizeof voi;
  // This data set has no pixel representation or rescale, and -5 does not fit its representation.
  voi.descriptor = {sizeof(DICOMLUTDESCRIPTOR), 4, -5, 16};
  const uint16_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(ds.SetVOILUT(0, &voi, data, 4, 0), DICOM_ERROR_FILE);
  // Starts at 9, so a getter that writes nothing fails the check.
  uint32_t count = 9;
  ds.GetVOILUTCount(&count);
  EXPECT_EQ(count, 0u);  // the half-built item went again
}

TEST(VoiLut, EightBitTablesAreBytesAndReadBackAsWords) {
  ZDicomDS ds(nullptr);
  DICOMVOILUTATTRIBS voi{};
  voi.structSize = sizeof voi;
  // 256 entries, first mapped value 0, 8 bits per entry.
  voi.descriptor = {sizeof(DICOMLUTDESCRIPTOR), 256, 0, 8};
  std::strcpy(voi.explanation, "ramp");
  std::vector<uint16_t> ramp(256);
  for (uint16_t i = 0; i < 256; ++i) ramp[i] = i;
  ASSERT_EQ(ds.SetVOILUT(0, &voi, ramp.data(), 256, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.SetVOILUT(5, &voi, ramp.data(), 256, 0), DICOM_SUCCESS);  // past the end: appended
  ZDicomDS* back = Reloaded(ds);
  uint32_t count = 0;
  back->GetVOILUTCount(&count);
  EXPECT_EQ(count, 2u);
  DICOMELEMENT* item = back->GetChildElement(back->FindFirstElement(nullptr, 0x00283010, true), true);
  // An 8-bit table's LUT Data in the first VOI LUT item holds one byte per entry: 256 bytes, not
  // 512.
  EXPECT_EQ(back->FindFirstElement(back->GetChildElement(item, true), 0x00283006, true)->length, 256u);
  std::vector<uint16_t> read(256);
  // Index 1 is the appended table. Its bytes widen back to 16-bit words equal to the ramp.
  ASSERT_EQ(back->GetVOILUTData(1, read.data(), 256, 0), DICOM_SUCCESS);
  EXPECT_EQ(read, ramp);
  DICOMVOILUTATTRIBS attrs;
  ASSERT_EQ(back->GetVOILUT(1, &attrs, sizeof attrs, 0), DICOM_SUCCESS);
  EXPECT_STREQ(attrs.explanation, "ramp");
  // Only indexes 0 and 1 exist after the append.
  EXPECT_EQ(back->GetVOILUT(2, &attrs, sizeof attrs, 0), DICOM_ERROR_PARAMETER);
  // Deletion acts on the original data set. The reloaded copy is a separate object.
  ds.DeleteVOILUT();
  EXPECT_EQ(ds.GetVOILUT(0, &attrs, sizeof attrs, 0), DICOM_ERROR_NO_VOI_LUT);
}

TEST(Windows, SetAtAnIndexPastTheEndAppends) {
  ZDicomDS ds(nullptr);
  // In order: struct size, center 40, width 400 and explanation.
  DICOMWINDOWATTRIBS w{sizeof(DICOMWINDOWATTRIBS), 40, 400, "BRAIN"};
  ASSERT_EQ(ds.SetWindow(0, &w, 0), DICOM_SUCCESS);
  DICOMWINDOWATTRIBS bone{sizeof(DICOMWINDOWATTRIBS), 300, 1500, "BONE"};
  // Index 3 is past the single existing window, so BONE lands at index 1 and the count becomes 2.
  ASSERT_EQ(ds.SetWindow(3, &bone, 0), DICOM_SUCCESS);
  uint32_t count = 0;
  ds.GetWindowCount(&count);
  EXPECT_EQ(count, 2u);
  DICOMWINDOWATTRIBS read;
  ASSERT_EQ(ds.GetWindow(1, &read, sizeof read, 0), DICOM_SUCCESS);
  EXPECT_EQ(read.center, 300);
  EXPECT_EQ(read.width, 1500);
  EXPECT_EQ(ds.GetWindow(2, &read, sizeof read, 0), DICOM_ERROR_PARAMETER);
  DICOMWINDOWATTRIBS wrong = bone;
  wrong.structSize = 4;
  // A struct size of 4 is refused with the setter's own code.
  EXPECT_EQ(ds.SetWindow(0, &wrong, 0), static_cast<uint16_t>(-789));
  ds.DeleteWindow();
  ds.GetWindowCount(&count);
  EXPECT_EQ(count, 0u);
}

TEST(PaletteLut, DescriptorsDataAndSegments) {
  ZDicomDS ds(nullptr);
  DICOMPALCOLORLUTATTRIBS attrs{};
  attrs.structSize = sizeof attrs;
  // Each channel gets 4 entries, first mapped value 10 and 16 bits. Blue then drops to 8 bits.
  attrs.red = attrs.green = attrs.blue = {sizeof(DICOMLUTDESCRIPTOR), 4, 10, 16};
  attrs.blue.bitsPerEntry = 8;
  std::strcpy(attrs.uid, "1.2.3");
  ASSERT_EQ(ds.VerifyPaletteColorLUT(&attrs), DICOM_SUCCESS);
  ASSERT_EQ(ds.SetPaletteColorLUTAttributes(&attrs, 0), DICOM_SUCCESS);
  const uint16_t red[5] = {100, 200, 300, 400, 500};  // one more than the descriptor: capped
  // Blue's 8-bit entries still go in as words. 255 is the largest value 8 bits hold, and it reads
  // back unchanged.
  const uint16_t blue[4] = {1, 2, 3, 255};
  ASSERT_EQ(ds.SetPaletteColorLUTData(red, 5, PALETTE_COLOR_RED, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.SetPaletteColorLUTData(blue, 4, PALETTE_COLOR_BLUE, 0), DICOM_SUCCESS);
  uint16_t out[4];
  ASSERT_EQ(ds.GetPaletteColorLUTData(out, 4, PALETTE_COLOR_RED, 0), DICOM_SUCCESS);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{100, 200, 300, 400}));
  ASSERT_EQ(ds.GetPaletteColorLUTData(out, 4, PALETTE_COLOR_BLUE, 0), DICOM_SUCCESS);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{1, 2, 3, 255}));
  // Green has a descriptor but no data yet.
  EXPECT_EQ(ds.GetPaletteColorLUTData(out, 4, PALETTE_COLOR_GREEN, 0), DICOM_ERROR_NO_PALETTE_DATA);
  // A 3-entry buffer is refused for a 4-entry channel rather than filled in part.
  EXPECT_EQ(ds.GetPaletteColorLUTData(out, 3, PALETTE_COLOR_RED, 0), DICOM_ERROR_PARAMETER);

  // Segmented green: discrete 5, linear to 20 in 3 steps.
  const uint16_t segments[] = {0, 1, 5, 1, 3, 20};
  // Segment words are opcode, length, value. The discrete segment (0) gives one entry of 5. The
  // linear segment (1) climbs over 3 entries to 20 in steps of (20 - 5) / 3 = 5, giving 10, 15,
  // 20. They are inserted raw as Segmented Green Palette Color LUT Data.
  DICOMELEMENT* g = ds.InsertElement(nullptr, false, 0x00281222, VR_OW, false, 0);
  ds.SetBinaryValue(g, segments, sizeof segments);
  DICOMPALCOLORLUTATTRIBS read;
  ASSERT_EQ(ds.GetPaletteColorLUTAttributes(&read, sizeof read, 0), DICOM_SUCCESS);
  // Finding segmented data sets the flag, while the descriptors and UID written earlier read back
  // unchanged.
  EXPECT_EQ(read.segmented, 1u);
  EXPECT_EQ(read.red.firstMapped, 10);
  EXPECT_STREQ(read.uid, "1.2.3");
  ASSERT_EQ(ds.GetPaletteColorLUTData(out, 4, PALETTE_COLOR_GREEN, 0), DICOM_SUCCESS);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{5, 10, 15, 20}));
  ds.DeletePaletteColorLUT();
  // Once deleted, no descriptor remains, so the attributes getter fails on the descriptor.
  EXPECT_EQ(ds.GetPaletteColorLUTAttributes(&read, sizeof read, 0), DICOM_ERROR_LUT_DESCRIPTOR);
}

}  // namespace
