// ZDicomDS: inserting, deleting, walking and finding elements.
#include <zdicom/dataset.h>
#include <zdicom/transfer_syntax.h>

#include <vector>

#include "dataset/dataset_aux.h"
#include "dictionary/allocator.h"
#include "dictionary/private_tags.h"

namespace {

DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }
// Null-safe, so a null reference or parent becomes a null link for the tree calls.
DICOMLINK* AsLink(DICOMELEMENT* element) { return element ? &element->link : nullptr; }

bool IsGroupLength(uint32_t tag) { return (tag & 0xFFFFu) == 0; }

// (gggg,0010) to (gggg,00FF) of an odd group reserve a block of private elements.
bool IsPrivateCreator(uint32_t tag) {
  const uint32_t element = tag & 0xFFFF;
  return ((tag >> 16) & 1) != 0 && element >= 0x0010 && element <= 0x00FF;
}

// InsertUnder refuses these tags, so group lengths, delimiters and trailing padding never enter
// the tree.
bool IsRefusedTag(uint32_t tag) {
  return IsGroupLength(tag) || tag == TAG_SEQUENCE_DELIMITATION || tag == TAG_ITEM_DELIMITATION ||
         tag == TAG_TRAILING_PADDING;
}

}  // namespace

DICOMELEMENT* ZDicomDS::NewElement(DICOMELEMENT* reference, uint16_t position, uint32_t tag,
                                   uint16_t vr, uint32_t length) {
  // All three single-slot piece arrays are allocated before the tree is touched, so a failure
  // leaves the tree unchanged.
  auto* offsets = static_cast<uint32_t*>(zd::alloc::Allocate(1, sizeof(uint32_t)));
  auto* streams = static_cast<ZDicomFile**>(zd::alloc::Allocate(1, sizeof(ZDicomFile*)));
  auto* lengths = static_cast<uint32_t*>(zd::alloc::Allocate(1, sizeof(uint32_t)));
  DICOMELEMENT* e = nullptr;
  if (offsets != nullptr && streams != nullptr && lengths != nullptr) {
    e = AsElement(tree_.Insert(AsLink(reference), sizeof(DICOMELEMENT), position));
  }
  if (e == nullptr) {
    zd::alloc::Free(offsets);
    zd::alloc::Free(streams);
    zd::alloc::Free(lengths);
    return nullptr;
  }
  // Bumping the version makes KeyIndexNow rebuild the directory key index on its next use.
  if (aux_ != nullptr) ++aux_->treeVersion;
  e->tag = tag;
  e->vr = vr;
  e->length = length;
  e->valueCount = 0xFFFFFFFFu;
  e->value = nullptr;
  e->offset = 0;
  offsets[0] = 0xFFFFFFFFu;
  // A new element starts with a single empty piece on tempStream_ and no value.
  streams[0] = &tempStream_;
  lengths[0] = 0;
  e->pieceOffsets = offsets;
  e->pieceStreams = streams;
  e->pieceLengths = lengths;
  e->pieceCount = 1;
  return e;
}

DICOMELEMENT* ZDicomDS::InsertElement(DICOMELEMENT* neighbor, bool child, uint32_t tag, uint16_t vr,
                                      bool sequence, uint32_t index) {
  if (conformanceRunning_ || !CheckElement(neighbor)) return nullptr;
  // A null neighbor inserts at the top level; `child` inserts below the neighbor, otherwise beside
  // it under its parent.
  DICOMELEMENT* parent = neighbor == nullptr ? nullptr : child ? neighbor : AsElement(neighbor->link.parent);
  return InsertUnder(parent, tag, vr, sequence, index);
}

DICOMELEMENT* ZDicomDS::InsertUnder(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, bool sequence,
                                    uint32_t index) {
  // A VR is looked up only when the caller gives 0 or UN. A private data tag whose creator row
  // gives UN keeps the VR it came with.
  if (vr == 0 || vr == VR_UN) {
    if (IsPrivateCreator(tag)) {
      vr = VR_LO;  // whatever an old vendor row of the dictionary says (PS3.5 7.8.1)
    } else if (zd::dict::IsPrivateDataTag(tag)) {
      // A vendor row applies only under its own creator at this level.
      const uint16_t byCreator = DefaultVR(parent, tag, true, COMPRESSION_NONE);
      if (byCreator != VR_UN) vr = byCreator;
    } else if (const DICOMTAG* known = ZDicomTag::Find(tag)) {
      vr = known->vr;
    }
  }
  // SQ, or any element the caller flags as a sequence, gets undefined length; everything else
  // starts empty.
  const uint32_t length = (vr == VR_SQ || sequence) ? UNDEFINED_LENGTH : 0;
  if (IsRefusedTag(tag)) return nullptr;

  DICOMELEMENT* first = AsElement(parent ? parent->link.child : tree_.first);
  DICOMELEMENT* last = AsElement(parent ? parent->link.lastChild : tree_.last);
  const bool isItem = tag == TAG_ITEM;
  // An empty level takes the element as its only child, with no ordering or duplicate check
  // needed.
  if (first == nullptr) return NewElement(parent, TREE_INSERT_LAST_CHILD, tag, vr, length);
  // Below a parent of defined length, a level that already has children takes no new element.
  if (parent != nullptr && parent->length != UNDEFINED_LENGTH) return nullptr;

  // A level that gets items beside other elements is no longer sorted.
  if (aux_ != nullptr && !aux_->mixedLevels &&
      ((first->tag == TAG_ITEM) != isItem || (last->tag == TAG_ITEM) != isItem)) {
    aux_->mixedLevels = true;
  }

  if (isItem) {
    // Items are not checked for duplicates. An index of all ones, or one past the last item,
    // appends; with items I0, I1, I2, index 2 inserts before I2, so the new item takes index 2.
    if (index == 0xFFFFFFFFu) return NewElement(parent, TREE_INSERT_LAST_CHILD, tag, vr, length);
    DICOMELEMENT* before = first;
    for (uint32_t i = 0; before != nullptr && i < index; ++i) before = AsElement(before->link.next);
    if (before == nullptr) return NewElement(parent, TREE_INSERT_LAST_CHILD, tag, vr, length);
    return NewElement(before, TREE_INSERT_BEFORE, tag, vr, length);
  }

  // Sorted levels take an ascending tag at their end without a scan: what a reader does.
  const bool sorted = aux_ != nullptr && !aux_->mixedLevels;
  // Without aux_ nothing counts as sorted, and every insert scans the level.
  if (sorted && last->tag < tag) return NewElement(parent, TREE_INSERT_LAST_CHILD, tag, vr, length);

  DICOMELEMENT* before = nullptr;
  // For a sorted level 10,20,30, inserting 25 skips the fast path, passes 10 and 20, stops at 30
  // and inserts before it. An equal tag anywhere before the stop refuses the insert.
  for (DICOMELEMENT* e = first; e != nullptr; e = AsElement(e->link.next)) {
    if (e->tag == tag) return nullptr;
    if (before == nullptr && e->tag > tag) {
      before = e;
      if (sorted) break;  // nothing after it can hold the tag
    }
  }
  if (before == nullptr) return NewElement(parent, TREE_INSERT_LAST_CHILD, tag, vr, length);
  return NewElement(before, TREE_INSERT_BEFORE, tag, vr, length);
}

// Frees an element and everything under it, children first, without
// recursion: a hostile file may nest very deep.
void ZDicomDS::DeleteSubtree(DICOMELEMENT* element) {
  // Climbing stops at the parent of `element`, so only its subtree is freed.
  DICOMELEMENT* stop = AsElement(element->link.parent);
  DICOMELEMENT* e = element;
  if (aux_ != nullptr) ++aux_->treeVersion;
  while (e != nullptr) {
    while (e->link.child != nullptr) e = AsElement(e->link.child);
    DICOMELEMENT* parent = AsElement(e->link.parent);
    const bool done = e == element;
    FreeCachedValue(e);
    zd::alloc::Free(e->pieceOffsets);
    zd::alloc::Free(e->pieceStreams);
    zd::alloc::Free(e->pieceLengths);
    // Drops the recorded offset so the map keeps no entry for a freed address, which a later
    // element could reuse.
    if (aux_ != nullptr && !aux_->elementOffsets.empty()) aux_->elementOffsets.erase(e);
    tree_.Delete(&e->link);
    if (done) break;
    e = parent != stop ? parent : nullptr;
  }
}

DICOMELEMENT* ZDicomDS::DeleteElement(DICOMELEMENT* element) {
  if (conformanceRunning_ || element == nullptr || !CheckElement(element)) return nullptr;
  // The neighbour is taken before deleting, since the links are gone afterwards: the next sibling,
  // else the previous one, else the parent, else null.
  DICOMELEMENT* result = AsElement(element->link.next);
  if (result == nullptr) result = AsElement(element->link.prev);
  if (result == nullptr) result = AsElement(element->link.parent);
  DeleteSubtree(element);
  return result;
}

DICOMELEMENT* ZDicomDS::GetRootElement(DICOMELEMENT* element) {
  if (!CheckElement(element)) return nullptr;
  return AsElement(tree_.GetRoot(AsLink(element)));
}

DICOMELEMENT* ZDicomDS::GetParentElement(DICOMELEMENT* element) {
  if (!CheckElement(element)) return nullptr;
  return AsElement(tree_.GetParent(AsLink(element)));
}

uint32_t ZDicomDS::GetLevelElement(DICOMELEMENT* element) {
  if (!CheckElement(element)) return 0;
  return tree_.GetLevel(AsLink(element));
}

bool ZDicomDS::IsVolatileElement(DICOMELEMENT* element) {
  return element != nullptr && CheckElement(element) && IsVolatile(element);
}

bool ZDicomDS::IsVolatile(const DICOMELEMENT* element) {
  const uint32_t tag = element->tag;
  // Only the listed tags count, group by group; in group 0004 these are the first-root, last-root,
  // next-record and lower-level links that directory_keys.h names.
  switch (tag >> 16) {
    case 0x0002:
      return tag == 0x00020010;
    case 0x0004:
      return tag == 0x00041200 || tag == 0x00041202 || tag == 0x00041400 || tag == 0x00041420;
    case 0x0028:
      switch (tag & 0xFFFF) {
        case 0x0002: case 0x0004: case 0x0006: case 0x0008: case 0x0010: case 0x0011:
        case 0x0030: case 0x0034: case 0x0100: case 0x0101: case 0x0102: case 0x0103:
        case 0x0106: case 0x0107: case 0x1101: case 0x1102: case 0x1103: case 0x1199:
        case 0x1201: case 0x1202: case 0x1203:
          return true;
        default:
          return false;
      }
    case 0x0054:
      return tag == 0x00540070 || tag == 0x00540080 || tag == 0x00540081;
    case 0xFFFE: {
      // A pixel data fragment.
      const DICOMELEMENT* parent = AsElement(element->link.parent);
      // Items elsewhere, such as sequence items, are never volatile.
      return tag == TAG_ITEM && parent != nullptr && parent->tag == TAG_PIXEL_DATA;
    }
    default:
      return false;
  }
}

DICOMELEMENT* ZDicomDS::GetChildElement(DICOMELEMENT* element, bool includeVolatile) {
  if (!CheckElement(element)) return nullptr;
  DICOMELEMENT* e = AsElement(tree_.GetChild(AsLink(element)));
  while (e != nullptr && !includeVolatile && IsVolatile(e)) e = AsElement(e->link.next);
  return e;
}

DICOMELEMENT* ZDicomDS::GetFirstElement(DICOMELEMENT* element, bool sibling, bool includeVolatile) {
  if (!CheckElement(element)) return nullptr;
  DICOMELEMENT* e = AsElement(tree_.GetFirst(AsLink(element), sibling));
  // Skipping continues in the same mode, siblings only or the whole tree, that the first step
  // used.
  while (e != nullptr && !includeVolatile && IsVolatile(e)) {
    e = AsElement(tree_.GetNext(&e->link, sibling));
  }
  return e;
}

DICOMELEMENT* ZDicomDS::GetLastElement(DICOMELEMENT* element, bool sibling, bool includeVolatile) {
  if (!CheckElement(element)) return nullptr;
  DICOMELEMENT* e = AsElement(tree_.GetLast(AsLink(element), sibling));
  while (e != nullptr && !includeVolatile && IsVolatile(e)) {
    e = AsElement(tree_.GetPrev(&e->link, sibling));
  }
  return e;
}

DICOMELEMENT* ZDicomDS::GetNextElement(DICOMELEMENT* element, bool sibling, bool includeVolatile) {
  if (!CheckElement(element)) return nullptr;
  DICOMELEMENT* e = AsElement(tree_.GetNext(AsLink(element), sibling));
  while (e != nullptr && !includeVolatile && IsVolatile(e)) {
    e = AsElement(tree_.GetNext(&e->link, sibling));
  }
  return e;
}

DICOMELEMENT* ZDicomDS::GetPrevElement(DICOMELEMENT* element, bool sibling, bool includeVolatile) {
  if (!CheckElement(element)) return nullptr;
  DICOMELEMENT* e = AsElement(tree_.GetPrev(AsLink(element), sibling));
  while (e != nullptr && !includeVolatile && IsVolatile(e)) {
    e = AsElement(tree_.GetPrev(&e->link, sibling));
  }
  return e;
}

DICOMELEMENT* ZDicomDS::FindFirstElement(DICOMELEMENT* element, uint32_t tag, bool sibling) {
  if (!CheckElement(element)) return nullptr;
  // Volatile elements are not filtered here; the first element with the tag in GetFirst/GetNext
  // order is returned.
  DICOMLINK* n = tree_.GetFirst(AsLink(element), sibling);
  while (n != nullptr && AsElement(n)->tag != tag) n = tree_.GetNext(n, sibling);
  return AsElement(n);
}

DICOMELEMENT* ZDicomDS::FindLastElement(DICOMELEMENT* element, uint32_t tag, bool sibling) {
  if (!CheckElement(element)) return nullptr;
  DICOMLINK* n = tree_.GetLast(AsLink(element), sibling);
  while (n != nullptr && AsElement(n)->tag != tag) n = tree_.GetPrev(n, sibling);
  return AsElement(n);
}

DICOMELEMENT* ZDicomDS::FindNextElement(DICOMELEMENT* element, bool sibling) {
  if (element == nullptr || !CheckElement(element)) return nullptr;
  DICOMLINK* n = tree_.GetNext(&element->link, sibling);
  while (n != nullptr && AsElement(n)->tag != element->tag) n = tree_.GetNext(n, sibling);
  return AsElement(n);
}

DICOMELEMENT* ZDicomDS::FindPrevElement(DICOMELEMENT* element, bool sibling) {
  if (element == nullptr || !CheckElement(element)) return nullptr;
  DICOMLINK* n = tree_.GetPrev(&element->link, sibling);
  while (n != nullptr && AsElement(n)->tag != element->tag) n = tree_.GetPrev(n, sibling);
  return AsElement(n);
}

bool ZDicomDS::ExistsElement(DICOMELEMENT* element) {
  // Asks only the tree whether the link is present, without calling CheckElement.
  return element != nullptr && tree_.Exists(&element->link);
}

uint32_t ZDicomDS::GetElementOffset(DICOMELEMENT* element) {
  // 0 also signals that offsets are not recorded, that there is no aux_, or that the element has
  // no entry.
  if (!CheckElement(element) || (flags_ & DS_RECORD_ELEMENT_OFFSETS) == 0 || aux_ == nullptr) return 0;
  auto it = aux_->elementOffsets.find(element);
  return it == aux_->elementOffsets.end() ? 0 : it->second;
}
