// The process-wide dictionaries as applications see them: filled at load,
// first-match lookups through the index, and edits that keep it right.
#include <zdicom/dictionary.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every test leaves the tables as the library loaded them.
class Dictionaries : public ::testing::Test {
 protected:
  // Each call restores one dictionary to its loaded default, so a test may Reset, Insert or Delete
  // rows without affecting the tests that run after it.
  void TearDown() override {
    ZDicomVR::Default();
    ZDicomUID::Default();
    ZDicomTag::Default();
  }
};

// GetCount of the tag dictionary is only checked as at least 2178, so the test passes whether the
// tag table holds 2178 rows or more.
TEST_F(Dictionaries, FilledWhenTheLibraryLoads) {
  EXPECT_EQ(ZDicomVR::GetCount(), 27u);
  EXPECT_EQ(ZDicomUID::GetCount(), 160u);
  EXPECT_GE(ZDicomTag::GetCount(), 2178u);
  EXPECT_STREQ(ZDicomUID::GetFirst()->name, "Verification Class");
  EXPECT_EQ(ZDicomVR::GetLast()->code, VR_OF);
  // Reset empties all three dictionaries; the checks after it show that counts, Find and GetFirst
  // then report nothing rather than failing.
  ZDicomVR::Reset();
  ZDicomUID::Reset();
  ZDicomTag::Reset();
  EXPECT_EQ(ZDicomVR::GetCount() + ZDicomUID::GetCount() + ZDicomTag::GetCount(), 0u);
  EXPECT_EQ(ZDicomTag::Find(0x00100010), nullptr);
  EXPECT_EQ(ZDicomVR::GetFirst(), nullptr);
}

// A row matches when the tag ANDed with its mask equals its code; for example, 0x60020010 &
// 0xFF00FFFF gives 0x60000010, the Overlay Rows code.
TEST_F(Dictionaries, TagLookupsKeepFirstMatchOrder) {
  struct Case {
    uint32_t tag;
    uint32_t code;
    uint32_t mask;
    const char* name;
  } cases[] = {
      {0x60020010, 0x60000010, 0xFF00FFFF, "Overlay Rows"},
      {0x00280410, 0x00280400, 0xFFFFFF0F, "Rows For Nth Order Coefficients"},
      {0x7FE00010, 0x7FE00010, 0xFFFFFFFF, "Pixel Data"},
      {0x7F020010, 0x7F000010, 0xFF00FFFF, "Variable Pixel Data"},
      {0x00203105, 0x00203100, 0xFFFFFF00, "Source Image IDs (Retired)"},
      {0x00000001, 0x00000001, 0xFFFFFFFF, "Command Length to End"},
      // Of two rows with one tag, the earlier (standard) one wins over the private.
      {0x00090010, 0x00090010, 0xFFFFFFFF, "SPI Release 1 - Comments"},
  };
  // The hex tag is streamed into each failure message so the failing case can be identified.
  for (const Case& c : cases) {
    const DICOMTAG* t = ZDicomTag::Find(c.tag);
    ASSERT_NE(t, nullptr) << std::hex << c.tag;
    EXPECT_EQ(t->code, c.code) << std::hex << c.tag;
    EXPECT_EQ(t->mask, c.mask) << std::hex << c.tag;
    EXPECT_STREQ(t->name, c.name) << std::hex << c.tag;
  }
  // No default row, masked or single, covers 0011,0099; the next test depends on this when it adds
  // a masked row for group 0011.
  EXPECT_EQ(ZDicomTag::Find(0x00110099), nullptr);
  EXPECT_EQ(ZDicomTag::Find(0x00100010)->vr, VR_PN);
  // The Item tag FFFE,E000 is listed with VR OB.
  EXPECT_EQ(ZDicomTag::Find(0xFFFEE000)->vr, VR_OB);
}

TEST_F(Dictionaries, IndexFollowsInsertsDeletesAndRenames) {
  // A later row never shadows an earlier one...
  DICOMTAG* later = ZDicomTag::Insert(0x00100010, 0xFFFFFFFF, "Shadow", VR_LO, 1, 1, 1);
  // Insert adds the row after the loaded ones, so the standard Patient's Name row is still found
  // first.
  ASSERT_NE(later, nullptr);
  DICOMTAG* standard = ZDicomTag::Find(0x00100010);
  EXPECT_NE(standard, later);
  // ...until the earlier one goes.
  ZDicomTag::Delete(standard);
  EXPECT_EQ(ZDicomTag::Find(0x00100010), later);
  // A new masked row answers tags nothing else knows, but not earlier rows' tags.
  DICOMTAG* masked = ZDicomTag::Insert(0x00110000, 0xFFFF0000, "Everything in 0011", VR_UN, 1, 1, 1);
  EXPECT_EQ(ZDicomTag::Find(0x00110099), masked);
  // The private row 0011,0010 comes before the new masked row, so it still wins for its own tag.
  EXPECT_STREQ(ZDicomTag::Find(0x00110010)->name, "SPI Release 1 - Organ");
  // After the rename, Find must return the new name, so the name is read from the row the index
  // points to.
  ASSERT_TRUE(ZDicomTag::SetName(masked, "renamed"));
  EXPECT_STREQ(ZDicomTag::Find(0x00110099)->name, "renamed");
  // A null name is rejected, and the row keeps its previous name.
  EXPECT_FALSE(ZDicomTag::SetName(masked, nullptr));
  EXPECT_STREQ(masked->name, "renamed");
  ZDicomTag::Delete(masked);
  EXPECT_EQ(ZDicomTag::Find(0x00110099), nullptr);
  // After Delete the pointer is no longer a member of the dictionary, and Exists reports false for
  // it.
  EXPECT_FALSE(ZDicomTag::Exists(masked));
}

TEST_F(Dictionaries, UidLookupIsExact) {
  const DICOMUID* u = ZDicomUID::Find("1.2.840.10008.1.2.1");
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(u->name, "Explicit VR - Little Endian");
  EXPECT_EQ(u->type, UID_TYPE_TRANSFER_NATIVE);
  // The comparison is exact, so a trailing space makes the lookup fail.
  EXPECT_EQ(ZDicomUID::Find("1.2.840.10008.1.2.1 "), nullptr);
  // The literal is passed as a C string, so the text after the embedded NUL is never read and the
  // lookup matches the plain UID.
  EXPECT_EQ(ZDicomUID::Find("1.2.840.10008.1.2.1\0x"), u);
  EXPECT_EQ(ZDicomUID::Find(nullptr), nullptr);
  // Insert rejects a null UID or a null name and adds no row.
  EXPECT_EQ(ZDicomUID::Insert(nullptr, "x", 0), nullptr);
  EXPECT_EQ(ZDicomUID::Insert("1.2.3", nullptr, 0), nullptr);
  const uint32_t count = ZDicomUID::GetCount();
  DICOMUID* mine = ZDicomUID::Insert("1.2.3.4", "Mine", UID_TYPE_CLASS);
  EXPECT_EQ(ZDicomUID::GetCount(), count + 1);
  EXPECT_EQ(ZDicomUID::Find("1.2.3.4"), mine);
  // FindIndex is zero-based, so the new row is at the old count, and one past it returns null.
  EXPECT_EQ(ZDicomUID::FindIndex(count), mine);
  EXPECT_EQ(ZDicomUID::FindIndex(count + 1), nullptr);
}

// The table is emptied first so the neighbours of each deleted row are known exactly.
TEST_F(Dictionaries, DeleteReturnsTheNextElseThePrevious) {
  ZDicomVR::Reset();
  DICOMVR* a = ZDicomVR::Insert(VR_AE, "a", 16, 0x0201, 1);
  DICOMVR* b = ZDicomVR::Insert(VR_AS, "b", 4, 0x0200, 1);
  DICOMVR* c = ZDicomVR::Insert(VR_AT, "c", 4, 0x0100, 4);
  // Deleting the head a returns its next row b, leaving the list as b, c.
  EXPECT_EQ(ZDicomVR::Delete(a), b);
  EXPECT_EQ(ZDicomVR::Delete(c), b);  // the last returns the one before it
  // Deleting the only remaining row returns null, because there is neither a next row nor a
  // previous one.
  EXPECT_EQ(ZDicomVR::Delete(b), nullptr);
  EXPECT_EQ(ZDicomVR::Delete(nullptr), nullptr);
  EXPECT_EQ(ZDicomVR::Find(VR_AE), nullptr);
  // Insert with a null name fails, so the count stays at zero.
  EXPECT_EQ(ZDicomVR::Insert(VR_AE, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(ZDicomVR::GetCount(), 0u);
}

TEST_F(Dictionaries, VrRowsAsTheyAreUsed) {
  const DICOMVR* ow = ZDicomVR::Find(VR_OW);
  ASSERT_NE(ow, nullptr);
  EXPECT_EQ(ow->unitSize, 2);
  // restrict combines one class flag with one length flag.
  EXPECT_EQ(ow->restrict, VR_CLASS_BINARY | VR_LENGTH_ANY);
  EXPECT_EQ(ZDicomVR::Find(VR_DA)->restrict, VR_CLASS_STRING | VR_LENGTH_FIXED);
  EXPECT_EQ(ZDicomVR::Find(VR_UN)->code, VR_UN);
  EXPECT_EQ(ZDicomVR::Find(VR_UV), nullptr);  // not a row of the default table
  // The default VR rows are in list order, AE then AS, and the first row has no previous row.
  EXPECT_EQ(ZDicomVR::GetNext(ZDicomVR::GetFirst())->code, VR_AS);
  EXPECT_EQ(ZDicomVR::GetPrev(ZDicomVR::GetFirst()), nullptr);
}

}  // namespace
