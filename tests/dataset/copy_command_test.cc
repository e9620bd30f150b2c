// Copying data sets and building DIMSE command sets.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads an element's whole stored value as raw bytes. A zero-length element gives "" without
// calling GetBinaryValue, and a failed read gives "<failed>" so that mismatches show in the test
// output.
std::string Value(ZDicomDS& ds, DICOMELEMENT* e) {
  std::string out(e->length, '\0');
  if (e->length != 0 && !ds.GetBinaryValue(e, out.data(), 0, e->length)) return "<failed>";
  return out;
}

// Inserts at top level when parent is null and as a child of parent otherwise, always with VR 0.
// It then stores the bytes; an empty string leaves the element without a value, which is how the
// Rows and empty-ID elements are made.
DICOMELEMENT* Put(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const std::string& bytes) {
  DICOMELEMENT* e = parent ? ds.InsertElement(parent, true, tag, 0, false, 0)
                           : ds.InsertElement(nullptr, false, tag, 0, false, 0);
  if (e != nullptr && !bytes.empty()) ds.InsertBinaryValue(e, const_cast<char*>(bytes.data()), 0, static_cast<uint32_t>(bytes.size()));
  return e;
}

// The target starts empty, so the copy must take the source's flags and preamble as well as every
// element.
TEST(CopyDS, IntoAnEmptyDataSetTakesFlagsPreambleAndTree) {
  ZDicomDS source(nullptr), target(nullptr);
  // Non-default flags on the source, so the flag comparison below cannot pass merely because both
  // sides hold defaults.
  source.InitDS(0xFFFF, DS_BIG_ENDIAN | DS_METAHEADER_ABSENT);
  source.SetPreamble("PREAMBLE", 8);
  Put(source, nullptr, 0x00100010, "DOE^JANE");
  DICOMELEMENT* sq = source.InsertElement(nullptr, false, 0x00081140, VR_SQ, false, 0);
  for (const char* uid : {"1.2.3.4", "1.2.3.5"}) {
    // Two items, each holding a different UID, so the order of items in the copy can be checked.
    DICOMELEMENT* item = source.InsertElement(sq, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
    Put(source, item, 0x00081155, uid);
  }
  DICOMELEMENT* rows = Put(source, nullptr, 0x00280010, "");
  uint16_t r = 512;
  // 512 is stored as a host-order uint16_t and must read back as 512 after the copy.
  source.InsertBinaryValue(rows, &r, 0, 2);

  ASSERT_EQ(target.CopyDS(nullptr, &source, nullptr), DICOM_SUCCESS);
  EXPECT_EQ(target.GetFlags(), source.GetFlags());
  char preamble[8];
  target.GetPreamble(preamble, 8);
  EXPECT_EQ(std::string(preamble, 8), "PREAMBLE");
  DICOMELEMENT* name = target.FindFirstElement(nullptr, 0x00100010, true);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Value(target, name), "DOE^JANE");
  std::vector<std::string> uids;
  // With false as the last argument, the search reaches the elements inside both items and returns
  // them in item order.
  for (DICOMELEMENT* e = target.FindFirstElement(nullptr, 0x00081155, false); e; e = target.FindNextElement(e, false)) {
    uids.push_back(Value(target, e));
  }
  EXPECT_EQ(uids, (std::vector<std::string>{"1.2.3.4", "1.2.3.5"}));
  uint16_t back = 0;
  ASSERT_TRUE(target.GetBinaryValue(target.FindFirstElement(nullptr, 0x00280010, true), &back, 0, 2));
  EXPECT_EQ(back, 512);
}

// The target already has its own flags, preamble and elements. The copy replaces the values it
// shares with the source and keeps the rest.
TEST(CopyDS, IntoAFilledDataSetReplacesValuesAndKeepsItsOwnState) {
  ZDicomDS source(nullptr), target(nullptr);
  Put(source, nullptr, 0x00100010, "ABCD");
  Put(source, nullptr, 0x00100020, "");
  target.InitDS(0xFFFF, DS_IMPLICIT_VR);
  target.SetPreamble("MINE", 4);
  Put(target, nullptr, 0x00100010, "0123456789");
  Put(target, nullptr, 0x00100020, "ID");
  Put(target, nullptr, 0x00100030, "19700101");
  ASSERT_EQ(target.CopyDS(nullptr, &source, nullptr), DICOM_SUCCESS);
  EXPECT_EQ(target.GetFlags(), 0x0015);
  char preamble[4];
  target.GetPreamble(preamble, 4);
  EXPECT_EQ(std::string(preamble, 4), "MINE");
  DICOMELEMENT* name = target.FindFirstElement(nullptr, 0x00100010, true);
  // The target's ten-byte value is replaced by the source's four bytes.
  EXPECT_EQ(Value(target, name), "ABCD");
  EXPECT_EQ(target.FindNextElement(name, true), nullptr);  // still one (0010,0010)
  EXPECT_EQ(target.FindFirstElement(nullptr, 0x00100020, true)->length, 0u);  // emptied
  // An element that only the target has survives the copy unchanged.
  EXPECT_EQ(Value(target, target.FindFirstElement(nullptr, 0x00100030, true)), "19700101");
  // A null source is refused with DICOM_ERROR_PARAMETER.
  EXPECT_EQ(target.CopyDS(nullptr, nullptr, nullptr), DICOM_ERROR_PARAMETER);
}

// little keeps its default flags, while big is set to big endian. The copy crosses from one byte
// order to the other.
TEST(CopyDS, UnderAnItemAndBetweenByteOrders) {
  ZDicomDS little(nullptr), big(nullptr);
  big.InitDS(0xFFFF, DS_BIG_ENDIAN);
  DICOMELEMENT* src = little.InsertElement(nullptr, false, 0x00189087, VR_FD, false, 0);
  double d = 2.25;
  little.InsertBinaryValue(src, &d, 0, 8);
  DICOMELEMENT* sq = big.InsertElement(nullptr, false, 0x00540016, VR_SQ, false, 0);
  DICOMELEMENT* item = big.InsertElement(sq, true, TAG_ITEM, 0, true, 0);
  // The first argument names the item that receives the source's top-level elements as its
  // children.
  ASSERT_EQ(big.CopyDS(item, &little, nullptr), DICOM_SUCCESS);
  DICOMELEMENT* copied = big.GetChildElement(item, true);
  ASSERT_NE(copied, nullptr);
  double back = 0;
  ASSERT_TRUE(big.GetBinaryValue(copied, &back, 0, 8));
  // Read through GetBinaryValue, the value comes back in host order even though it is stored big
  // endian.
  EXPECT_EQ(back, 2.25);
  uint8_t raw[8];
  // Reads the stored bytes straight from the element's first piece, with no conversion. 2.25 as an
  // IEEE double is 0x4002000000000000, so its first stored byte is 0x40 only in big-endian order.
  copied->pieceStreams[0]->SeekTo(copied->pieceOffsets[0]);
  ASSERT_TRUE(copied->pieceStreams[0]->Read(raw, 8));
  EXPECT_EQ(raw[0], 0x40);  // stored big endian
}

// Group 0x0043 is odd, so the element is private and has no dictionary VR. The swap unit in the
// target can only come from the VR given at insertion.
TEST(CopyDS, PrivateNumbersTakeTheTargetsByteOrderByTheirOwnVr) {
  struct Case {
    uint16_t vr;
    unsigned unit;
  };
  const Case cases[] = {{VR_US, 2}, {VR_SL, 4}, {VR_FD, 8}, {VR_OW, 2}, {VR_OL, 4},
                        {VR_OD, 8}, {VR_OV, 8}, {VR_SV, 8}, {VR_UV, 8}, {VR_AT, 2}};
  for (const Case& c : cases) {
    // Labels each case by its VR's two letters, high byte first.
    SCOPED_TRACE((std::string{static_cast<char>(c.vr >> 8), static_cast<char>(c.vr)}));
    ZDicomDS little(nullptr), big(nullptr);
    big.InitDS(0xFFFF, DS_BIG_ENDIAN);
    big.InsertElement(nullptr, false, 0x00100010, VR_PN, false, 0);  // not empty: big keeps its order
    DICOMELEMENT* src = little.InsertElement(nullptr, false, 0x00431029, c.vr, false, 0);
    uint8_t value[16];
    // Values 1 to 16, all different, so any reordering shows in the raw bytes.
    for (uint8_t i = 0; i < 16; ++i) value[i] = static_cast<uint8_t>(i + 1);
    ASSERT_NE(little.InsertBinaryValue(src, value, 0, 16), 0u);
    ASSERT_EQ(big.CopyDS(nullptr, &little, nullptr), DICOM_SUCCESS);
    DICOMELEMENT* copied = big.FindFirstElement(nullptr, 0x00431029, true);
    ASSERT_NE(copied, nullptr);
    uint8_t back[16] = {};
    ASSERT_TRUE(big.GetBinaryValue(copied, back, 0, 16));
    EXPECT_EQ(std::memcmp(back, value, 16), 0);  // host order again
    uint8_t raw[16];
    copied->pieceStreams[0]->SeekTo(copied->pieceOffsets[0]);
    ASSERT_TRUE(copied->pieceStreams[0]->Read(raw, 16));
    // Each byte comes from the mirrored position within its own unit-sized group. For unit 4 and i
    // = 1: 1 - 1 + (3 - 1) = 2, so raw[1] must equal value[2], which is 3. For unit 2 and i = 0,
    // raw[0] must equal value[1], which is 2.
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(raw[i], value[i - i % c.unit + (c.unit - 1 - i % c.unit)]);
  }
}

// One command kind: its command field, request or response, and the element numbers of group 0000
// expected in walk order.
struct CommandCase {
  uint16_t field;
  bool request;
  std::vector<uint16_t> elements;
};

TEST(InitCS, EveryCommandKind) {
  // Most fields appear as request and as response. 0x0FFF appears only as a request, because its
  // response form is refused further down.
  const CommandCase cases[] = {
      {0x0001, true, {0x0002, 0x0100, 0x0110, 0x0700, 0x0800, 0x1000, 0x1030, 0x1031}},
      {0x0001, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1000}},
      {0x0020, true, {0x0002, 0x0100, 0x0110, 0x0700, 0x0800}},
      {0x0020, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900}},
      {0x0010, true, {0x0002, 0x0100, 0x0110, 0x0700, 0x0800}},
      {0x0010, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1020, 0x1021, 0x1022, 0x1023}},
      {0x0021, true, {0x0002, 0x0100, 0x0110, 0x0600, 0x0700, 0x0800}},
      {0x0021, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1020, 0x1021, 0x1022, 0x1023}},
      {0x0FFF, true, {0x0100, 0x0120, 0x0800}},
      {0x0030, true, {0x0002, 0x0100, 0x0110, 0x0800}},
      {0x0030, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900}},
      {0x0100, true, {0x0002, 0x0100, 0x0110, 0x0800, 0x1000, 0x1002}},
      {0x0100, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1000, 0x1002}},
      {0x0110, true, {0x0003, 0x0100, 0x0110, 0x0800, 0x1001, 0x1005}},
      {0x0110, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1000}},
      {0x0120, true, {0x0003, 0x0100, 0x0110, 0x0800, 0x1001}},
      {0x0120, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1000}},
      {0x0130, true, {0x0003, 0x0100, 0x0110, 0x0800, 0x1001, 0x1008}},
      {0x0130, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1000, 0x1008}},
      {0x0140, true, {0x0002, 0x0100, 0x0110, 0x0800, 0x1000}},
      {0x0140, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1000}},
      {0x0150, true, {0x0003, 0x0100, 0x0110, 0x0800, 0x1001}},
      {0x0150, false, {0x0002, 0x0100, 0x0120, 0x0800, 0x0900, 0x1000}},
  };
  // One data set serves every case. Each InitCS must therefore replace the whole previous command
  // set, or elements from the last case would still be there.
  ZDicomDS ds(nullptr);
  for (const CommandCase& c : cases) {
    ASSERT_EQ(ds.InitCS(c.field, c.request), DICOM_SUCCESS) << std::hex << c.field;
    // After every InitCS the flags are no meta header, little endian and implicit VR, whatever the
    // data set held before.
    EXPECT_EQ(ds.GetFlags(), DS_METAHEADER_ABSENT | DS_LITTLE_ENDIAN | DS_IMPLICIT_VR);
    std::vector<uint16_t> got;
    // Collects only the element number (the low 16 bits of each tag) and checks that the group
    // half is 0.
    for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, true, true); e; e = ds.GetNextElement(e, true, true)) {
      got.push_back(static_cast<uint16_t>(e->tag));
      EXPECT_EQ(e->tag >> 16, 0u);
    }
    EXPECT_EQ(got, c.elements) << std::hex << c.field << " " << c.request;
    uint16_t field = 0;
    bool request = !c.request;
    // request starts as the opposite of the expected value, so the check passes only if GetInfoCS
    // wrote it.
    ASSERT_EQ(ds.GetInfoCS(&field, &request), DICOM_SUCCESS);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(request, c.request);
    uint8_t raw[2];
    // (0000,0100) holds the field little endian, with bit 0x8000 set for a response. For example,
    // the response to 0x0001 is stored as bytes 01 80.
    ASSERT_TRUE(ds.GetBinaryValue(ds.FindFirstElement(nullptr, 0x00000100, true), raw, 0, 2));
    EXPECT_EQ(raw[0] | (raw[1] << 8), c.field | (c.request ? 0 : 0x8000));
  }
  // The last case was the response to 0x0150, so elements that only earlier cases had, such as
  // (0000,1030) and (0000,1005), must be gone.
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00001030, true), nullptr);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00001005, true), nullptr);

  // AE and AT rows get their VRs.
  ds.InitCS(0x0001, true);
  // The request for 0x0001 carries (0000,1030) with VR AE, and the request for 0x0110 carries
  // (0000,1005) with VR AT.
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00001030, true)->vr, VR_AE);
  ds.InitCS(0x0110, true);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00001005, true)->vr, VR_AT);

  // The refused call also leaves the data set with no elements at all.
  EXPECT_EQ(ds.InitCS(0x0FFF, false), DICOM_ERROR_PARAMETER);  // no cancel response
  EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);
  // Null outputs are refused rather than skipped.
  EXPECT_EQ(ds.GetInfoCS(nullptr, nullptr), DICOM_ERROR_PARAMETER);
}

}  // namespace
