/*
 * Keeps DICOMLINK nodes in a tree whose levels are doubly linked sibling lists. Each node holds
 * its parent, prev, next, first child and lastChild, and the tree itself holds first and last of
 * the top level. Link and Unlink keep these links consistent with each other. Insert allocates a
 * zeroed node of at least DICOMLINK size and links it; Delete unlinks and frees it; ZDicomTreeEx
 * does the same with the kernel allocator. Without the sibling flag, navigation is pre-order: a
 * node, then its children, then the next siblings of it and of its parents. Verify checks the
 * links along that walk.
 */
#include <zdicom/tree.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "dictionary/allocator.h"

void ZDicomTree::Link(DICOMLINK* node, DICOMLINK* reference, uint16_t position) {
  DICOMLINK* parent = nullptr;
  DICOMLINK* prev = nullptr;
  DICOMLINK* next = nullptr;
  // Sibling positions need a reference to name a level; with none they are mapped to the top
  // level.
  if (reference == nullptr && position >= TREE_INSERT_FIRST_SIBLING) {
    // Without a reference, first-sibling means first at the top level and
    // everything else appends there.
    position = position == TREE_INSERT_FIRST_SIBLING ? TREE_INSERT_FIRST_CHILD : TREE_INSERT_LAST_CHILD;
  }
  switch (position) {
    case TREE_INSERT_FIRST_CHILD:
      parent = reference;
      next = reference ? reference->child : first;
      break;
    case TREE_INSERT_FIRST_SIBLING:
      parent = reference->parent;
      next = parent ? parent->child : first;
      break;
    case TREE_INSERT_LAST_SIBLING:
      parent = reference->parent;
      prev = parent ? parent->lastChild : last;
      break;
    case TREE_INSERT_AFTER:
      parent = reference->parent;
      prev = reference;
      next = reference->next;
      break;
    case TREE_INSERT_BEFORE:
      parent = reference->parent;
      prev = reference->prev;
      next = reference;
      break;
    case TREE_INSERT_LAST_CHILD:
    // Unknown positions append at the top level, because parent stays null unless position is
    // TREE_INSERT_LAST_CHILD.
    default:
      parent = position == TREE_INSERT_LAST_CHILD ? reference : nullptr;
      prev = parent ? parent->lastChild : last;
      break;
  }
  node->parent = parent;
  node->prev = prev;
  node->next = next;
  // With no prev, the node becomes the head of its parent's children or of the top level. With no
  // next, it becomes the tail.
  if (prev) {
    prev->next = node;
  } else if (parent) {
    parent->child = node;
  } else {
    first = node;
  }
  if (next) {
    next->prev = node;
  } else if (parent) {
    parent->lastChild = node;
  } else {
    last = node;
  }
}

void ZDicomTree::Unlink(DICOMLINK* node) {
  // first and last change only if they point at this node, so unlinking a node that sits in no
  // list leaves the tree alone.
  if (node->prev) {
    node->prev->next = node->next;
  } else if (node->parent) {
    node->parent->child = node->next;
  } else if (first == node) {
    first = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else if (node->parent) {
    node->parent->lastChild = node->prev;
  } else if (last == node) {
    last = node->prev;
  }
  // The node's child links are kept, so its subtree stays attached to it. Its own links are
  // cleared so it can be linked again.
  node->prev = node->next = node->parent = nullptr;
}

DICOMLINK* ZDicomTree::Insert(DICOMLINK* reference, uint32_t size, uint16_t position) {
  // The size is raised to at least a DICOMLINK, so a caller's payload follows the links. The node
  // is zeroed, so its links start null before Link.
  if (size < sizeof(DICOMLINK)) size = sizeof(DICOMLINK);
  auto* node = static_cast<DICOMLINK*>(zd::alloc::AllocateZeroed(1, size));
  if (node != nullptr) Link(node, reference, position);
  return node;
}

void ZDicomTree::Delete(DICOMLINK* node) {
  if (node == nullptr) return;
  Unlink(node);
  zd::alloc::Free(node);
}

DICOMLINK* ZDicomTreeEx::Insert(DICOMLINK* reference, uint32_t size, uint16_t position) {
  if (size < sizeof(DICOMLINK)) size = sizeof(DICOMLINK);
  auto* node = static_cast<DICOMLINK*>(zd::alloc::AllocateKernel(size));
  if (node == nullptr) return nullptr;
  // Zeroed here, so links and payload start at zero, as they do with ZDicomTree::Insert.
  std::memset(node, 0, size);
  Link(node, reference, position);
  return node;
}

void ZDicomTreeEx::Delete(DICOMLINK* node) {
  if (node == nullptr) return;
  Unlink(node);
  zd::alloc::FreeKernel(node);
}

DICOMLINK* ZDicomTree::GetRoot(DICOMLINK* node) const {
  if (node == nullptr) return nullptr;
  while (node->parent) node = node->parent;
  return node;
}

DICOMLINK* ZDicomTree::GetFirst(DICOMLINK* node, bool sibling) const {
  // With sibling set, returns the head of node's level. Otherwise, and for a top-level node,
  // returns the tree's first node.
  if (sibling && node != nullptr && node->parent != nullptr) return node->parent->child;
  return first;
}

DICOMLINK* ZDicomTree::GetLast(DICOMLINK* node, bool sibling) const {
  if (sibling) return node != nullptr && node->parent != nullptr ? node->parent->lastChild : last;
  // The last node in pre-order is found by following lastChild down from the last top-level node.
  DICOMLINK* n = last;
  while (n != nullptr && n->lastChild != nullptr) n = n->lastChild;
  return n;
}

DICOMLINK* ZDicomTree::GetNext(DICOMLINK* node, bool sibling) const {
  if (node == nullptr) return nullptr;
  if (sibling) return node->next;
  if (node->child) return node->child;
  // Climbs the parents until one has a next sibling. In A(B,C),D, the node after C is D, because C
  // has no next and its parent A does.
  for (DICOMLINK* n = node; n != nullptr; n = n->parent) {
    if (n->next) return n->next;
  }
  return nullptr;
}

DICOMLINK* ZDicomTree::GetPrev(DICOMLINK* node, bool sibling) const {
  if (node == nullptr) return nullptr;
  if (sibling) return node->prev;
  // The reverse of GetNext: a first child's predecessor is its parent. Otherwise it is the deepest
  // last descendant of the previous sibling.
  if (node->prev == nullptr) return node->parent;
  DICOMLINK* n = node->prev;
  while (n->lastChild) n = n->lastChild;
  return n;
}

uint32_t ZDicomTree::GetLevel(DICOMLINK* node) const {
  uint32_t level = 0;
  // Top-level nodes are at level 0, their children at level 1.
  for (DICOMLINK* n = node ? node->parent : nullptr; n != nullptr; n = n->parent) ++level;
  return level;
}

uint32_t ZDicomTree::GetCount(DICOMLINK* node, bool sibling) const {
  uint32_t count = 0;
  // With sibling set, counts node's level; otherwise counts the whole tree. Either way the cost is
  // linear.
  for (DICOMLINK* n = GetFirst(node, sibling); n != nullptr; n = GetNext(n, sibling)) ++count;
  return count;
}

DICOMLINK* ZDicomTree::FindIndex(DICOMLINK* node, bool sibling, uint32_t index) const {
  DICOMLINK* n = GetFirst(node, sibling);
  // Index 0 is the first node. An index past the end gives null.
  for (; n != nullptr && index > 0; --index) n = GetNext(n, sibling);
  return n;
}

bool ZDicomTree::Exists(DICOMLINK* node) const {
  if (node == nullptr) return false;
  // Walks the whole tree in pre-order, so the cost is linear in the node count.
  for (DICOMLINK* n = first; n != nullptr; n = GetNext(n, false)) {
    if (n == node) return true;
  }
  return false;
}

DICOMLINK* ZDicomTree::Verify() const {
  // firstOfLevel remembers each visited node's level head, so the check
  // stays linear; a node met twice means the links form a cycle.
  std::unordered_map<DICOMLINK*, DICOMLINK*> firstOfLevel;
  for (DICOMLINK* n = first; n != nullptr; n = GetNext(n, false)) {
    // Returns the first node whose links disagree or that is met twice in the walk, or null when
    // all links agree.
    if (firstOfLevel.count(n) != 0) return n;
    DICOMLINK* head = n;
    if (n->prev != nullptr) {
      auto it = firstOfLevel.find(n->prev);
      if (it != firstOfLevel.end()) {
        head = it->second;
      } else {
        // The previous sibling has not been recorded yet, so walk back to the head. The seen set
        // stops this walk on a loop of prev links.
        std::unordered_set<DICOMLINK*> seen;
        while (head->prev != nullptr && seen.insert(head).second) head = head->prev;
      }
    }
    firstOfLevel[n] = head;
    // A parent's child must be the head of this node's level.
    if (n->parent != nullptr && n->parent->child != head) return n;
    if (n->child != nullptr && n->child->parent != n) return n;
    if (n->prev != nullptr && n->prev->next != n) return n;
    if (n->next != nullptr && n->next->prev != n) return n;
  }
  return nullptr;
}
