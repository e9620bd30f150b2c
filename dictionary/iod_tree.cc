#include <zdicom/dictionary.h>
#include <zdicom/iod.h>

#include <cstring>
#include <vector>

#include "dictionary/allocator.h"
#include "dictionary/generated/default_tables.h"

namespace {

// The IOD tree. The default rows' nodes come from one block (tens of
// thousands of nodes, built at every load): a node inside the block is only
// unlinked when deleted, and the block goes when the tree is empty. Nodes
// inserted later are single blocks of the kernel allocator, as elsewhere.
class IodTree : public ZDicomTreeEx {
 public:
  // Room for `count` nodes, replacing an earlier block; false if memory ran out.
  bool Reserve(size_t count) {
    ReleaseSlab();
    slab_ = static_cast<DICOMIOD*>(zd::alloc::AllocateKernel(count * sizeof(DICOMIOD)));
    slabCount_ = slab_ != nullptr ? count : 0;
    used_ = 0;
    return slab_ != nullptr;
  }
  // A zeroed node from the block, linked like Insert links it.
  DICOMIOD* InsertFromSlab(DICOMLINK* reference, uint16_t position) {
    if (used_ == slabCount_) return nullptr;
    DICOMIOD* node = &slab_[used_++];
    std::memset(node, 0, sizeof *node);
    Link(&node->link, reference, position);
    return node;
  }
  void Delete(DICOMLINK* node) override {
    if (node == nullptr) return;
    if (!InSlab(node)) {
      ZDicomTreeEx::Delete(node);
    } else {
      Unlink(node);
    }
    if (first == nullptr) ReleaseSlab();
  }

 private:
  bool InSlab(const DICOMLINK* node) const {
    const auto at = reinterpret_cast<uintptr_t>(node), base = reinterpret_cast<uintptr_t>(slab_);
    return slab_ != nullptr && at >= base && at - base < slabCount_ * sizeof(DICOMIOD);
  }
  void ReleaseSlab() {
    zd::alloc::FreeKernel(slab_);
    slab_ = nullptr;
    slabCount_ = used_ = 0;
  }

  DICOMIOD* slab_ = nullptr;
  size_t slabCount_ = 0;
  size_t used_ = 0;
};

IodTree& Tree() {
  static IodTree* tree = new IodTree;  // outlives the unload hook
  return *tree;
}

DICOMIOD* AsIod(DICOMLINK* link) { return reinterpret_cast<DICOMIOD*>(link); }
DICOMLINK* AsLink(DICOMIOD* node) { return node != nullptr ? &node->link : nullptr; }

// The default rows' strings stay in the table's pool until replaced; only
// copies made later are freed.
void FreeText(char* text) {
  if (text != nullptr && !zd::dict::IsIodText(text)) zd::alloc::FreeKernel(text);
}

void FreeNode(DICOMIOD* node) {
  FreeText(node->name);
  FreeText(node->description);
  Tree().Delete(&node->link);
}

// The dictionary's name for an element's tag, when it has the tag.
const char* DictionaryName(char type, uint32_t code) {
  if (type != IOD_TYPE_ELEMENT) return nullptr;
  const DICOMTAG* known = ZDicomTag::Find(code);
  return known != nullptr ? known->name : nullptr;
}

}  // namespace

bool ZDicomIOD::Default() {
  Reset();
  // The rows are in pre-order; the last node seen at each level is the
  // parent of the rows one level deeper. The generator merges repeated
  // siblings, so each row is a new node.
  std::vector<DICOMLINK*> open;
  IodTree& tree = Tree();
  if (!tree.Reserve(zd::dict::kDefaultIodCount)) return false;
  for (size_t i = 0; i < zd::dict::kDefaultIodCount; ++i) {
    const zd::dict::IodRow& row = zd::dict::kDefaultIodRows[i];
    if (row.level > open.size() || (row.level == 0) != (row.type == IOD_TYPE_CLASS)) return false;
    open.resize(row.level);
    DICOMLINK* parent = row.level == 0 ? nullptr : open.back();
    DICOMIOD* node = tree.InsertFromSlab(parent, parent != nullptr ? TREE_INSERT_LAST_CHILD : TREE_INSERT_LAST_SIBLING);
    if (node == nullptr) return false;
    node->code = row.code;
    node->type = row.type;
    node->usage = row.usage;
    node->description = const_cast<char*>(zd::dict::IodText(row.description));
    const char* pooled = zd::dict::IodText(row.name);
    const char* known = DictionaryName(row.type, row.code);
    if (known == nullptr || std::strcmp(known, pooled) == 0) {
      node->name = const_cast<char*>(pooled);
    } else if ((node->name = zd::alloc::CopyString(known)) == nullptr) {
      node->name = const_cast<char*>(pooled);  // still a sound node for Reset to free
      return false;
    }
    open.push_back(&node->link);
  }
  return true;
}

void ZDicomIOD::Reset() {
  while (DICOMIOD* top = AsIod(Tree().first)) Delete(top);
}

DICOMIOD* ZDicomIOD::Insert(DICOMIOD* parent, bool child, uint32_t code, const char* name, char type,
                            uint16_t usage, const char* description) {
  if (const char* known = DictionaryName(type, code)) name = known;
  if (name == nullptr || description == nullptr) return nullptr;
  if (parent == nullptr && type != IOD_TYPE_CLASS) return nullptr;
  DICOMLINK* reference = nullptr;
  uint16_t position = TREE_INSERT_LAST_SIBLING;  // with no reference: the top level
  if (type != IOD_TYPE_CLASS) {
    const bool underClass = type == IOD_TYPE_MODULE && parent->type == IOD_TYPE_CLASS;
    reference = &parent->link;
    position = underClass || child ? TREE_INSERT_LAST_CHILD : TREE_INSERT_LAST_SIBLING;
  }
  char* nameCopy = zd::alloc::CopyString(name);
  char* descriptionCopy = zd::alloc::CopyString(description);
  DICOMIOD* node = nullptr;
  if (nameCopy != nullptr && descriptionCopy != nullptr) {
    node = AsIod(Tree().Insert(reference, sizeof(DICOMIOD), position));
  }
  if (node == nullptr) {
    zd::alloc::FreeKernel(nameCopy);
    zd::alloc::FreeKernel(descriptionCopy);
    return nullptr;
  }
  node->code = code;
  node->name = nameCopy;
  node->type = type;
  node->usage = usage;
  node->description = descriptionCopy;
  return node;
}

DICOMIOD* ZDicomIOD::Delete(DICOMIOD* node) {
  if (node == nullptr) return nullptr;
  DICOMLINK* link = &node->link;
  DICOMLINK* after = link->next != nullptr ? link->next : link->prev != nullptr ? link->prev : link->parent;
  // Bottom-up without recursion: descend to a leaf, free it, repeat.
  DICOMLINK* at = link;
  while (true) {
    while (at->child != nullptr) at = at->child;
    DICOMLINK* up = at->parent;
    const bool last = at == link;
    FreeNode(AsIod(at));
    if (last) break;
    at = up;
  }
  return AsIod(after);
}

DICOMIOD* ZDicomIOD::GetRoot(DICOMIOD* node) { return AsIod(Tree().GetRoot(AsLink(node))); }
DICOMIOD* ZDicomIOD::GetParent(DICOMIOD* node) { return AsIod(Tree().GetParent(AsLink(node))); }
DICOMIOD* ZDicomIOD::GetChild(DICOMIOD* node) { return AsIod(Tree().GetChild(AsLink(node))); }
DICOMIOD* ZDicomIOD::GetFirst(DICOMIOD* node, bool sibling) { return AsIod(Tree().GetFirst(AsLink(node), sibling)); }
DICOMIOD* ZDicomIOD::GetLast(DICOMIOD* node, bool sibling) { return AsIod(Tree().GetLast(AsLink(node), sibling)); }
DICOMIOD* ZDicomIOD::GetPrev(DICOMIOD* node, bool sibling) { return AsIod(Tree().GetPrev(AsLink(node), sibling)); }
DICOMIOD* ZDicomIOD::GetNext(DICOMIOD* node, bool sibling) { return AsIod(Tree().GetNext(AsLink(node), sibling)); }
bool ZDicomIOD::Exists(DICOMIOD* node) { return node != nullptr && Tree().Exists(&node->link); }

DICOMIOD* ZDicomIOD::Find(DICOMIOD* node, uint32_t code, char type, bool sibling) {
  for (DICOMIOD* at = GetFirst(node, sibling); at != nullptr; at = GetNext(at, sibling)) {
    if (at->type == type && at->code == code) return at;
  }
  return nullptr;
}

DICOMIOD* ZDicomIOD::FindClass(uint32_t classCode) {
  for (DICOMLINK* at = Tree().first; at != nullptr; at = at->next) {
    if (AsIod(at)->code == classCode) return AsIod(at);
  }
  return nullptr;
}

DICOMIOD* ZDicomIOD::FindModule(uint32_t classCode, uint32_t moduleCode) {
  DICOMIOD* top = FindClass(classCode);
  if (top == nullptr) return nullptr;
  // Pre-order within the class's subtree.
  DICOMLINK* at = top->link.child;
  while (at != nullptr) {
    DICOMIOD* node = AsIod(at);
    if (node->type == IOD_TYPE_MODULE && node->code == moduleCode) return node;
    if (at->child != nullptr) {
      at = at->child;
      continue;
    }
    while (at != nullptr && at->next == nullptr) {
      at = at->parent;
      if (at == &top->link) return nullptr;
    }
    if (at != nullptr) at = at->next;
  }
  return nullptr;
}

DICOMIOD* ZDicomIOD::FindIndexModule(uint32_t classCode, uint32_t index) {
  DICOMIOD* top = FindClass(classCode);
  if (top == nullptr) return nullptr;
  uint32_t passed = 0;
  for (DICOMLINK* at = top->link.child; at != nullptr; at = at->next) {
    if (passed == index) return AsIod(at);
    if (AsIod(at)->type == IOD_TYPE_MODULE) ++passed;
  }
  return nullptr;
}

uint32_t ZDicomIOD::GetCountModule(uint32_t classCode) {
  DICOMIOD* top = FindClass(classCode);
  uint32_t count = 0;
  for (DICOMLINK* at = top != nullptr ? top->link.child : nullptr; at != nullptr; at = at->next) {
    if (AsIod(at)->type == IOD_TYPE_MODULE) ++count;
  }
  return count;
}

bool ZDicomIOD::SetName(DICOMIOD* node, const char* name) {
  if (node == nullptr) return false;
  char* copy = zd::alloc::CopyString(name);
  if (copy == nullptr) return false;
  FreeText(node->name);
  node->name = copy;
  return true;
}

bool ZDicomIOD::SetDescription(DICOMIOD* node, const char* description) {
  if (node == nullptr) return false;
  char* copy = zd::alloc::CopyString(description);
  if (copy == nullptr) return false;
  FreeText(node->description);
  node->description = copy;
  return true;
}
