// The context groups: loading from the static table (trimming, case, inclusions), the
// 99SDM lookup, editing and walking, Default, and the generated table's figures.
#include <zdicom/context_group.h>
#include <zdicom/errors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dictionary/generated/context_group_table.h"

namespace {

using Concept = std::tuple<std::string, std::string, std::string>;

// Copies each coded concept of g, in list order, as (designator, value, meaning) so that whole
// lists can be compared with ==. The walk stops at g's last concept because GetNext does not cross
// into the next group.
std::vector<Concept> Concepts(DICOMCONTEXTGROUP* g) {
  std::vector<Concept> out;
  for (DICOMCODEDCONCEPT* c = ZDicomContextGroup::GetFirstCodedConcept(g); c != nullptr;
       c = ZDicomContextGroup::GetNext(c)) {
    out.emplace_back(c->designator, c->value, c->meaning);
  }
  return out;
}

// Groups live in static state shared by all tests. Reset in TearDown clears it, so each following
// test starts with no groups.
class ContextGroupTest : public ::testing::Test {
 protected:
  void TearDown() override { ZDicomContextGroup::Reset(); }
  // The version handed to Insert; InsertChecksArgumentsAndUniqueness reads its day, 21, back.
  VALUEDATETIME version_{2004, 9, 21, 0, 0, 0, 0, 0};
};

// Nothing is loaded before it is asked for (this runs before any other test of the table).
TEST_F(ContextGroupTest, EmptyUntilLoaded) {
  EXPECT_EQ(ZDicomContextGroup::GetCount(), 0u);
  EXPECT_EQ(ZDicomContextGroup::GetFirst(), nullptr);
}

TEST_F(ContextGroupTest, LoadTrimsIgnoresCaseAndLoadsOnce) {
  // Surrounding spaces are trimmed and a lowercase "cid" still matches, yet the stored identifier
  // has the table's spelling.
  ASSERT_EQ(ZDicomContextGroup::Load(" cid 2 "), DICOM_SUCCESS);
  DICOMCONTEXTGROUP* g = ZDicomContextGroup::Find("CID 2");
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->identifier, "CID 2");
  EXPECT_STREQ(g->name, "Anatomic Modifier");
  const uint32_t concepts = ZDicomContextGroup::GetCountCodedConcept(g);
  EXPECT_GT(concepts, 0u);
  // Loading an already loaded group succeeds without adding a group or duplicating its concepts.
  EXPECT_EQ(ZDicomContextGroup::Load("CID 2"), DICOM_SUCCESS);
  EXPECT_EQ(ZDicomContextGroup::GetCount(), 1u);
  EXPECT_EQ(ZDicomContextGroup::GetCountCodedConcept(g), concepts);

  // An unknown number, an empty or blank string, a missing space and a missing "CID " prefix are
  // each refused, and none of them adds a group.
  for (const char* bad : {"CID 99999", "", "   ", "CID2", "2"}) {
    EXPECT_EQ(ZDicomContextGroup::Load(bad), DICOM_ERROR_PARAMETER) << '"' << bad << '"';
  }
  EXPECT_EQ(ZDicomContextGroup::GetCount(), 1u);
  EXPECT_EQ(ZDicomContextGroup::Find(nullptr), nullptr);
  EXPECT_EQ(ZDicomContextGroup::Find("  "), nullptr);
  // Find trims a tab as well as spaces.
  EXPECT_EQ(ZDicomContextGroup::Find(" cid 2\t"), g);
}

TEST_F(ContextGroupTest, LoadAllKeepsTableOrderAndSkipsLoadedGroups) {
  ASSERT_EQ(ZDicomContextGroup::Load("CID 244"), DICOM_SUCCESS);
  // Load(nullptr) loads every table group not yet loaded.
  ASSERT_EQ(ZDicomContextGroup::Load(nullptr), DICOM_SUCCESS);
  ASSERT_EQ(ZDicomContextGroup::GetCount(), zd::dict::kContextGroupCount);
  EXPECT_STREQ(ZDicomContextGroup::GetFirst()->identifier, "CID 244");  // loaded first, stays first
  // The remaining groups follow in table order, with CID 244 skipped at its table position.
  DICOMCONTEXTGROUP* g = ZDicomContextGroup::GetNext(ZDicomContextGroup::GetFirst());
  for (size_t i = 0; i < zd::dict::kContextGroupCount; ++i) {
    if (std::string(zd::dict::kContextGroupRows[i].identifier) == "CID 244") continue;
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->identifier, zd::dict::kContextGroupRows[i].identifier);
    g = ZDicomContextGroup::GetNext(g);
  }
  EXPECT_EQ(g, nullptr);
  // Loading everything a second time adds nothing.
  EXPECT_EQ(ZDicomContextGroup::Load(nullptr), DICOM_SUCCESS);
  EXPECT_EQ(ZDicomContextGroup::GetCount(), zd::dict::kContextGroupCount);
  // FindIndex is zero-based. Index 1 is the second group, and since CID 244 came first, that is
  // the table's row 0, CID 2.
  EXPECT_STREQ(ZDicomContextGroup::FindIndex(1)->identifier, "CID 2");
  // An index equal to the count is one past the end.
  EXPECT_EQ(ZDicomContextGroup::FindIndex(zd::dict::kContextGroupCount), nullptr);
}

// A group without concepts of its own gathers those of its included groups, recursively and
// in order: 6016 is 6014 (with its included 6015), then 6017.
TEST_F(ContextGroupTest, IncludedGroupsAreMergedInOrder) {
  ASSERT_EQ(ZDicomContextGroup::Load("CID 6016"), DICOM_SUCCESS);
  ASSERT_EQ(ZDicomContextGroup::Load("CID 6014"), DICOM_SUCCESS);
  ASSERT_EQ(ZDicomContextGroup::Load("CID 6015"), DICOM_SUCCESS);
  ASSERT_EQ(ZDicomContextGroup::Load("CID 6017"), DICOM_SUCCESS);
  // 6014's own list already ends with 6015's concepts, so want starts as 6014's list and then gets
  // 6017's appended.
  std::vector<Concept> want = Concepts(ZDicomContextGroup::Find("CID 6014"));
  const std::vector<Concept> included = Concepts(ZDicomContextGroup::Find("CID 6015"));
  const std::vector<Concept> tail = Concepts(ZDicomContextGroup::Find("CID 6017"));
  ASSERT_FALSE(included.empty());
  ASSERT_FALSE(tail.empty());
  // 6014's own concepts come before those of 6015.
  EXPECT_TRUE(std::equal(included.rbegin(), included.rend(), want.rbegin()));
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(Concepts(ZDicomContextGroup::Find("CID 6016")), want);
}

TEST_F(ContextGroupTest, FindCodedConceptReadsNinetyNineSdmAsSnm3) {
  ASSERT_EQ(ZDicomContextGroup::Load("CID 244"), DICOM_SUCCESS);
  DICOMCONTEXTGROUP* g = ZDicomContextGroup::Find("CID 244");
  // Looked up under 99SDM, the concept is found stored under SNM3.
  DICOMCODEDCONCEPT* right = ZDicomContextGroup::FindCodedConcept(g, "99SDM", "G-A100");
  ASSERT_NE(right, nullptr);
  EXPECT_STREQ(right->designator, "SNM3");
  EXPECT_STREQ(right->value, "G-A100");
  EXPECT_STREQ(right->meaning, "Right");
  EXPECT_EQ(g->extensible, 0u);
  EXPECT_EQ(std::make_tuple(g->version.year, g->version.month, g->version.day), std::make_tuple(2003, 1, 8));
  // Designator and value are trimmed and compared without regard to case.
  EXPECT_EQ(ZDicomContextGroup::FindCodedConcept(g, " snm3 ", "g-a100 "), right);
  EXPECT_EQ(ZDicomContextGroup::FindCodedConcept(g, "99sdm", "G-A100"), right);
  EXPECT_EQ(ZDicomContextGroup::GetContextGroup(right), g);
  // Another designator, a value prefix, an empty designator and a blank value each find nothing.
  const char* absent[][2] = {{"SRT", "G-A100"}, {"SNM3", "G-A10"}, {"", "G-A100"}, {"SNM3", " "}};
  for (auto& [d, v] : absent) EXPECT_EQ(ZDicomContextGroup::FindCodedConcept(g, d, v), nullptr) << d << "/" << v;
  EXPECT_EQ(ZDicomContextGroup::FindCodedConcept(g, nullptr, "G-A100"), nullptr);
  EXPECT_EQ(ZDicomContextGroup::FindCodedConcept(nullptr, "SNM3", "G-A100"), nullptr);
  // A concept inserted under 99SDM is stored as given and found under either name.
  DICOMCODEDCONCEPT* own =
      ZDicomContextGroup::InsertCodedConcept(g, "99SDM", nullptr, "X-1", "Mine", nullptr, nullptr, 0);
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->designator, "99SDM");
  EXPECT_EQ(ZDicomContextGroup::FindCodedConcept(g, "99SDM", "X-1"), nullptr);  // looked up as SNM3
}

TEST_F(ContextGroupTest, InsertChecksArgumentsAndUniqueness) {
  // An empty or null identifier, a blank name or a null version each refuse the insert.
  EXPECT_EQ(ZDicomContextGroup::Insert("", "Name", true, &version_, 0), nullptr);
  EXPECT_EQ(ZDicomContextGroup::Insert("CID 1", "  ", true, &version_, 0), nullptr);
  EXPECT_EQ(ZDicomContextGroup::Insert(nullptr, "Name", true, &version_, 0), nullptr);
  EXPECT_EQ(ZDicomContextGroup::Insert("CID 1", "Name", true, nullptr, 0), nullptr);
  // Identifier and name are stored trimmed, and false is stored as extensible 0.
  DICOMCONTEXTGROUP* a = ZDicomContextGroup::Insert(" CID 1 ", " Mine ", false, &version_, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->identifier, "CID 1");
  EXPECT_STREQ(a->name, "Mine");
  EXPECT_EQ(a->extensible, 0u);
  EXPECT_EQ(a->version.day, 21);
  // With CONTEXT_GROUP_INSERT_UNIQUE, an identifier equal to an existing one apart from case is
  // refused. Without the flag, the duplicate is appended at the end of the list.
  EXPECT_EQ(ZDicomContextGroup::Insert("cid 1", "Again", true, &version_, CONTEXT_GROUP_INSERT_UNIQUE), nullptr);
  DICOMCONTEXTGROUP* b = ZDicomContextGroup::Insert("cid 1", "Again", true, &version_, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ZDicomContextGroup::GetLast(), b);
  EXPECT_EQ(ZDicomContextGroup::Find("CID 1"), a);  // the first of equal identifiers

  // A blank value, a null meaning or a null group each refuse the concept.
  EXPECT_EQ(ZDicomContextGroup::InsertCodedConcept(a, "DCM", nullptr, " ", "m", nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ZDicomContextGroup::InsertCodedConcept(a, "DCM", nullptr, "1", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ZDicomContextGroup::InsertCodedConcept(nullptr, "DCM", nullptr, "1", "m", nullptr, nullptr, 0), nullptr);
  DICOMCODEDCONCEPT* c =
      ZDicomContextGroup::InsertCodedConcept(a, " DCM ", "01", " 113", " One ", &version_, "1.2.3", 0);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->designator, "DCM");
  EXPECT_STREQ(c->value, "113");
  EXPECT_STREQ(c->meaning, "One");
  EXPECT_STREQ(c->version, "01");
  EXPECT_STREQ(c->creatorUID, "1.2.3");
  EXPECT_NE(c->hasLocalVersion, 0u);
  // Concept uniqueness compares designators without regard to case, together with the value.
  EXPECT_EQ(ZDicomContextGroup::InsertCodedConcept(a, "dcm", nullptr, "113", "Two", nullptr, nullptr,
                                                   CONTEXT_GROUP_INSERT_UNIQUE),
            nullptr);
  DICOMCODEDCONCEPT* d = ZDicomContextGroup::InsertCodedConcept(a, "dcm", nullptr, "113", "Two", nullptr, nullptr, 0);
  ASSERT_NE(d, nullptr);
  // Without a version string, the field stays null and hasLocalVersion stays 0.
  EXPECT_EQ(d->version, nullptr);
  EXPECT_EQ(d->hasLocalVersion, 0u);
  // With duplicates, the lookup returns the first one inserted.
  EXPECT_EQ(ZDicomContextGroup::FindCodedConcept(a, "DCM", "113"), c);
  EXPECT_EQ(ZDicomContextGroup::GetCountCodedConcept(a), 2u);
  EXPECT_EQ(ZDicomContextGroup::GetCountCodedConcept(b), 0u);
}

TEST_F(ContextGroupTest, DeleteReturnsTheNeighbourAndWalksStayInTheirLevel) {
  DICOMCONTEXTGROUP* g[3];
  for (int i = 0; i < 3; ++i) {
    g[i] = ZDicomContextGroup::Insert(("CID " + std::to_string(90000 + i)).c_str(), "G", true, &version_, 0);
  }
  DICOMCODEDCONCEPT* c[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = ZDicomContextGroup::InsertCodedConcept(g[1], "DCM", nullptr, std::to_string(i).c_str(), "m", nullptr,
                                                  nullptr, 0);
  }
  EXPECT_EQ(ZDicomContextGroup::GetNext(c[2]), nullptr);  // not into the next group
  EXPECT_EQ(ZDicomContextGroup::GetPrev(c[0]), nullptr);
  // Groups and concepts are walked separately: GetNext on a group returns the next group.
  EXPECT_EQ(ZDicomContextGroup::GetNext(g[1]), g[2]);
  // Zero-based, so 2 is the third concept and 3 is past the end.
  EXPECT_EQ(ZDicomContextGroup::FindIndexCodedConcept(g[1], 2), c[2]);
  EXPECT_EQ(ZDicomContextGroup::FindIndexCodedConcept(g[1], 3), nullptr);
  EXPECT_EQ(ZDicomContextGroup::GetLastCodedConcept(g[1]), c[2]);
  EXPECT_TRUE(ZDicomContextGroup::Exists(g[1]));
  EXPECT_TRUE(ZDicomContextGroup::Exists(c[1]));
  // Exists checks whether the pointer is among the live groups and concepts, so a local variable
  // or null is not one of them.
  int local = 0;
  EXPECT_FALSE(ZDicomContextGroup::Exists(&local));
  EXPECT_FALSE(ZDicomContextGroup::Exists(nullptr));

  // Deleting returns the next concept, or the previous one when the deleted concept was last, or
  // null when none remains.
  EXPECT_EQ(ZDicomContextGroup::DeleteCodedConcept(c[1]), c[2]);
  EXPECT_FALSE(ZDicomContextGroup::Exists(c[1]));
  EXPECT_EQ(ZDicomContextGroup::DeleteCodedConcept(c[2]), c[0]);  // the last: its previous
  EXPECT_EQ(ZDicomContextGroup::DeleteCodedConcept(c[0]), nullptr);
  // Deleting a pointer that was already deleted returns null.
  EXPECT_EQ(ZDicomContextGroup::DeleteCodedConcept(c[0]), nullptr);  // already gone

  ZDicomContextGroup::InsertCodedConcept(g[2], "DCM", nullptr, "9", "m", nullptr, nullptr, 0);
  DICOMCODEDCONCEPT* child = ZDicomContextGroup::GetFirstCodedConcept(g[2]);
  // Deleting groups follows the same rule: once g[1] is gone g[2] is last, so deleting it returns
  // g[0].
  EXPECT_EQ(ZDicomContextGroup::Delete(g[1]), g[2]);
  EXPECT_EQ(ZDicomContextGroup::Delete(g[2]), g[0]);
  EXPECT_FALSE(ZDicomContextGroup::Exists(child));  // went with its group
  EXPECT_EQ(ZDicomContextGroup::Delete(g[2]), nullptr);
  // Only g[0] remains.
  EXPECT_EQ(ZDicomContextGroup::GetCount(), 1u);
}

TEST_F(ContextGroupTest, SetCodeMeaningKeepsTheOldMeaningOnBadInput) {
  DICOMCONTEXTGROUP* g = ZDicomContextGroup::Insert("CID 1", "G", true, &version_, 0);
  DICOMCODEDCONCEPT* c = ZDicomContextGroup::InsertCodedConcept(g, "DCM", nullptr, "1", "Old", nullptr, nullptr, 0);
  // A null meaning, a blank meaning or a null concept each return false and leave the meaning
  // unchanged.
  EXPECT_FALSE(ZDicomContextGroup::SetCodeMeaning(c, nullptr));
  EXPECT_FALSE(ZDicomContextGroup::SetCodeMeaning(c, "  "));
  EXPECT_FALSE(ZDicomContextGroup::SetCodeMeaning(nullptr, "New"));
  EXPECT_STREQ(c->meaning, "Old");
  // An accepted meaning is stored trimmed.
  EXPECT_TRUE(ZDicomContextGroup::SetCodeMeaning(c, " New meaning "));
  EXPECT_STREQ(c->meaning, "New meaning");
}

TEST_F(ContextGroupTest, DefaultRestoresTableGroupsAndLeavesOthers) {
  ASSERT_EQ(ZDicomContextGroup::Load("CID 6030"), DICOM_SUCCESS);
  DICOMCONTEXTGROUP* g = ZDicomContextGroup::Find("CID 6030");
  const std::vector<Concept> before = Concepts(g);
  ASSERT_FALSE(before.empty());
  // Three kinds of edit to a table group: a concept removed, a meaning changed and a concept
  // added. A group of the test's own is added as well.
  ZDicomContextGroup::DeleteCodedConcept(ZDicomContextGroup::GetFirstCodedConcept(g));
  ZDicomContextGroup::SetCodeMeaning(ZDicomContextGroup::GetLastCodedConcept(g), "changed");
  ZDicomContextGroup::InsertCodedConcept(g, "DCM", nullptr, "1", "extra", nullptr, nullptr, 0);
  DICOMCONTEXTGROUP* mine = ZDicomContextGroup::Insert("CID 1", "Mine", true, &version_, 0);
  ZDicomContextGroup::InsertCodedConcept(mine, "DCM", nullptr, "1", "kept", nullptr, nullptr, 0);

  // Default(g) rebuilds g's concepts from the table, dropping the added one and restoring the rest
  // in their original order.
  EXPECT_TRUE(ZDicomContextGroup::Default(g));
  EXPECT_EQ(Concepts(g), before);
  ZDicomContextGroup::DeleteCodedConcept(ZDicomContextGroup::GetFirstCodedConcept(g));
  // Default(nullptr) restores every table group, leaves the test's own group and its concept
  // alone, and keeps the group count at 2.
  EXPECT_TRUE(ZDicomContextGroup::Default(nullptr));
  EXPECT_EQ(Concepts(g), before);
  EXPECT_EQ(Concepts(mine), (std::vector<Concept>{{"DCM", "1", "kept"}}));
  EXPECT_EQ(ZDicomContextGroup::GetCount(), 2u);
}

// The generated table's figures as the generator reports them: a regenerated table that
// loses groups, concepts or designators fails here.
TEST(ContextGroupTable, FiguresOfTheGeneratedTable) {
  ASSERT_EQ(zd::dict::kContextGroupCount, 197u);
  EXPECT_STREQ(zd::dict::kContextGroupRows[0].identifier, "CID 2");
  EXPECT_STREQ(zd::dict::kContextGroupRows[196].identifier, "CID 12141");
  // Totals over all rows: groups that are not extensible, include slots that are not null, and
  // concepts per designator, taken from each row's slice of the concept table.
  size_t notExtensible = 0, includes = 0;
  std::map<std::string, size_t> designators;
  for (size_t i = 0; i < zd::dict::kContextGroupCount; ++i) {
    const zd::dict::ContextGroupRow& row = zd::dict::kContextGroupRows[i];
    notExtensible += row.extensible ? 0 : 1;
    for (const char* inc : row.includes) includes += inc != nullptr;
    // A row's concepts are the contiguous slice starting at firstConcept. The slice has to fit
    // inside the concept table before it is indexed.
    ASSERT_LE(row.firstConcept + row.conceptCount, zd::dict::kContextConceptCount);
    for (uint32_t k = 0; k < row.conceptCount; ++k) {
      ++designators[zd::dict::kContextConceptRows[row.firstConcept + k].designator];
    }
  }
  EXPECT_EQ(notExtensible, 18u);
  // Named groups that must be among the 18 that are not extensible.
  for (const char* id : {"CID 244", "CID 3015", "CID 4019", "CID 6022", "CID 6047", "CID 7456"}) {
    // A linear search over the 197 rows; the end pointer means the group was not found.
    const auto* row = std::find_if(zd::dict::kContextGroupRows, zd::dict::kContextGroupRows + 197,
                                   [id](const zd::dict::ContextGroupRow& r) { return std::string(r.identifier) == id; });
    ASSERT_NE(row, zd::dict::kContextGroupRows + 197) << id;
    EXPECT_FALSE(row->extensible) << id;
  }
  EXPECT_EQ(includes, 40u);
  EXPECT_EQ(zd::dict::kContextConceptCount, 2915u);
  // The designator totals add up to 1346 + 824 + 565 + 105 + 20 + 8 + 47 = 2915, the same figure
  // as kContextConceptCount above.
  const std::map<std::string, size_t> reached = {{"SNM3", 1346}, {"DCM", 824}, {"SRT", 565}, {"SCPECG", 105},
                                                 {"UCUM", 20},   {"BARI", 8},  {"LN", 47}};
  EXPECT_EQ(designators, reached);
}

}  // namespace
