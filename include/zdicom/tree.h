// zdicom/tree.h: the linked tree every table and data set is built on.
//
// Every record kept in a tree starts with a DICOMLINK; a node is one
// zero-filled block of the record's full size, and the tree handles it
// through its link:
//
//   struct MYREC { DICOMLINK link; uint32_t value; };
//   ZDicomTree tree;
//   auto* r = (MYREC*)tree.Insert(nullptr, sizeof(MYREC), TREE_INSERT_LAST_CHILD);
//
// A tree object frees nothing when destroyed: its owner empties it first
// (Delete does not touch children, so subtrees go bottom-up).
#ifndef ZDICOM_TREE_H
#define ZDICOM_TREE_H

#include <zdicom/types.h>

typedef struct DICOMLINK {
  struct DICOMLINK* parent;
  struct DICOMLINK* child;      // first child
  struct DICOMLINK* lastChild;
  struct DICOMLINK* prev;
  struct DICOMLINK* next;
} DICOMLINK;

// Insertion positions, relative to the reference node.
#define TREE_INSERT_FIRST_CHILD 0
#define TREE_INSERT_LAST_CHILD 1
#define TREE_INSERT_FIRST_SIBLING 2
#define TREE_INSERT_LAST_SIBLING 3
#define TREE_INSERT_AFTER 4
#define TREE_INSERT_BEFORE 5

#ifdef __cplusplus

class ZDICOM_EXPORT ZDicomTree {
 public:
  ZDicomTree() = default;
  virtual ~ZDicomTree() = default;

  // A zero-filled node of `size` bytes linked relative to `reference`; null
  // when the allocation fails. Positions 4 and 5 without a reference, and
  // unknown positions, append at the top level.
  virtual DICOMLINK* Insert(DICOMLINK* reference, uint32_t size, uint16_t position);
  // Unlinks and frees one node (not its children); null is ignored.
  virtual void Delete(DICOMLINK* node);

  DICOMLINK* GetRoot(DICOMLINK* node) const;
  DICOMLINK* GetParent(DICOMLINK* node) const { return node ? node->parent : nullptr; }
  DICOMLINK* GetChild(DICOMLINK* node) const { return node ? node->child : nullptr; }
  // sibling true: within the level of `node` (the top level for null);
  // false: the whole tree in depth-first pre-order.
  DICOMLINK* GetFirst(DICOMLINK* node, bool sibling) const;
  DICOMLINK* GetLast(DICOMLINK* node, bool sibling) const;
  DICOMLINK* GetPrev(DICOMLINK* node, bool sibling) const;
  DICOMLINK* GetNext(DICOMLINK* node, bool sibling) const;
  uint32_t GetLevel(DICOMLINK* node) const;
  uint32_t GetCount(DICOMLINK* node, bool sibling) const;
  DICOMLINK* FindIndex(DICOMLINK* node, bool sibling, uint32_t index) const;
  // Pointer identity, by a whole-tree walk.
  bool Exists(DICOMLINK* node) const;
  // The first node, in whole-tree order, whose links disagree; null if sound.
  DICOMLINK* Verify() const;

  DICOMLINK* first = nullptr;
  DICOMLINK* last = nullptr;

 protected:
  // Links an allocated node; shared by both allocators.
  void Link(DICOMLINK* node, DICOMLINK* reference, uint16_t position);
  void Unlink(DICOMLINK* node);
};

// The same tree over the imaging kernel's allocator, for the dictionaries.
class ZDICOM_EXPORT ZDicomTreeEx : public ZDicomTree {
 public:
  DICOMLINK* Insert(DICOMLINK* reference, uint32_t size, uint16_t position) override;
  void Delete(DICOMLINK* node) override;
};

#endif
#endif
