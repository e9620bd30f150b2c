// The flat functions: creation and destruction, the allocator switch, the
// level check, and a data set edited end to end through flat calls only.
#include <zdicom/flat.h>
#include <zdicom/zdicom.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/temp_paths.h"

namespace {

// Root folder of the sample files, fixed when the tests are built. The load tests append paths
// below it.
const std::string kData = ZDICOM_TEST_DATA_DIR;

// Keeps every (element, code) pair the debug callback receives, in the order of the calls.
struct DebugCalls {
  std::vector<std::pair<DICOMELEMENT*, uint16_t>> calls;
};

// Debug callback for Z_DicomSetDebugDS. The user pointer is the DebugCalls registered with it, and
// each call is appended there before returning 1.
uint32_t ZAPI Record(DICOMELEMENT* element, uint16_t code, void* user) {
  static_cast<DebugCalls*>(user)->calls.emplace_back(element, code);
  return 1;
}

// Each free function must take null without crashing; the test passes by reaching its end.
TEST(Flat, FreeFunctionsIgnoreNull) {
  Z_DicomFreeDS(nullptr);
  Z_DicomFreeAssociate(nullptr);
  Z_DicomFreeNet(nullptr);
  Z_DicomWaveGrpFree(nullptr);
  Z_DicomChannelFree(nullptr);
}

TEST(Flat, MemoryAllocationModes) {
  // Starts at 1; anything but 1 or 2 changes nothing and returns 0.
  EXPECT_EQ(Z_DicomSetMemoryAllocation(3), 0);
  // 0 is outside {1, 2} as well, so it is refused like 3 and the mode stays 1.
  EXPECT_EQ(Z_DicomSetMemoryAllocation(0), 0);
  // The result is the mode in force before the call. Here it is 1; switching back below gives 2;
  // and setting 1 while already at 1 gives 1.
  EXPECT_EQ(Z_DicomSetMemoryAllocation(2), 1);
  // Blocks taken under mode 2 go back to their own family after the switch.
  void* ds = Z_DicomCreateDS(nullptr);
  ASSERT_NE(ds, nullptr);
  DICOMELEMENT* name = Z_DicomInsertElement(ds, nullptr, false, 0x00100010, VR_PN, false, 0);
  ASSERT_NE(name, nullptr);
  ASSERT_NE(Z_DicomSetStringValue(ds, name, "Flat^Mode", 1), 0u);
  // The data set switches mode while still holding blocks made under mode 2. The read and the free
  // that follow run under mode 1 against those blocks.
  EXPECT_EQ(Z_DicomSetMemoryAllocation(1), 2);
  EXPECT_STREQ(Z_DicomGetStringValue(ds, name, 0, 1), "Flat^Mode");
  Z_DicomFreeDS(ds);
  EXPECT_EQ(Z_DicomSetMemoryAllocation(7), 0);
  // Leaves the process in mode 1, the starting mode, for the tests that follow.
  EXPECT_EQ(Z_DicomSetMemoryAllocation(1), 1);
}

TEST(Flat, LevelOfAForeignElementGoesToTheDebugCallback) {
  void* a = Z_DicomCreateDS(nullptr);
  void* b = Z_DicomCreateDS(nullptr);
  // Builds three depths in a: a sequence at level 0, an item under it at level 1 and an element
  // inside the item at level 2. Wherever a parent is given, the flag after it is true.
  DICOMELEMENT* seq = Z_DicomInsertElement(a, nullptr, false, 0x00081115, VR_SQ, true, 0);
  DICOMELEMENT* item = Z_DicomInsertElement(a, seq, true, TAG_ITEM, 0, false, 0xFFFFFFFF);
  DICOMELEMENT* inner = Z_DicomInsertElement(a, item, true, 0x00081150, VR_UI, false, 0);
  ASSERT_NE(inner, nullptr);
  // Belongs to data set b, so a does not hold it.
  DICOMELEMENT* foreign = Z_DicomInsertElement(b, nullptr, false, 0x00100010, VR_PN, false, 0);
  EXPECT_EQ(Z_DicomGetLevelElement(a, inner), 2u);  // no callback: the level, unchecked

  DebugCalls seen;
  Z_DicomSetDebugDS(a, Record, &seen);
  // Once a callback is set, asking a for the level of an element it does not hold returns 0. The
  // element is also reported to the callback exactly once, with code 256.
  EXPECT_EQ(Z_DicomGetLevelElement(a, foreign), 0u);
  ASSERT_EQ(seen.calls.size(), 1u);
  EXPECT_EQ(seen.calls[0].first, foreign);
  EXPECT_EQ(seen.calls[0].second, 256);
  // Elements that belong to a give their depth and raise no callback, so the call count stays at
  // 1.
  EXPECT_EQ(Z_DicomGetLevelElement(a, item), 1u);
  EXPECT_EQ(Z_DicomGetLevelElement(a, seq), 0u);
  EXPECT_EQ(seen.calls.size(), 1u);
  Z_DicomFreeDS(b);
  Z_DicomFreeDS(a);
}

TEST(Flat, DataSetLoadEditSave) {
  void* ds = Z_DicomCreateDS(nullptr);
  ASSERT_EQ(Z_DicomLoadDS(ds, (kData + "/pydicom/test_files/CT_small.dcm").c_str(), 0), DICOM_SUCCESS);
  uint32_t classCode = 0;
  uint16_t flags = 0;
  // Fills in the class code and flags found by the load. The sample carries a meta header, so that
  // flag must be set.
  Z_DicomGetInfoDS(ds, &classCode, &flags);
  EXPECT_NE(classCode, IOD_CLASS_NONE);
  EXPECT_TRUE(flags & DS_METAHEADER_PRESENT);

  DICOMELEMENT* rows = Z_DicomFindFirstElement(ds, nullptr, 0x00280010, true);
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(Z_DicomGetShortValue(ds, rows, 0, 1), nullptr);
  // Dereferenced only after the ASSERT above has shown the pointer is not null.
  EXPECT_EQ(*Z_DicomGetShortValue(ds, rows, 0, 1), 128);
  DICOMELEMENT* name = Z_DicomFindFirstElement(ds, nullptr, 0x00100010, true);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(Z_DicomGetStringValue(ds, name, 0, 1), "CompressedSamples^CT1");
  // Releases the loaded value before a new one is stored in the same element.
  Z_DicomFreeValue(ds, name);
  ASSERT_NE(Z_DicomSetStringValue(ds, name, "Flat^Changed", 1), 0u);

  const std::filesystem::path out = zd::test::UniqueTempName("zd-flat-edit");
  ASSERT_EQ(Z_DicomSaveDS(ds, out.string().c_str(), DS_METAHEADER_PRESENT | DS_LITTLE_ENDIAN | DS_EXPLICIT_VR),
            DICOM_SUCCESS);
  // The same walk counts elements in the edited set and in the reloaded one, so the round trip is
  // shown to add or drop nothing.
  uint32_t before = 0;
  for (DICOMELEMENT* e = Z_DicomGetFirstElement(ds, nullptr, false, true); e != nullptr;
       e = Z_DicomGetNextElement(ds, e, false, true)) {
    ++before;
  }

  void* again = Z_DicomCreateDS(nullptr);
  ASSERT_EQ(Z_DicomLoadDS(again, out.string().c_str(), 0), DICOM_SUCCESS);
  DICOMELEMENT* changed = Z_DicomFindFirstElement(again, nullptr, 0x00100010, true);
  ASSERT_NE(changed, nullptr);
  EXPECT_STREQ(Z_DicomGetStringValue(again, changed, 0, 1), "Flat^Changed");
  uint32_t after = 0;
  for (DICOMELEMENT* e = Z_DicomGetFirstElement(again, nullptr, false, true); e != nullptr;
       e = Z_DicomGetNextElement(again, e, false, true)) {
    ++after;
  }
  // Equal counts show that the save with meta header, little endian and explicit VR wrote every
  // element and nothing extra.
  EXPECT_EQ(after, before);
  Z_DicomFreeDS(again);
  Z_DicomFreeDS(ds);
  std::filesystem::remove(out);
}

TEST(Flat, TablesAndObjectsOfEveryFamily) {
  // Dictionary tables: built when the library loaded.
  ASSERT_NE(Z_DicomFindTag(0x00100010), nullptr);
  // No set-up call comes before these lookups; the dictionaries already exist when the tests
  // start.
  ASSERT_NE(Z_DicomFindVR(VR_PN), nullptr);
  ASSERT_NE(Z_DicomFindUID("1.2.840.10008.1.2.1"), nullptr);
  EXPECT_GT(Z_DicomGetCountVR(), 20u);
  // Context groups: on request only.
  EXPECT_EQ(Z_DicomFindContextGroup("CID 244"), nullptr);
  // The group was absent just above and appears only after this load. Z_DicomResetContextGroup
  // later brings the count back to 0.
  ASSERT_EQ(Z_DicomLoadContextGroup("CID 244"), DICOM_SUCCESS);
  DICOMCONTEXTGROUP* group = Z_DicomFindContextGroup("CID 244");
  ASSERT_NE(group, nullptr);
  DICOMCODEDCONCEPT* first = Z_DicomGetFirstCodedConcept(group);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Z_DicomGetCodedConceptGroup(first), group);
  EXPECT_TRUE(Z_DicomExistsCodedConcept(first));
  EXPECT_TRUE(Z_DicomExistsContextGroup(group));
  DICOMCODEDCONCEPT* second = Z_DicomGetNextCodedConcept(first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Z_DicomGetPrevCodedConcept(second), first);
  // Empties every loaded group; group, first and second are not touched after this.
  Z_DicomResetContextGroup();
  EXPECT_EQ(Z_DicomGetCountContextGroup(), 0u);

  // Association parameters.
  void* assoc = Z_DicomCreateAssociate(true);
  // Z_DicomIsRequest is true because the association was created with true.
  ASSERT_NE(assoc, nullptr);
  EXPECT_TRUE(Z_DicomIsRequest(assoc));
  EXPECT_EQ(Z_DicomSetCalled(assoc, "FLATSCP"), DICOM_SUCCESS);
  EXPECT_STREQ(Z_DicomGetCalled(assoc), "FLATSCP");
  Z_DicomFreeAssociate(assoc);

  // Waveform groups and channels.
  void* group1 = Z_DicomWaveGrpCreate();
  ASSERT_NE(group1, nullptr);
  EXPECT_EQ(Z_DicomWaveGrpGetNumberOfChannels(group1), 0u);
  ZDicomWaveformChannel* channel = Z_DicomWaveGrpAddChannel(group1, 0xFFFFFFFF);
  ASSERT_NE(channel, nullptr);
  Z_DicomChannelSetLabel(channel, "Lead I");
  EXPECT_STREQ(Z_DicomChannelGetLabel(channel), "Lead I");
  // Adding one channel raised the group's count from 0 to 1.
  EXPECT_EQ(Z_DicomWaveGrpGetNumberOfChannels(group1), 1u);
  Z_DicomWaveGrpFree(group1);
  void* lone = Z_DicomChannelCreate();
  ASSERT_NE(lone, nullptr);
  Z_DicomChannelFree(lone);

  // Network endpoints.
  ASSERT_EQ(Z_DicomStartUp(), 0);
  // Z_DicomStartUp returned 0 just above; it is paired with Z_DicomShutDown at the end of this
  // block.
  void* net = Z_DicomCreateNet(nullptr, ZDICOMNET_SECURITY_NONE);
  ASSERT_NE(net, nullptr);
  EXPECT_FALSE(Z_DicomIsConnected(net));
  Z_DicomFreeNet(net);
  Z_DicomShutDown();
}

TEST(Flat, CreateNetExtGivesNullWhenInitializeFails) {
  ASSERT_EQ(Z_DicomStartUp(), 0);
  SSL_CTX_CREATE bad{};
  bad.size = 3;  // not the record's size
  // When the TLS record's size field does not match, CreateNetExt returns null rather than an
  // object that failed to initialize.
  EXPECT_EQ(Z_DicomCreateNetExt(nullptr, ZDICOMNET_SECURITY_TLS, &bad), nullptr);
  // The same call with no security and no record succeeds, so the null above came from the bad
  // record alone.
  void* plain = Z_DicomCreateNetExt(nullptr, ZDICOMNET_SECURITY_NONE, nullptr);
  EXPECT_NE(plain, nullptr);
  Z_DicomFreeNet(plain);
  Z_DicomShutDown();
}

}  // namespace
