// The process-wide IOD tree: what Default builds, lookups, and edits.
#include <zdicom/dictionary.h>
#include <zdicom/iod.h>

#include <gtest/gtest.h>

#include <string>

#include "dictionary/generated/default_tables.h"

namespace {

// Every test that edits the tree leaves the default one behind.
class IodTree : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(ZDicomIOD::Default()); }
};

uint32_t CountAll() {
  uint32_t n = 0;
  for (DICOMIOD* x = ZDicomIOD::GetFirst(nullptr, false); x != nullptr; x = ZDicomIOD::GetNext(x, false)) ++n;
  return n;
}

TEST_F(IodTree, DefaultBuildsEveryRowInOrder) {
  ASSERT_EQ(CountAll(), zd::dict::kDefaultIodCount);
  // Pre-order walk and row order agree, level by level.
  size_t i = 0;
  for (DICOMIOD* x = ZDicomIOD::GetFirst(nullptr, false); x != nullptr; x = ZDicomIOD::GetNext(x, false), ++i) {
    const zd::dict::IodRow& row = zd::dict::kDefaultIodRows[i];
    uint32_t level = 0;
    for (DICOMIOD* p = ZDicomIOD::GetParent(x); p != nullptr; p = ZDicomIOD::GetParent(p)) ++level;
    ASSERT_EQ(level, row.level) << "row " << i;
    ASSERT_EQ(x->code, row.code) << "row " << i;
    ASSERT_EQ(x->type, row.type) << "row " << i;
    ASSERT_EQ(x->usage, row.usage) << "row " << i;
  }
  // Reset empties it; Default again gives the same tree.
  ZDicomIOD::Reset();
  EXPECT_EQ(ZDicomIOD::GetFirst(nullptr, true), nullptr);
  ASSERT_TRUE(ZDicomIOD::Default());
  EXPECT_EQ(CountAll(), zd::dict::kDefaultIodCount);
}

// Data sets are built from the table and checked against the tag dictionary: the two agree.
TEST_F(IodTree, EveryAttributeIsInTheTagDictionary) {
  for (DICOMIOD* x = ZDicomIOD::GetFirst(nullptr, false); x != nullptr; x = ZDicomIOD::GetNext(x, false)) {
    if (x->type != IOD_TYPE_ELEMENT) continue;
    EXPECT_NE(ZDicomTag::Find(x->code), nullptr) << std::hex << x->code;
  }
}

TEST_F(IodTree, LookupsOfTheDefaultTable) {
  DICOMIOD* directory = ZDicomIOD::FindClass(71);
  ASSERT_NE(directory, nullptr);
  EXPECT_STREQ(directory->name, "Basic Directory");
  DICOMIOD* first = ZDicomIOD::GetChild(directory);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->code, 148u);
  EXPECT_STREQ(first->name, "File-set Identification");
  DICOMIOD* second = ZDicomIOD::GetNext(first, true);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->code, 149u);
  EXPECT_STREQ(second->name, "Directory Information");
  EXPECT_EQ(ZDicomIOD::GetNext(second, true), nullptr);

  DICOMIOD* sop = ZDicomIOD::FindModule(0, 14);
  ASSERT_NE(sop, nullptr);
  EXPECT_STREQ(sop->name, "SOP Common");
  DICOMIOD* klass = ZDicomIOD::Find(ZDicomIOD::GetChild(sop), 0x00080016, IOD_TYPE_ELEMENT, true);
  DICOMIOD* charset = ZDicomIOD::Find(ZDicomIOD::GetChild(sop), 0x00080005, IOD_TYPE_ELEMENT, true);
  ASSERT_NE(klass, nullptr);
  ASSERT_NE(charset, nullptr);
  EXPECT_EQ(klass->usage, IOD_USAGE_TYPE1);
  EXPECT_EQ(charset->usage, IOD_USAGE_TYPE1C);
  EXPECT_STREQ(klass->name, ZDicomTag::Find(0x00080016)->name);

  // A key module nested in the directory record sequence is found by the depth-first search.
  DICOMIOD* patientKey = ZDicomIOD::FindModule(71, 150);
  ASSERT_NE(patientKey, nullptr);
  EXPECT_EQ(ZDicomIOD::GetParent(patientKey)->type, IOD_TYPE_ELEMENT);
  EXPECT_EQ(ZDicomIOD::FindModule(71, 14), nullptr);
  EXPECT_EQ(ZDicomIOD::FindModule(4242, 14), nullptr);

  // Query levels hold keys directly.
  EXPECT_EQ(ZDicomIOD::GetCountModule(72), 0u);
  EXPECT_EQ(ZDicomIOD::GetCountModule(4242), 0u);
  EXPECT_EQ(ZDicomIOD::GetCountModule(71), 2u);
  DICOMIOD* key = ZDicomIOD::FindIndexModule(72, 0);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->type, IOD_TYPE_ELEMENT);  // index 0 is the first child, whatever it is
  EXPECT_EQ(ZDicomIOD::FindIndexModule(72, 1), nullptr);
  EXPECT_EQ(ZDicomIOD::FindIndexModule(71, 1), second);
  EXPECT_EQ(ZDicomIOD::FindIndexModule(71, 2), nullptr);

  // Find walks the whole tree when asked to.
  DICOMIOD* anywhere = ZDicomIOD::Find(nullptr, 150, IOD_TYPE_MODULE, false);
  EXPECT_EQ(anywhere, patientKey);
  EXPECT_EQ(ZDicomIOD::Find(nullptr, 150, IOD_TYPE_MODULE, true), nullptr);  // not a class
}

TEST_F(IodTree, InsertPlacesNodesByType) {
  EXPECT_EQ(ZDicomIOD::Insert(nullptr, true, 14, "SOP Common", IOD_TYPE_MODULE, 0, ""), nullptr);
  EXPECT_EQ(ZDicomIOD::Insert(nullptr, true, 0x00100010, "x", IOD_TYPE_ELEMENT, 3, ""), nullptr);
  EXPECT_EQ(ZDicomIOD::Insert(nullptr, false, 500, nullptr, IOD_TYPE_CLASS, 2, ""), nullptr);
  EXPECT_EQ(ZDicomIOD::Insert(nullptr, false, 500, "Mine", IOD_TYPE_CLASS, 2, nullptr), nullptr);

  DICOMIOD* ct = ZDicomIOD::FindClass(1);
  // A class given a parent still goes to the end of the top level.
  DICOMIOD* mine = ZDicomIOD::Insert(ct, true, 500, "Mine", IOD_TYPE_CLASS, 2, "1.2.3.4");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ZDicomIOD::GetParent(mine), nullptr);
  EXPECT_EQ(ZDicomIOD::GetLast(nullptr, true), mine);
  EXPECT_EQ(ZDicomIOD::FindClass(500), mine);

  // A module under a class is its last child even with child false.
  DICOMIOD* module = ZDicomIOD::Insert(mine, false, 14, "SOP Common", IOD_TYPE_MODULE, 0, "");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ZDicomIOD::GetParent(module), mine);
  // Elements: child true goes under, child false beside.
  DICOMIOD* a = ZDicomIOD::Insert(module, true, 0x00080016, "my name", IOD_TYPE_ELEMENT, 3, "text");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "SOP Class UID");  // the dictionary knows the tag
  EXPECT_STREQ(a->description, "text");
  DICOMIOD* b = ZDicomIOD::Insert(a, false, 0x00991234, "Private Thing", IOD_TYPE_ELEMENT, 7, "");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "Private Thing");  // unknown tag: the name given
  EXPECT_EQ(ZDicomIOD::GetParent(b), module);
  EXPECT_EQ(ZDicomIOD::GetPrev(b, true), a);
  EXPECT_EQ(ZDicomIOD::GetCountModule(500), 1u);
  EXPECT_EQ(ZDicomIOD::FindModule(500, 14), module);
  EXPECT_TRUE(ZDicomIOD::Exists(b));
}

TEST_F(IodTree, DeleteReturnsTheNodeThatTakesItsPlace) {
  DICOMIOD* mine = ZDicomIOD::Insert(nullptr, false, 500, "Mine", IOD_TYPE_CLASS, 2, "");
  DICOMIOD* m1 = ZDicomIOD::Insert(mine, true, 1, "m1", IOD_TYPE_MODULE, 0, "");
  DICOMIOD* m2 = ZDicomIOD::Insert(mine, true, 2, "m2", IOD_TYPE_MODULE, 0, "");
  DICOMIOD* sq = ZDicomIOD::Insert(m1, true, 0x00081140, "", IOD_TYPE_ELEMENT, 7, "");
  ASSERT_NE(ZDicomIOD::Insert(sq, true, 0x00081150, "", IOD_TYPE_ELEMENT, 3, ""), nullptr);
  ASSERT_NE(ZDicomIOD::Insert(sq, true, 0x00081155, "", IOD_TYPE_ELEMENT, 3, ""), nullptr);
  const uint32_t before = CountAll();

  EXPECT_EQ(ZDicomIOD::Delete(m1), m2);  // the next sibling; m1's subtree goes with it
  EXPECT_EQ(CountAll(), before - 4);
  DICOMIOD* last = ZDicomIOD::Insert(mine, true, 3, "m3", IOD_TYPE_MODULE, 0, "");
  EXPECT_EQ(ZDicomIOD::Delete(last), m2);  // no next: the previous
  EXPECT_EQ(ZDicomIOD::Delete(m2), mine);  // neither: the parent
  EXPECT_EQ(ZDicomIOD::Delete(nullptr), nullptr);
}

// Default nodes and nodes inserted later live side by side and go the same way.
TEST_F(IodTree, DefaultAndInsertedNodesDeleteAlike) {
  DICOMIOD* ct = ZDicomIOD::FindClass(1);
  DICOMIOD* mine = ZDicomIOD::Insert(ct, false, 14, "Mine", IOD_TYPE_MODULE, 0, "");
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(ZDicomIOD::Insert(mine, true, 0x00100010, "", IOD_TYPE_ELEMENT, 5, ""), nullptr);
  ASSERT_TRUE(ZDicomIOD::SetName(ct, "renamed"));
  ZDicomIOD::Delete(ct);  // default nodes, one inserted module and a renamed name
  EXPECT_EQ(ZDicomIOD::FindClass(1), nullptr);
  EXPECT_NE(ZDicomIOD::FindClass(2), nullptr);
  // Emptied, the tree takes new classes; built again, it is the default one.
  ZDicomIOD::Reset();
  DICOMIOD* only = ZDicomIOD::Insert(nullptr, false, 7, "Only", IOD_TYPE_CLASS, 2, "1.2.3");
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(ZDicomIOD::GetFirst(nullptr, true), only);
  EXPECT_EQ(ZDicomIOD::GetNext(only, true), nullptr);
  ASSERT_TRUE(ZDicomIOD::Default());
  EXPECT_EQ(CountAll(), zd::dict::kDefaultIodCount);
}

TEST_F(IodTree, RenamingDefaultAndCopiedStrings) {
  DICOMIOD* ct = ZDicomIOD::FindClass(1);
  ASSERT_TRUE(ZDicomIOD::SetName(ct, "CT"));
  EXPECT_STREQ(ct->name, "CT");
  ASSERT_TRUE(ZDicomIOD::SetName(ct, "CT again"));  // replaces a copy this time
  EXPECT_STREQ(ct->name, "CT again");
  ASSERT_TRUE(ZDicomIOD::SetDescription(ct, "1.2.3"));
  EXPECT_STREQ(ct->description, "1.2.3");
  EXPECT_FALSE(ZDicomIOD::SetName(ct, nullptr));
  EXPECT_STREQ(ct->name, "CT again");
  EXPECT_FALSE(ZDicomIOD::SetDescription(nullptr, "x"));
}

// Element names follow the tag dictionary as it is when the tree is built.
TEST_F(IodTree, ElementNamesComeFromTheTagDictionary) {
  DICOMTAG* rows = ZDicomTag::Find(0x00280010);
  ASSERT_NE(rows, nullptr);
  const std::string old = rows->name;
  ASSERT_TRUE(ZDicomTag::SetName(rows, "Number of Rows"));
  ASSERT_TRUE(ZDicomIOD::Default());
  DICOMIOD* pixel = ZDicomIOD::FindModule(1, 7);
  ASSERT_NE(pixel, nullptr);
  DICOMIOD* row = ZDicomIOD::Find(ZDicomIOD::GetChild(pixel), 0x00280010, IOD_TYPE_ELEMENT, true);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "Number of Rows");
  ASSERT_TRUE(ZDicomTag::SetName(rows, old.c_str()));
}

}  // namespace
