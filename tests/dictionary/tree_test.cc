/*
 * Exercises ZDicomTree, whose nodes are caller-sized records that begin with a DICOMLINK header.
 * The fixture inserts Node records at every insert position and reads them back in pre-order and
 * in reverse. It also checks counts, indexes, roots and levels, and feeds Verify links broken on
 * purpose. The fixture frees every node it inserted, leaf first, in its destructor. The last test
 * checks that ZDicomTreeEx gives its block back to allocator family 1.
 */
#include <zdicom/tree.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/memory.h"

namespace {

// DICOMLINK must stay the first member, because the fixture casts Node* to DICOMLINK* and back,
// which only works with the link at offset zero.
struct Node {
  DICOMLINK link;
  int id;
};

class TreeTest : public ::testing::Test {
 protected:
  // Descends through lastChild from the first top-level node down to a leaf and deletes that leaf,
  // so no node is deleted while it still has children. The loop ends once tree.first is null.
  ~TreeTest() override {
    // Bottom-up, as owners must.
    while (tree.first) {
      DICOMLINK* n = tree.first;
      while (n->lastChild) n = n->lastChild;
      tree.Delete(n);
    }
  }
  Node* Add(Node* reference, uint16_t position, int id) {
    // A null reference places the node relative to the top level. Insert is told sizeof(Node), so
    // the returned link can be cast back to Node and given its id.
    auto* n = reinterpret_cast<Node*>(tree.Insert(reference ? &reference->link : nullptr, sizeof(Node), position));
    n->id = id;
    return n;
  }
  // Pre-order ids, with the level as a prefix for children.
  std::string Walk() {
    std::string out;
    for (DICOMLINK* n = tree.GetFirst(nullptr, false); n; n = tree.GetNext(n, false)) {
      // Level 0 adds no dots, so top-level ids print bare and a grandchild gets two dots, as in
      // "..120".
      out += std::string(tree.GetLevel(n), '.') + std::to_string(reinterpret_cast<Node*>(n)->id) + " ";
    }
    return out;
  }
  std::string WalkBack() {
    std::string out;
    // Steps back from the last node with GetPrev, so the output must be Walk's order reversed,
    // without the level dots.
    for (DICOMLINK* n = tree.GetLast(nullptr, false); n; n = tree.GetPrev(n, false)) {
      out += std::to_string(reinterpret_cast<Node*>(n)->id) + " ";
    }
    return out;
  }
  ZDicomTree tree;
};

// Every query on an empty tree answers null or zero, and Delete(nullptr) must return without
// failing.
TEST_F(TreeTest, EmptyTree) {
  EXPECT_EQ(tree.GetFirst(nullptr, true), nullptr);
  EXPECT_EQ(tree.GetLast(nullptr, false), nullptr);
  EXPECT_EQ(tree.GetCount(nullptr, false), 0u);
  EXPECT_EQ(tree.FindIndex(nullptr, true, 0), nullptr);
  EXPECT_EQ(tree.Verify(), nullptr);
  EXPECT_EQ(tree.GetRoot(nullptr), nullptr);
  EXPECT_EQ(tree.GetLevel(nullptr), 0u);
  tree.Delete(nullptr);
}

TEST_F(TreeTest, EveryInsertPosition) {
  // Trace: 1 goes to the top level. 11 is added as a child, then 10 as first child, giving
  // children 10 11. Next, 2 goes after 1, 15 before 2, 0 first among 1's siblings, and 3 last
  // after 2.
  Node* a = Add(nullptr, TREE_INSERT_LAST_CHILD, 1);
  Add(a, TREE_INSERT_LAST_CHILD, 11);
  Add(a, TREE_INSERT_FIRST_CHILD, 10);
  Node* b = Add(a, TREE_INSERT_AFTER, 2);
  Add(b, TREE_INSERT_BEFORE, 15);
  Add(a, TREE_INSERT_FIRST_SIBLING, 0);
  Add(b, TREE_INSERT_LAST_SIBLING, 3);
  // a->link.child is 10, so 12 goes last among 10 11. Then 9 goes first and 120 becomes 12's
  // child, giving 9 10 11 12 under 1.
  Node* c = Add(a->link.child ? reinterpret_cast<Node*>(a->link.child) : nullptr, TREE_INSERT_LAST_SIBLING, 12);
  Add(c, TREE_INSERT_FIRST_SIBLING, 9);
  Add(c, TREE_INSERT_LAST_CHILD, 120);
  // With a null reference, FIRST_CHILD and FIRST_SIBLING both put a node at the front of the top
  // level and LAST_SIBLING puts it at the end. So -1 then -2 make "-2 -1", and 4 closes the list.
  Add(nullptr, TREE_INSERT_FIRST_CHILD, -1);
  Add(nullptr, TREE_INSERT_FIRST_SIBLING, -2);
  Add(nullptr, TREE_INSERT_LAST_SIBLING, 4);
  EXPECT_EQ(Walk(), "-2 -1 0 1 .9 .10 .11 .12 ..120 15 2 3 4 ");
  EXPECT_EQ(WalkBack(), "4 3 2 15 120 12 11 10 9 1 0 -1 -2 ");
  EXPECT_EQ(tree.Verify(), nullptr);
  // With true, GetCount counts only the reference's own level. Under 1, the nodes 9 10 11 12 give
  // 4; the top level -2 -1 0 1 15 2 3 4 gives 8. With false, all 13 nodes count.
  EXPECT_EQ(tree.GetCount(&c->link, true), 4u);
  EXPECT_EQ(tree.GetCount(nullptr, true), 8u);
  EXPECT_EQ(tree.GetCount(nullptr, false), 13u);
  // FindIndex is zero-based along one level: index 2 of 9 10 11 12 is 11, and index 4 is past the
  // end.
  EXPECT_EQ(reinterpret_cast<Node*>(tree.FindIndex(&c->link, true, 2))->id, 11);
  EXPECT_EQ(tree.FindIndex(&c->link, true, 4), nullptr);
  // c's child is 120; its top-level ancestor is 1 and it sits two levels down.
  EXPECT_EQ(tree.GetRoot(c->link.child), &a->link);
  EXPECT_EQ(tree.GetLevel(c->link.child), 2u);
  EXPECT_TRUE(tree.Exists(c->link.child));
  // A zero-filled link that was never inserted must not be found.
  Node stranger{};
  EXPECT_FALSE(tree.Exists(&stranger.link));
}

TEST_F(TreeTest, NextClimbsToTheNearestAncestorWithASibling) {
  Node* a = Add(nullptr, TREE_INSERT_LAST_CHILD, 1);
  Node* b = Add(a, TREE_INSERT_LAST_CHILD, 2);
  Node* c = Add(b, TREE_INSERT_LAST_CHILD, 3);
  Node* d = Add(nullptr, TREE_INSERT_LAST_CHILD, 4);
  // From 3, GetNext climbs through 2 and 1 to the nearest ancestor with a next sibling, which is
  // 4. With true it stays on 3's level, where 3 has no next sibling, so it gives null.
  EXPECT_EQ(tree.GetNext(&c->link, false), &d->link);
  EXPECT_EQ(tree.GetNext(&c->link, true), nullptr);
  EXPECT_EQ(tree.GetNext(&d->link, false), nullptr);
  EXPECT_EQ(tree.GetPrev(&d->link, false), &c->link);  // deepest last descendant
  EXPECT_EQ(tree.GetLast(nullptr, false), &d->link);
}

TEST_F(TreeTest, DeletingOnlyChildrenClearsTheLinks) {
  Node* a = Add(nullptr, TREE_INSERT_LAST_CHILD, 1);
  Node* b = Add(a, TREE_INSERT_LAST_CHILD, 2);
  // Removing an only child must clear both child pointers of the parent. Removing the only
  // top-level node must clear the tree's first and last.
  tree.Delete(&b->link);
  EXPECT_EQ(a->link.child, nullptr);
  EXPECT_EQ(a->link.lastChild, nullptr);
  tree.Delete(&a->link);
  EXPECT_EQ(tree.first, nullptr);
  EXPECT_EQ(tree.last, nullptr);
}

TEST_F(TreeTest, VerifyFindsTheFirstBrokenNode) {
  Node* a = Add(nullptr, TREE_INSERT_LAST_CHILD, 1);
  Node* b = Add(a, TREE_INSERT_LAST_CHILD, 2);
  Node* c = Add(a, TREE_INSERT_LAST_CHILD, 3);
  Node* d = Add(nullptr, TREE_INSERT_LAST_CHILD, 4);
  ASSERT_EQ(tree.Verify(), nullptr);
  // b still points forward to c while c's back link is gone, so b is the first node Verify must
  // reject.
  c->link.prev = nullptr;  // b still says c follows it
  EXPECT_EQ(tree.Verify(), &b->link);
  c->link.prev = &b->link;
  // Closing the top level into a ring must still let Verify finish and report a node; restoring
  // both ends makes the tree valid again.
  d->link.next = &a->link;  // a cycle back to the start
  a->link.prev = &d->link;
  EXPECT_NE(tree.Verify(), nullptr);
  d->link.next = nullptr;
  a->link.prev = nullptr;
  EXPECT_EQ(tree.Verify(), nullptr);
}

TEST(TreeAllocators, NodesGoBackToTheirFamily) {
  // LiveBlocks(1) counts live blocks of family 1. One insert must add exactly one block, and its
  // Delete must give it back.
  const int64_t before1 = zd::kernel::LiveBlocks(1);
  ZDicomTreeEx dictionaryTree;
  DICOMLINK* n = dictionaryTree.Insert(nullptr, sizeof(Node), TREE_INSERT_LAST_CHILD);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(zd::kernel::LiveBlocks(1), before1 + 1);
  dictionaryTree.Delete(n);
  EXPECT_EQ(zd::kernel::LiveBlocks(1), before1);
}

}  // namespace
