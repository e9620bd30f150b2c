// Annotation pages kept in a private group: where the creator goes, which
// creators count as ours, every code, and pages through every encoding.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"
#include "tests/common/temp_paths.h"

namespace {

// A data set whose library entry points a test can clear.
class TestDS : public ZDicomDS {
 public:
  TestDS() : ZDicomDS(nullptr) {}
  zd::imaging::EntryPoints& Entries() { return aux_->entryPoints; }
};

// Owns a page object and destroys it on scope exit. AnnLoad writes into p directly.
struct Page {
  ZANNOBJECT p = nullptr;
  Page() = default;
  ~Page() {
    if (p != nullptr) Z_AnnDestroy(p);
  }
};

// A page of `lines` lines, the i-th from (i, i) to (i + 0.5, 1e10 + i).
void MakePage(Page* page, int lines) {
  // The container comes first, then each line is appended, then one text. A page therefore holds
  // lines + 1 objects, with the text last.
  ASSERT_EQ(Z_AnnCreate(ZANN_CONTAINER, &page->p), ZK_SUCCESS);
  for (int i = 0; i < lines; ++i) {
    ZANNOBJECT line = nullptr;
    ASSERT_EQ(Z_AnnCreate(ZANN_LINE, &line), ZK_SUCCESS);
    const ZANNPOINT ends[2] = {{double(i), double(i)}, {i + 0.5, 1e10 + i}};
    ASSERT_EQ(Z_AnnSetPoints(line, ends, 2), ZK_SUCCESS);
    ASSERT_EQ(Z_AnnInsert(page->p, line, ZANN_APPEND), ZK_SUCCESS);
  }
  ZANNOBJECT text = nullptr;
  ASSERT_EQ(Z_AnnCreate(ZANN_TEXT, &text), ZK_SUCCESS);
  ASSERT_EQ(Z_AnnSetText(text, "note"), ZK_SUCCESS);
  ASSERT_EQ(Z_AnnInsert(page->p, text, ZANN_APPEND), ZK_SUCCESS);
}

// Serialises a page to a memory block in page format and copies its bytes. This byte string is the
// reference that stored and reloaded pages are compared against.
std::vector<uint8_t> Block(ZANNOBJECT page) {
  ZHGLOBAL block = 0;
  uint32_t size = 0;
  EXPECT_EQ(Z_AnnSaveMemory(page, ZANN_FORMAT_PAGE, 0, nullptr, &block, &size), ZK_SUCCESS);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(Z_GlobalLock(block)), static_cast<uint8_t*>(Z_GlobalLock(block)) + size);
  Z_GlobalFree(block);
  return bytes;
}

// Packs the group into the high 16 bits: Tag(0x0051, 0x0010) is 0x00510010.
uint32_t Tag(uint16_t group, uint16_t element) { return uint32_t{group} << 16 | element; }

// Returns the raw value bytes. A missing element, or one of undefined length, gives an empty
// vector.
std::vector<uint8_t> Value(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr || e->length == UNDEFINED_LENGTH) return {};
  std::vector<uint8_t> v(e->length);
  if (!v.empty()) ds.GetBinaryValue(e, v.data(), e->length);
  return v;
}

// Inserts a private creator as an LO element holding exactly the given bytes. This lets a test
// plant other creators, or our text, in any slot.
void PutCreator(ZDicomDS& ds, uint32_t tag, const std::string& text) {
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, tag, VR_LO, false, 0xFFFFFFFF);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(ds.SetBinaryValue(e, text.data(), static_cast<uint32_t>(text.size())), 0u);
}

// The page as a block again, for comparing what AnnLoad gives.
std::vector<uint8_t> Loaded(ZDicomDS& ds, uint32_t page) {
  // Page frees the loaded object. A failed load gives an empty vector, which differs from any
  // non-empty block.
  Page loaded;
  EXPECT_EQ(ds.AnnLoad(&loaded.p, page, 0), DICOM_SUCCESS);
  return loaded.p == nullptr ? std::vector<uint8_t>{} : Block(loaded.p);
}

TEST(AnnStorage, FirstSaveCreatesTheCreatorAndPageZero) {
  TestDS ds;
  Page page;
  MakePage(&page, 2);
  uint32_t where = 0;
  // Page 0 is saved with null options and no group given. The creator goes to (0051,0010), as
  // where reports, and the page goes to element 0x1000: the creator's element byte moved up eight
  // bits, plus the page number.
  ASSERT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, &where), DICOM_SUCCESS);
  EXPECT_EQ(where, Tag(0x0051, 0x0010));
  DICOMELEMENT* creator = ds.FindFirstElement(nullptr, Tag(0x0051, 0x0010), true);
  ASSERT_NE(creator, nullptr);
  EXPECT_EQ(creator->vr, VR_LO);
  const std::vector<uint8_t> text = Value(ds, Tag(0x0051, 0x0010));
  EXPECT_EQ(std::string(text.begin(), text.end()), ANN_PRIVATE_CREATOR);
  DICOMELEMENT* pageElement = ds.FindFirstElement(nullptr, Tag(0x0051, 0x1000), true);
  ASSERT_NE(pageElement, nullptr);
  EXPECT_EQ(pageElement->vr, VR_UN);
  EXPECT_EQ(Value(ds, Tag(0x0051, 0x1000)), Block(page.p));  // the block passes through unchanged
  EXPECT_EQ(Loaded(ds, 0), Block(page.p));
  // A null group/element argument takes the same default.
  TestDS other;
  // By the same rule, page 7 lands at (0051,1007).
  ASSERT_EQ(other.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 7, nullptr), DICOM_SUCCESS);
  EXPECT_NE(other.FindFirstElement(nullptr, Tag(0x0051, 0x1007), true), nullptr);
}

TEST(AnnStorage, GroupAndElementChoices) {
  Page page;
  MakePage(&page, 1);
  // Each given tag names a group and a creator element, and an element of 0 means the default
  // 0x10. The group must be odd and the creator element must lie in 0x10..0xFF, otherwise the save
  // is refused.
  const struct {
    uint32_t given;
    uint32_t creator;  // where it goes; 0: refused with `code`
    uint16_t code;
  } cases[] = {
      {Tag(0x0053, 0x0010), Tag(0x0053, 0x0010), 0},
      {Tag(0x0053, 0), Tag(0x0053, 0x0010), 0},
      {Tag(0x0011, 0x00FF), Tag(0x0011, 0x00FF), 0},
      {Tag(0x0052, 0x0010), 0, DICOM_ERROR_PARAMETER},  // even group
      {Tag(0x0053, 0x000F), 0, DICOM_ERROR_PARAMETER},
      {Tag(0x0053, 0x0100), 0, DICOM_ERROR_PARAMETER},
      {Tag(0, 0x0010), 0, DICOM_ERROR_PARAMETER},
  };
  for (const auto& c : cases) {
    TestDS ds;
    uint32_t where = c.given;
    EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 9, &where), c.code) << std::hex << c.given;
    if (c.creator == 0) {
      // A refused save leaves the data set with no elements at all, creator included.
      EXPECT_EQ(ds.GetFirstElement(nullptr, true, true), nullptr);  // nothing added
      continue;
    }
    EXPECT_EQ(where, c.creator);
    // The page element takes the creator's group, puts the creator's element byte in the high byte
    // and the page in the low byte. For example, creator (0011,00FF) with page 9 gives
    // (0011,FF09).
    const uint32_t pageTag = (c.creator & 0xFFFF0000u) | (c.creator & 0xFF) << 8 | 9;
    EXPECT_EQ(Value(ds, pageTag), Block(page.p));
  }
}

TEST(AnnStorage, ExistingCreatorMustMatchTheGivenGroup) {
  TestDS ds;
  Page page;
  MakePage(&page, 1);
  ASSERT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, nullptr), DICOM_SUCCESS);
  uint32_t where = Tag(0x0053, 0x0010);
  // Once a creator sits at (0051,0010), naming another group is refused with
  // DICOM_ERROR_ANN_GROUP, and page 3 is written nowhere.
  EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 3, &where), DICOM_ERROR_ANN_GROUP);
  EXPECT_EQ(ds.FindFirstElement(nullptr, Tag(0x0053, 0x1003), true), nullptr);
  EXPECT_EQ(ds.FindFirstElement(nullptr, Tag(0x0051, 0x1003), true), nullptr);
  where = Tag(0x0051, 0x0011);
  // Another element of the same group is refused as well. Only the exact slot succeeds, or 0,
  // which is filled in with the slot in use.
  EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 3, &where), DICOM_ERROR_ANN_GROUP);
  where = Tag(0x0051, 0x0010);
  EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 3, &where), DICOM_SUCCESS);
  where = 0;  // reported back
  EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 4, &where), DICOM_SUCCESS);
  EXPECT_EQ(where, Tag(0x0051, 0x0010));
}

TEST(AnnStorage, OtherCreatorsAreNeverTakenForOurs) {
  Page page;
  MakePage(&page, 1);
  {
    // Another vendor at (0051,0010): ours goes to the next free odd group.
    TestDS ds;
    PutCreator(ds, Tag(0x0051, 0x0010), "OTHER VENDOR");
    PutCreator(ds, Tag(0x0053, 0x0010), "ZARN_ANNOTATION_0013 ");  // right text, wrong length
    PutCreator(ds, Tag(0x0055, 0x0010), "ZARN_ANNOTATION_0012");
    // The slots at 0051, 0053 and 0055 hold texts that do not match ours exactly, so all three are
    // skipped. The next odd group, 0057, gets the new creator at element 0x10.
    uint32_t where = 0;
    ASSERT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, &where), DICOM_SUCCESS);
    EXPECT_EQ(where, Tag(0x0057, 0x0010));
    // The other creator is left untouched.
    const std::vector<uint8_t> other = Value(ds, Tag(0x0051, 0x0010));
    EXPECT_EQ(std::string(other.begin(), other.end()), "OTHER VENDOR");
    // A given slot that another creator holds is refused, not overwritten.
    TestDS taken;
    PutCreator(taken, Tag(0x0051, 0x0010), "OTHER VENDOR");
    where = Tag(0x0051, 0x0010);
    // Naming the occupied slot fails with DICOM_ERROR_ANN_GROUP, and no page element appears.
    EXPECT_EQ(taken.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, &where), DICOM_ERROR_ANN_GROUP);
    EXPECT_EQ(taken.FindFirstElement(nullptr, Tag(0x0051, 0x1000), true), nullptr);
  }
  {
    // Ours anywhere (an odd group, an element 0x10…0xFF) is found; the first in order wins.
    TestDS ds;
    // Both creators are ours. (0019,0042) comes before (0051,0010) in tag order, so it is the one
    // reported.
    PutCreator(ds, Tag(0x0019, 0x0042), ANN_PRIVATE_CREATOR);
    PutCreator(ds, Tag(0x0051, 0x0010), ANN_PRIVATE_CREATOR);
    uint32_t flags[ANN_PAGES], where = 0;
    ASSERT_EQ(ds.AnnCount(flags, &where), DICOM_SUCCESS);
    EXPECT_EQ(where, Tag(0x0019, 0x0042));
  }
  {
    // Our text where no creator can be is not a creator.
    TestDS ds;
    // An even group, element 0x0100 and element 0x000F all lie outside the creator range. The data
    // set therefore has no creator, and AnnCount returns DICOM_ERROR_ANN_MISSING.
    PutCreator(ds, Tag(0x0018, 0x0010), ANN_PRIVATE_CREATOR);
    PutCreator(ds, Tag(0x0019, 0x0100), ANN_PRIVATE_CREATOR);
    PutCreator(ds, Tag(0x0019, 0x000F), ANN_PRIVATE_CREATOR);
    uint32_t flags[ANN_PAGES];
    EXPECT_EQ(ds.AnnCount(flags, nullptr), DICOM_ERROR_ANN_MISSING);
  }
  {
    // Every creator slot of 0x0051…0x00FF taken: no room.
    TestDS ds;
    // Each of the 88 odd groups from 0x51 to 0xFF gets a foreign creator at 0x10. With no slot
    // left, the save returns DICOM_ERROR_MEMORY.
    for (uint32_t g = 0x51; g <= 0xFF; g += 2) PutCreator(ds, Tag(uint16_t(g), 0x0010), "OTHER");
    EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, nullptr), DICOM_ERROR_MEMORY);
  }
}

TEST(AnnStorage, CountReportsExactlyThePagesHeld) {
  TestDS ds;
  uint32_t flags[ANN_PAGES], where = 0;
  // With no creator yet, counting gives DICOM_ERROR_ANN_MISSING.
  EXPECT_EQ(ds.AnnCount(flags, &where), DICOM_ERROR_ANN_MISSING);
  Page page;
  MakePage(&page, 1);
  for (uint32_t p : {0u, 5u}) ASSERT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, p, nullptr), DICOM_SUCCESS);
  // Elements of the group outside the creator's block do not count.
  PutCreator(ds, Tag(0x0051, 0x1100), "x");
  ASSERT_EQ(ds.AnnCount(flags, &where), DICOM_SUCCESS);
  EXPECT_EQ(where, Tag(0x0051, 0x0010));
  // Flags are exactly 1 for pages 0 and 5, and 0 for every other entry of ANN_PAGES.
  for (uint32_t p = 0; p < ANN_PAGES; ++p) EXPECT_EQ(flags[p], (p == 0 || p == 5) ? 1u : 0u) << p;
  // The flags array is required; a null array is a parameter error even when a creator exists.
  EXPECT_EQ(ds.AnnCount(nullptr, &where), DICOM_ERROR_PARAMETER);
}

TEST(AnnStorage, SaveWithOptionsMergesIntoThePage) {
  TestDS ds;
  Page first, second;
  MakePage(&first, 2);
  MakePage(&second, 1);
  ASSERT_EQ(ds.AnnSave(first.p, ZANN_FORMAT_PAGE, 0, nullptr, 1, nullptr), DICOM_SUCCESS);
  // Options carrying ZANN_SAVE_MERGE make this second save add to page 1 instead of replacing it.
  const ZANNSAVEOPTIONS merge{sizeof(ZANNSAVEOPTIONS), ZANN_SAVE_MERGE, nullptr, 0};
  ASSERT_EQ(ds.AnnSave(second.p, ZANN_FORMAT_PAGE, 0, &merge, 1, nullptr), DICOM_SUCCESS);
  Page loaded;
  ASSERT_EQ(ds.AnnLoad(&loaded.p, 1, 0), DICOM_SUCCESS);
  uint32_t count = 0;
  Z_AnnGetItemCount(loaded.p, &count);
  // first holds 2 lines and a text, and second holds 1 line and a text, giving 3 + 2 objects.
  EXPECT_EQ(count, 3u + 2u);
  // Without options the page is replaced.
  ASSERT_EQ(ds.AnnSave(second.p, ZANN_FORMAT_PAGE, 0, nullptr, 1, nullptr), DICOM_SUCCESS);
  EXPECT_EQ(Loaded(ds, 1), Block(second.p));
}

TEST(AnnStorage, DeleteObjectsAndPages) {
  TestDS ds;
  Page page;
  // Pages 2, 4 and 6 each start with the same four objects.
  MakePage(&page, 3);  // three lines and a text
  for (uint32_t p : {2u, 4u, 6u}) ASSERT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, p, nullptr), DICOM_SUCCESS);
  // Removes object 1 from stored page 2. The test then takes item 1 of its own page and destroys
  // it, and expects stored page 2 to match that page's block. Pages 4 and 6 were saved earlier and
  // still hold four objects.
  ASSERT_EQ(ds.AnnDelete(2, 1), DICOM_SUCCESS);
  ZANNOBJECT gone = nullptr;
  Z_AnnGetItem(page.p, 1, &gone);
  Z_AnnDestroy(gone);
  EXPECT_EQ(Loaded(ds, 2), Block(page.p));
  EXPECT_EQ(ds.AnnDelete(4, 4), DICOM_ERROR_PARAMETER);  // no fifth object
  EXPECT_EQ(ds.AnnDelete(3, 0), DICOM_ERROR_ANN_MISSING);
  // Single page numbers run 0..255, so 256 and -2 are refused. -1 alone means every page.
  EXPECT_EQ(ds.AnnDelete(256, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.AnnDelete(-2, 0), DICOM_ERROR_PARAMETER);
  // Page -1: every page. Page 2 has only 3 objects left, so index 3 fails
  // and no page changes.
  const std::vector<uint8_t> before4 = Value(ds, Tag(0x0051, 0x1004));
  EXPECT_EQ(ds.AnnDelete(-1, 3), DICOM_ERROR_PARAMETER);
  // Page 4 is byte-identical afterwards, so the all-pages delete is checked as all or nothing.
  EXPECT_EQ(Value(ds, Tag(0x0051, 0x1004)), before4);
  // Index 0 exists on every page, so each page loses one object: page 6 goes from 4 objects to 3.
  ASSERT_EQ(ds.AnnDelete(-1, 0), DICOM_SUCCESS);
  Page page6;
  ASSERT_EQ(ds.AnnLoad(&page6.p, 6, 0), DICOM_SUCCESS);
  uint32_t count = 0;
  Z_AnnGetItemCount(page6.p, &count);
  EXPECT_EQ(count, 3u);
  // Object index 0xFFFFFFFF removes the whole page: page 4 leaves the flags while page 6 stays.
  ASSERT_EQ(ds.AnnDelete(4, 0xFFFFFFFF), DICOM_SUCCESS);
  uint32_t flags[ANN_PAGES];
  ASSERT_EQ(ds.AnnCount(flags, nullptr), DICOM_SUCCESS);
  EXPECT_EQ(flags[4], 0u);
  EXPECT_EQ(flags[6], 1u);
  // All pages go but the creator stays, so AnnCount still succeeds with every flag 0. A second
  // all-pages delete then finds nothing and returns DICOM_ERROR_ANN_MISSING.
  ASSERT_EQ(ds.AnnDelete(-1, 0xFFFFFFFF), DICOM_SUCCESS);
  ASSERT_EQ(ds.AnnCount(flags, nullptr), DICOM_SUCCESS);  // the creator stays
  EXPECT_EQ(flags[2] + flags[6], 0u);
  EXPECT_EQ(ds.AnnDelete(-1, 0xFFFFFFFF), DICOM_ERROR_ANN_MISSING);
  TestDS empty;
  // With no creator at all, deleting a whole page is also DICOM_ERROR_ANN_MISSING.
  EXPECT_EQ(empty.AnnDelete(0, 0xFFFFFFFF), DICOM_ERROR_ANN_MISSING);
}

TEST(AnnStorage, CodesOfBadArgumentsMissingPagesAndBadContent) {
  TestDS ds;
  Page page, out;
  MakePage(&page, 1);
  // A null page and page 256 are parameter errors. Loading before anything is saved gives
  // DICOM_ERROR_ANN_MISSING.
  EXPECT_EQ(ds.AnnSave(nullptr, ZANN_FORMAT_PAGE, 0, nullptr, 0, nullptr), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 256, nullptr), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.AnnLoad(&out.p, 0, 0), DICOM_ERROR_ANN_MISSING);
  ASSERT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, nullptr), DICOM_SUCCESS);
  // Once page 0 exists, a null output pointer is a parameter error, and the unsaved page 1 is
  // reported missing.
  EXPECT_EQ(ds.AnnLoad(nullptr, 0, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.AnnLoad(&out.p, 1, 0), DICOM_ERROR_ANN_MISSING);
  // The library refusing the page: an unknown format, a block it cannot read.
  EXPECT_EQ(ds.AnnSave(page.p, 99, 0, nullptr, 1, nullptr), DICOM_ERROR_PRESENTATION);
  EXPECT_NE(ds.FindFirstElement(nullptr, Tag(0x0051, 0x1001), true), nullptr);  // left in place, empty
  // Loading the empty page 1 left by the refused save fails with DICOM_ERROR_PRESENTATION.
  EXPECT_EQ(ds.AnnLoad(&out.p, 1, 0), DICOM_ERROR_PRESENTATION);
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, Tag(0x0051, 0x1000), true);
  ASSERT_NE(ds.SetBinaryValue(e, "ZANP\x02\x00\x0C\x00\x00\x00\x00\x00", 12), 0u);  // version 2
  // Page 0's bytes are overwritten with a block the library rejects. Loading it, deleting one
  // object from it and merging into it then all fail with DICOM_ERROR_PRESENTATION.
  EXPECT_EQ(ds.AnnLoad(&out.p, 0, 0), DICOM_ERROR_PRESENTATION);
  EXPECT_EQ(ds.AnnDelete(0, 0), DICOM_ERROR_PRESENTATION);
  const ZANNSAVEOPTIONS merge{sizeof(ZANNSAVEOPTIONS), ZANN_SAVE_MERGE, nullptr, 0};
  EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, &merge, 0, nullptr), DICOM_ERROR_PRESENTATION);
  // None of the failed loads wrote an object into out.
  EXPECT_EQ(out.p, nullptr);
}

TEST(AnnStorage, MissingLibraryFunctionsGiveTheirCode) {
  Page page, out;
  MakePage(&page, 1);
  {
    TestDS ds;
    // Without the save function nothing is written, not even the creator.
    ds.Entries().annSaveMemory = nullptr;
    EXPECT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, nullptr), DICOM_ERROR_ANN_LIBRARY);
    EXPECT_EQ(ds.GetFirstElement(nullptr, true, true), nullptr);
  }
  TestDS ds;
  ASSERT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, nullptr), DICOM_SUCCESS);
  // Loading needs annLoadMemory, and removing one object needs annDeletePageMemory. Dropping a
  // whole page with 0xFFFFFFFF works without either.
  ds.Entries().annLoadMemory = nullptr;
  EXPECT_EQ(ds.AnnLoad(&out.p, 0, 0), DICOM_ERROR_ANN_LIBRARY);
  ds.Entries().annDeletePageMemory = nullptr;
  EXPECT_EQ(ds.AnnDelete(0, 0), DICOM_ERROR_ANN_LIBRARY);
  EXPECT_EQ(ds.AnnDelete(0, 0xFFFFFFFF), DICOM_SUCCESS);  // a whole page needs no library
}

// The file with its data set deflated (PS3.5 A.5): the meta group rewritten
// for the deflated syntax, everything after it one raw deflate stream.
std::vector<uint8_t> Deflated(const std::vector<uint8_t>& file) {
  // Starts past the 128-byte preamble and the "DICM" marker.
  size_t at = 132;
  std::vector<uint8_t> meta;
  const std::string uid("1.2.840.10008.1.2.1.99\0", 22);
  // Walks the group 0002 elements, which are explicit VR little endian. OB, OW, UN, SQ and UT
  // carry two reserved bytes and a 4-byte length, a 12-byte header. The other VRs have a 2-byte
  // length, an 8-byte header.
  while (at + 8 <= file.size() && file[at] == 0x02 && file[at + 1] == 0) {
    const uint16_t element = file[at + 2] | file[at + 3] << 8;
    const std::string vr(file.begin() + at + 4, file.begin() + at + 6);
    const bool longHeader = vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT";
    const size_t header = longHeader ? 12 : 8;
    const uint32_t length = longHeader ? (file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 | file[at + 11] << 24)
                                       : (file[at + 6] | file[at + 7] << 8);
    // The transfer syntax (0002,0010) is replaced by the deflated one, 22 bytes including a
    // trailing NUL pad to even length. The old group length (0002,0000) is dropped and rebuilt
    // below from the kept bytes.
    if (element == 0x0010) {
      const uint8_t h[8] = {2, 0, 0x10, 0, 'U', 'I', uint8_t(uid.size()), 0};
      meta.insert(meta.end(), h, h + 8);
      meta.insert(meta.end(), uid.begin(), uid.end());
    } else if (element != 0x0000) {
      meta.insert(meta.end(), file.begin() + at, file.begin() + at + header + length);
    }
    at += header + length;
  }
  std::vector<uint8_t> out(file.begin(), file.begin() + 132);
  const uint32_t groupLength = static_cast<uint32_t>(meta.size());
  // The rebuilt (0002,0000) is a UL with value length 4, holding the size of the meta bytes
  // collected above in little-endian order.
  const uint8_t gl[12] = {2, 0, 0, 0, 'U', 'L', 4, 0, uint8_t(groupLength), uint8_t(groupLength >> 8), 0, 0};
  out.insert(out.end(), gl, gl + 12);
  out.insert(out.end(), meta.begin(), meta.end());
  z_stream z{};
  // windowBits -15 gives a raw deflate stream with no zlib header or checksum. deflateBound sizes
  // the buffer so that a single Z_FINISH call completes.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> packed(deflateBound(&z, static_cast<uLong>(file.size() - at)));
  z.next_in = const_cast<uint8_t*>(file.data() + at);
  z.avail_in = static_cast<uInt>(file.size() - at);
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// A real file, with private data of its own.
constexpr char kSample[] = ZDICOM_TEST_DATA_DIR "/pydicom/test_files/CT_small.dcm";

TEST(AnnStorage, PagesSurviveEveryEncoding) {
  const std::string dir = zd::test::MakeTempDir("zd_ann");
  ASSERT_FALSE(dir.empty());
  const std::string path = std::string(dir) + "/pages.dcm";
  Page page, odd;
  MakePage(&page, 3);
  ASSERT_EQ(Z_AnnCreate(ZANN_CONTAINER, &odd.p), ZK_SUCCESS);  // an empty page
  // Each encoding saves two pages into a real file and reloads it. The test expects the same
  // creator slot, both page flags, byte-identical pages and VR UN on the page element.
  const struct {
    const char* name;
    uint16_t flags;
    bool deflate;
  } encodings[] = {
      {"implicit little", DS_IMPLICIT_VR | DS_LITTLE_ENDIAN, false},
      {"explicit little", DS_EXPLICIT_VR | DS_LITTLE_ENDIAN, false},
      {"explicit big", DS_EXPLICIT_VR | DS_BIG_ENDIAN, false},
      {"deflated", DS_EXPLICIT_VR | DS_LITTLE_ENDIAN, true},
  };
  for (const auto& enc : encodings) {
    TestDS ds;
    // The sample brings private data of its own, so saved records the slot AnnSave actually chose,
    // and the reload is checked against it.
    ASSERT_EQ(ds.LoadDS(kSample, DS_LOAD_CLOSE), DICOM_SUCCESS);
    uint32_t saved = 0;
    ASSERT_EQ(ds.AnnSave(page.p, ZANN_FORMAT_PAGE, 0, nullptr, 0, &saved), DICOM_SUCCESS);
    ASSERT_EQ(ds.AnnSave(odd.p, ZANN_FORMAT_PAGE, 0, nullptr, 255, nullptr), DICOM_SUCCESS);
    // DS_METAHEADER_PRESENT writes the meta group, which Deflated rewrites in the deflate case.
    ASSERT_EQ(ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT | enc.flags), DICOM_SUCCESS) << enc.name;
    if (enc.deflate) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<uint8_t> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      // Rereads the plain explicit little-endian file and replaces it with its deflated form.
      const std::vector<uint8_t> packed = Deflated(plain);
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(packed.data()),
                                                                    static_cast<std::streamsize>(packed.size()));
    }
    TestDS back;
    ASSERT_EQ(back.LoadDS(path.c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS) << enc.name;
    if (enc.deflate) {
      // The reloaded transfer syntax shows the file was read as deflated.
      char* ts = back.GetStringValue(back.FindFirstElement(nullptr, 0x00020010, true), 0, 1);
      ASSERT_NE(ts, nullptr);
      EXPECT_STREQ(ts, "1.2.840.10008.1.2.1.99");
    }
    uint32_t flags[ANN_PAGES], where = 0;
    ASSERT_EQ(back.AnnCount(flags, &where), DICOM_SUCCESS) << enc.name;
    EXPECT_EQ(where, saved);
    // Both page 0 and page 255, the highest page number, are present after the reload.
    EXPECT_EQ(flags[0] + flags[255], 2u);
    EXPECT_EQ(Loaded(back, 0), Block(page.p)) << enc.name;
    EXPECT_EQ(Loaded(back, 255), Block(odd.p)) << enc.name;
    // Page 0's element keeps the creator's group, moves the creator's element byte to the high
    // byte, and puts 0 in the low byte.
    const uint32_t pageTag = (saved & 0xFFFF0000u) | (saved & 0xFF) << 8;
    ASSERT_NE(back.FindFirstElement(nullptr, pageTag, true), nullptr);
    // Even after implicit VR or big endian encoding, the page element reads back as VR UN.
    EXPECT_EQ(back.FindFirstElement(nullptr, pageTag, true)->vr, VR_UN) << enc.name;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
