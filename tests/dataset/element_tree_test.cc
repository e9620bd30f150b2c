// Inserting, deleting, walking and finding elements of a data set.
#include <zdicom/dataset.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint32_t> LevelTags(ZDicomDS& ds, DICOMELEMENT* parent) {
  std::vector<uint32_t> tags;
  // With true as its second argument the walk stays on one level, and with true as its third it
  // includes volatile elements, so every sibling is listed. A null parent starts at the first
  // top-level element instead of a first child.
  DICOMELEMENT* e = parent ? ds.GetChildElement(parent, true) : ds.GetFirstElement(nullptr, true, true);
  for (; e; e = ds.GetNextElement(e, true, true)) tags.push_back(e->tag);
  return tags;
}

// Whatever the insertion order, non-item tags on a level end up unique and in ascending order. A
// repeated tag, here (0010,0010), makes InsertElement return null. The private (0009,0010) is
// given VR_LO explicitly.
TEST(ElementTree, NonItemsStayUniqueAndAscending) {
  ZDicomDS ds(nullptr);
  EXPECT_NE(ds.InsertElement(nullptr, false, 0x00100010, 0, false, 0), nullptr);
  EXPECT_NE(ds.InsertElement(nullptr, false, 0x00080020, 0, false, 0), nullptr);
  EXPECT_EQ(ds.InsertElement(nullptr, false, 0x00100010, 0, false, 0), nullptr);
  EXPECT_NE(ds.InsertElement(nullptr, false, 0x00100020, 0, false, 0), nullptr);
  EXPECT_NE(ds.InsertElement(nullptr, false, 0x7FE00010, 0, false, 0), nullptr);
  EXPECT_NE(ds.InsertElement(nullptr, false, 0x00090010, VR_LO, false, 0), nullptr);
  EXPECT_EQ(LevelTags(ds, nullptr),
            (std::vector<uint32_t>{0x00080020, 0x00090010, 0x00100010, 0x00100020, 0x7FE00010}));
  // The dictionary gives the VR when none (or UN) is passed.
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00100010, true)->vr, VR_PN);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00080020, true)->vr, VR_DA);
}

TEST(ElementTree, RefusedTags) {
  ZDicomDS ds(nullptr);
  // These include a group length (element 0000), the zero tag and the two delimitation items. A
  // VR_UL argument does not make any of them acceptable.
  for (uint32_t tag : {0x00080000u, 0x00000000u, 0xFFFEE0DDu, 0xFFFEE00Du, 0xFFFCFFFCu}) {
    EXPECT_EQ(ds.InsertElement(nullptr, false, tag, VR_UL, false, 0), nullptr) << std::hex << tag;
  }
  // A whole-tree walk that includes volatile elements finds nothing, so no refused insert left an
  // element behind.
  EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);
}

TEST(ElementTree, SequencesAndItems) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* sq = ds.InsertElement(nullptr, false, 0x00081140, VR_SQ, false, 0);
  ASSERT_NE(sq, nullptr);
  EXPECT_EQ(sq->length, UNDEFINED_LENGTH);  // SQ makes a container even without the flag
  // For items the last argument is a position among the siblings, and 0xFFFFFFFF appends. Trace: a
  // and b give [a,b]; first at 0 gives [first,a,b]; 7 is past the end and appends last; second at
  // 1 gives [first,second,a,b,last].
  DICOMELEMENT* a = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
  DICOMELEMENT* b = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
  DICOMELEMENT* first = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 0);
  // With false as the second argument, a is a sibling rather than the parent, so the new item
  // joins sq's children.
  DICOMELEMENT* last = ds.InsertElement(a, false, TAG_ITEM, 0, true, 7);  // past the end appends
  DICOMELEMENT* second = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 1);
  std::vector<DICOMELEMENT*> items;
  for (DICOMELEMENT* e = ds.GetChildElement(sq, true); e; e = ds.GetNextElement(e, true, true)) items.push_back(e);
  EXPECT_EQ(items, (std::vector<DICOMELEMENT*>{first, second, a, b, last}));
  // Top-level elements are level 0, so an item inside a top-level sequence is level 1.
  EXPECT_EQ(ds.GetLevelElement(first), 1u);
  DICOMELEMENT* inside = ds.InsertElement(a, true, 0x00081155, 0, false, 0);
  ASSERT_NE(inside, nullptr);
  // GetRootElement climbs from an element nested two levels deep to its top-level ancestor.
  EXPECT_EQ(ds.GetRootElement(inside), sq);
  EXPECT_EQ(ds.GetLevelElement(inside), 2u);
  // A parent with a defined length takes no second child.
  DICOMELEMENT* plain = ds.InsertElement(nullptr, false, 0x00100010, 0, false, 0);
  // The first child of a parent with a defined length is accepted; only a second one is refused.
  EXPECT_NE(ds.InsertElement(plain, true, 0x00100020, 0, false, 0), nullptr);
  EXPECT_EQ(ds.InsertElement(plain, true, 0x00100030, 0, false, 0), nullptr);
}

// A level where items and other elements mix is no longer sorted; the
// ascending fast path must not let a duplicate through.
TEST(ElementTree, MixedLevelsStillRefuseDuplicates) {
  ZDicomDS ds(nullptr);
  ASSERT_NE(ds.InsertElement(nullptr, false, 0x00100010, 0, false, 0), nullptr);
  DICOMELEMENT* tail = ds.InsertElement(nullptr, false, TAG_ITEM, 0, true, 0xFFFFFFFF);
  ASSERT_NE(ds.InsertElement(nullptr, false, TAG_ITEM, 0, true, 0), nullptr);
  ASSERT_NE(ds.InsertElement(nullptr, false, 0x00200010, 0, false, 0), nullptr);  // lands first
  // Deleting the appended item leaves a level whose last tag is not its largest.
  ds.DeleteElement(tail);
  // Level: (0020,0010), item, (0010,0010): the last tag is below one that exists.
  EXPECT_EQ(LevelTags(ds, nullptr), (std::vector<uint32_t>{0x00200010, TAG_ITEM, 0x00100010}));
  // The last element's tag, (0010,0010), is below (0020,0010), so a check against the last element
  // alone would let this through as an append. The insert must still fail on the existing tag.
  EXPECT_EQ(ds.InsertElement(nullptr, false, 0x00200010, 0, false, 0), nullptr);
  // This tag is above every tag on the level, so it is accepted and the level grows to four
  // elements.
  EXPECT_NE(ds.InsertElement(nullptr, false, 0x00300010, 0, false, 0), nullptr);
  EXPECT_EQ(LevelTags(ds, nullptr).size(), 4u);
}

TEST(ElementTree, DeleteReturnsTheElementThatTakesItsPlace) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* sq = ds.InsertElement(nullptr, false, 0x00081140, VR_SQ, false, 0);
  DICOMELEMENT* item = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 0);
  DICOMELEMENT* a = ds.InsertElement(item, true, 0x00081150, 0, false, 0);
  DICOMELEMENT* b = ds.InsertElement(item, true, 0x00081155, 0, false, 0);
  // When b is deleted its previous sibling takes its place. An only child hands its place to the
  // parent, and a lone top-level element hands it to nothing.
  EXPECT_EQ(ds.DeleteElement(b), a);     // last child: the previous sibling
  EXPECT_EQ(ds.DeleteElement(a), item);  // only child: the parent
  // A child is added again so that deleting sq must take a whole subtree.
  ds.InsertElement(item, true, 0x00081155, 0, false, 0);
  EXPECT_EQ(ds.DeleteElement(sq), nullptr);  // only top-level element, subtree and all
  EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);
  EXPECT_EQ(ds.DeleteElement(nullptr), nullptr);
}

// (0002,0010), Rows and the pixel data fragment count as volatile. A false third argument skips
// them on walks, and GetChildElement's second argument does the same.
TEST(ElementTree, WalksStepOverVolatileElements) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* ts = ds.InsertElement(nullptr, false, 0x00020010, 0, false, 0);
  DICOMELEMENT* sop = ds.InsertElement(nullptr, false, 0x00080016, 0, false, 0);
  DICOMELEMENT* rows = ds.InsertElement(nullptr, false, 0x00280010, 0, false, 0);
  DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, TAG_PIXEL_DATA, VR_OB, true, 0);
  DICOMELEMENT* fragment = ds.InsertElement(pixels, true, TAG_ITEM, 0, false, 0xFFFFFFFF);
  // The transfer syntax element is first in tag order, but it is volatile and skipped.
  EXPECT_EQ(ds.GetFirstElement(nullptr, true, false), sop);
  EXPECT_EQ(ds.GetFirstElement(nullptr, true, true), ts);
  // Rows lies between the SOP Class UID and the pixel data and is stepped over.
  EXPECT_EQ(ds.GetNextElement(sop, true, false), pixels);
  EXPECT_EQ(ds.GetPrevElement(pixels, true, false), sop);
  // A false second argument walks the whole tree, so the last element in depth order would be the
  // fragment if it were not skipped.
  EXPECT_EQ(ds.GetLastElement(nullptr, false, false), pixels);  // the fragment is volatile
  EXPECT_EQ(ds.GetLastElement(nullptr, false, true), fragment);
  EXPECT_EQ(ds.GetChildElement(pixels, false), nullptr);
  EXPECT_EQ(ds.GetChildElement(pixels, true), fragment);
  for (DICOMELEMENT* e : {ts, rows, fragment}) EXPECT_TRUE(ds.IsVolatileElement(e));
  for (DICOMELEMENT* e : {sop, pixels}) EXPECT_FALSE(ds.IsVolatileElement(e));
  // Finding includes volatile elements.
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00280010, true), rows);
}

// A false last argument to the Find methods searches the whole tree depth-first, and true keeps
// the search on the start element's level.
TEST(ElementTree, FindWalksLevelOrWholeTree) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* sq = ds.InsertElement(nullptr, false, 0x00081140, VR_SQ, false, 0);
  std::vector<DICOMELEMENT*> uids;
  for (int i = 0; i < 3; ++i) {
    DICOMELEMENT* item = ds.InsertElement(sq, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
    uids.push_back(ds.InsertElement(item, true, 0x00081155, 0, false, 0));
  }
  // The depth-first search meets the three UIDs in item order.
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00081155, false), uids[0]);
  EXPECT_EQ(ds.FindLastElement(nullptr, 0x00081155, false), uids[2]);
  EXPECT_EQ(ds.FindNextElement(uids[0], false), uids[1]);
  EXPECT_EQ(ds.FindPrevElement(uids[2], false), uids[1]);
  EXPECT_EQ(ds.FindNextElement(uids[0], true), nullptr);  // alone in its item
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00081155, true), nullptr);  // not at the top level
}

// The callback records each reported element with its code in the vector passed as user data.
uint32_t ZAPI RecordCall(DICOMELEMENT* element, uint16_t code, void* user) {
  auto* calls = static_cast<std::vector<std::pair<DICOMELEMENT*, uint16_t>>*>(user);
  calls->push_back({element, code});
  return 1;
}

TEST(ElementTree, ForeignElementsReachTheDebugCallback) {
  ZDicomDS ds(nullptr), other(nullptr);
  DICOMELEMENT* mine = ds.InsertElement(nullptr, false, 0x00100010, 0, false, 0);
  DICOMELEMENT* foreign = other.InsertElement(nullptr, false, 0x00100010, 0, false, 0);
  std::vector<std::pair<DICOMELEMENT*, uint16_t>> calls;
  // Without a callback nothing is checked.
  EXPECT_EQ(ds.GetLevelElement(foreign), 0u);
  EXPECT_TRUE(calls.empty());
  ds.SetDebugDS(RecordCall, &calls);
  // Each of these four calls gets a foreign element, reports it once and gives up.
  EXPECT_EQ(ds.InsertElement(foreign, false, 0x00100020, 0, false, 0), nullptr);
  EXPECT_EQ(ds.DeleteElement(foreign), nullptr);
  EXPECT_EQ(ds.GetNextElement(foreign, true, true), nullptr);
  EXPECT_FALSE(ds.IsVolatileElement(foreign));
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], std::make_pair(foreign, uint16_t{DEBUG_INVALID_ELEMENT}));
  EXPECT_TRUE(other.ExistsElement(foreign));  // untouched
  // The data set's own element and a null pointer are not reported, so the count stays at four.
  EXPECT_EQ(ds.GetNextElement(mine, true, true), nullptr);
  EXPECT_EQ(ds.GetNextElement(nullptr, true, true), nullptr);  // null is not foreign
  EXPECT_EQ(calls.size(), 4u);
  // This removes the callback and the pointer to calls that it holds.
  ds.SetDebugDS(nullptr, nullptr);
}

// InitDS with 0xFFFF builds no class. It empties the tree and turns the requested flags into the
// expected word in each case.
TEST(DataSetState, FlagsPreambleAndReset) {
  ZDicomDS ds(nullptr);
  EXPECT_EQ(ds.GetFlags(), DS_DEFAULT_FLAGS);
  struct Case {
    uint16_t in, out;
  } cases[] = {
      {0x0000, 0x0025},
      {DS_BIG_ENDIAN, 0x0029},
      {DS_METAHEADER_ABSENT | DS_IMPLICIT_VR, 0x0016},
      {DS_METAHEADER_PRESENT | DS_METAHEADER_ABSENT, 0x0027},
      {DS_GROUP_LENGTHS | DS_KEEP_PIXEL_DATA_INTACT | DS_MANDATORY_ELEMENTS_ONLY, 0x1425},
  };
  for (const Case& c : cases) {
    // The element inserted before each InitDS lets the check below show that the tree is cleared.
    ds.InsertElement(nullptr, false, 0x00100010, 0, false, 0);
    ds.InitDS(0xFFFF, c.in);
    EXPECT_EQ(ds.GetFlags(), c.out) << std::hex << c.in;
    EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);
  }
  ds.SetKeepPixelDataIntactFlag(false);
  EXPECT_FALSE(ds.GetKeepPixelDataIntactFlag());
  ds.SetKeepPixelDataIntactFlag(true);
  EXPECT_TRUE(ds.GetKeepPixelDataIntactFlag());

  char preamble[200];
  for (int i = 0; i < 200; ++i) preamble[i] = static_cast<char>(i);
  // The source offers 200 bytes, but the preamble keeps only the first 128.
  ds.SetPreamble(preamble, 200);
  char out[200] = {};
  ds.GetPreamble(out, 200);
  EXPECT_EQ(std::string(out, 128), std::string(preamble, 128));
  // Since out was zero-filled, a zero at offset 128 shows that nothing past 128 bytes was copied
  // back.
  EXPECT_EQ(out[128], 0);  // at most 128 bytes move
  // ResetDS brings the flags back to the defaults that a newly built data set has.
  ds.ResetDS();
  EXPECT_EQ(ds.GetFlags(), DS_DEFAULT_FLAGS);
}

}  // namespace
