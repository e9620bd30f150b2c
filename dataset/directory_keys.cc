// ZDicomDS: directory record keys, the lookups and the navigation.
#include <zdicom/dataset.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dataset/dataset_aux.h"
#include "dataset/directory_keys.h"

using zd::detail::KeyIndex;
using zd::detail::KeyNode;

namespace {

// The cast treats a link's address as its element's address, which holds only while the link sits
// at the start of DICOMELEMENT; every tree walk in this file depends on it.
DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }

// Looks only along the sibling chain that starts at `first`, without descending, and returns the
// first match or null.
DICOMELEMENT* TopLevel(DICOMLINK* first, uint32_t tag) {
  for (DICOMLINK* n = first; n != nullptr; n = n->next) {
    if (AsElement(n)->tag == tag) return AsElement(n);
  }
  return nullptr;
}

// The first element with `tag` inside a record. A record that lacks it has
// none: the lookup does not run on into the records after it.
DICOMELEMENT* InRecord(DICOMELEMENT* record, uint32_t tag) {
  DICOMELEMENT* found = nullptr;
  // Link elements sit directly in the record; look there before descending.
  for (DICOMLINK* n = record->link.child; n != nullptr; n = n->next) {
    if (AsElement(n)->tag == tag) return AsElement(n);
  }
  // ForEachBelow cannot stop early, so the null guard keeps the first pre-order match; the walk
  // returns when it climbs back to the record, so later records are never searched.
  zd::detail::ForEachBelow(record, [&](DICOMELEMENT* e) {
    if (found == nullptr && e->tag == tag) found = e;
  });
  return found;
}

// Reads the link element's offset field as the identity it names; a missing link and a zero value
// both give 0, which resolve treats as no link.
uint32_t LinkOf(DICOMELEMENT* record, uint32_t tag) {
  DICOMELEMENT* link = InRecord(record, tag);
  return link != nullptr ? link->offset : 0;
}

// Every field is reset first, so a rebuild over an existing index leaves nothing from the previous
// tree.
void BuildKeyIndex(KeyIndex& x, DICOMLINK* first) {
  x.sequence = TopLevel(first, zd::detail::kRecordSequenceTag);
  x.root = nullptr;
  x.records.clear();
  x.nodes.clear();
  x.byIdentity.clear();
  x.nestedIdentities.clear();
  x.brokenLinks = 0;
  // Identity 0 means no link, so the search for a free identity starts at 1.
  x.lowestFree = 1;
  // Without a top-level record sequence the index stays empty and GetAvailableKey reports 1.
  if (x.sequence == nullptr) return;
  for (DICOMLINK* n = x.sequence->link.child; n != nullptr; n = n->next) {
    DICOMELEMENT* item = AsElement(n);
    // Items with offset 0 have no identity, so they are neither records nor link targets.
    if (item->tag != TAG_ITEM || item->offset == 0) continue;
    // position is the record's index in `records`, which FindAttachKey uses to step to the
    // following record.
    x.nodes[item].position = x.records.size();
    x.records.push_back(item);
    // A second record with an identity already taken cannot be named by any link.
    if (!x.byIdentity.emplace(item->offset, item).second) ++x.brokenLinks;
    // Identities of items nested in a record are kept only so the lowestFree scan below skips
    // them.
    zd::detail::ForEachBelow(item, [&](DICOMELEMENT* e) {
      if (e->tag == TAG_ITEM && e->offset != 0) x.nestedIdentities[e->offset] = true;
    });
  }

  // A link counts when it names a record not yet placed; the records are
  // placed level by level (a whole chain of siblings at once), depth first.
  auto resolve = [&](uint32_t identity) -> DICOMELEMENT* {
    if (identity == 0) return nullptr;
    auto it = x.byIdentity.find(identity);
    // A set head marks a record as already placed, so a link back into the tree, including a
    // record's link to itself, is counted and ends the chain.
    if (it == x.byIdentity.end() || x.nodes[it->second].head != nullptr) {
      ++x.brokenLinks;
      return nullptr;
    }
    return it->second;
  };
  std::vector<DICOMELEMENT*> pending;  // placed records whose lower level is still to place
  // Walks the next-record chain from `head`, linking each record to its neighbours and pushing it
  // on `pending`. The pushed slice is then reversed so that pops come out in chain order: for
  // A→B→C the stack ends C,B,A, A is popped first, and A's whole lower level is placed before B's.
  // This order decides which parent wins a record named twice.
  auto placeLevel = [&](DICOMELEMENT* head, DICOMELEMENT* parent) {
    const size_t mark = pending.size();
    DICOMELEMENT* prev = nullptr;
    for (DICOMELEMENT* r = head; r != nullptr;) {
      KeyNode& node = x.nodes[r];
      // head is set before the next link is resolved, so the chain cannot return to this record.
      node.head = head;
      node.parent = parent;
      node.prev = prev;
      if (prev != nullptr) x.nodes[prev].next = r;
      pending.push_back(r);
      prev = r;
      r = resolve(LinkOf(r, zd::detail::kNextRecordTag));
    }
    // Only the head's node receives tail; other nodes keep null there.
    x.nodes[head].tail = prev;
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
  };
  // Each popped record's lower level is placed and pushed on top of the stack, so its subtree is
  // finished before its next sibling is popped: depth first.
  auto placeBelow = [&]() {
    while (!pending.empty()) {
      DICOMELEMENT* r = pending.back();
      pending.pop_back();
      DICOMELEMENT* child = resolve(LinkOf(r, zd::detail::kLowerLevelTag));
      if (child == nullptr) continue;
      x.nodes[r].child = child;
      placeLevel(child, r);
    }
  };
  DICOMELEMENT* rootLink = TopLevel(first, zd::detail::kFirstRootRecordTag);
  // A missing or unresolvable first-root link leaves root null, and every record is then placed by
  // the loop below.
  x.root = rootLink != nullptr ? resolve(rootLink->offset) : nullptr;
  if (x.root != nullptr) {
    placeLevel(x.root, nullptr);
    placeBelow();
  }
  // Records no link reaches still walk from themselves.
  for (DICOMELEMENT* r : x.records) {
    // Records already reached by a chain are skipped; an unreached record starts its own level
    // with no parent, and its next chain may pull in further unplaced records.
    if (x.nodes[r].head != nullptr) continue;
    placeLevel(r, nullptr);
    placeBelow();
  }
  while (x.byIdentity.count(x.lowestFree) != 0 || x.nestedIdentities.count(x.lowestFree) != 0) ++x.lowestFree;
}

}  // namespace

// Creates the index on first use and rebuilds it whenever aux_->treeVersion has moved; null when
// there is no aux_ or allocation fails.
KeyIndex* ZDicomDS::KeyIndexNow() {
  if (aux_ == nullptr) return nullptr;
  try {
    if (!aux_->keyIndex) aux_->keyIndex = std::make_shared<KeyIndex>();
    KeyIndex& x = *aux_->keyIndex;
    if (x.version != aux_->treeVersion) {
      // If BuildKeyIndex throws bad_alloc partway, version stays at this mark rather than the
      // current tree version, so the next call rebuilds the half-built index instead of using it.
      x.version = ~uint64_t{0};
      BuildKeyIndex(x, tree_.first);
      x.version = aux_->treeVersion;
    }
    return &x;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

uint32_t ZDicomDS::CountBrokenKeyLinks() {
  if (aux_ == nullptr) return 0;
  // Marking the cached index stale makes KeyIndexNow run BuildKeyIndex even when the tree version
  // is unchanged. A result of 0 can also mean there is no aux_ or allocation failed.
  if (aux_->keyIndex) aux_->keyIndex->version = ~uint64_t{0};  // counted afresh
  KeyIndex* x = KeyIndexNow();
  return x != nullptr ? x->brokenLinks : 0;
}

// Maps any element inside a record, however deeply nested, to the item directly under the
// top-level record sequence. It gives null for the sequence itself, for elements outside it, and
// for an item without an identity.
DICOMELEMENT* ZDicomDS::GetItemKey(DICOMELEMENT* element) {
  if (element == nullptr || !CheckElement(element)) return nullptr;
  DICOMELEMENT* top = element;
  while (top->link.parent != nullptr) top = AsElement(top->link.parent);
  if (top->tag != zd::detail::kRecordSequenceTag || top == element) return nullptr;
  // Items nested in a record (an icon's) are never records themselves:
  // the record is the item directly in the sequence.
  DICOMELEMENT* record = element;
  while (record->link.parent != &top->link) record = AsElement(record->link.parent);
  return record->tag == TAG_ITEM && record->offset != 0 ? record : nullptr;
}

// Which element answers depends on the tag's kind. File-set tags ignore `record`; TAG_ITEM steps
// through records; record-level tags search inside `record`.
DICOMELEMENT* ZDicomDS::FindAttachKey(DICOMELEMENT* record, uint32_t tag) {
  if (!CheckElement(record)) return nullptr;
  switch (tag) {
    case 0x00041130:
    case 0x00041141:
    case 0x00041142:
    case zd::detail::kFirstRootRecordTag:
    case zd::detail::kLastRootRecordTag:
    case 0x00041212:
    case zd::detail::kRecordSequenceTag:
      // The file-set's own elements: the first in the whole data set.
      for (DICOMLINK* n = tree_.first; n != nullptr; n = tree_.GetNext(n, false)) {
        if (AsElement(n)->tag == tag) return AsElement(n);
      }
      return nullptr;
    case TAG_ITEM: {
      // Records one after the other, in sequence order.
      KeyIndex* x = KeyIndexNow();
      if (x == nullptr) return nullptr;
      // A null record starts at the first record. For records [A,B,C], record B has position 1, so
      // at is 2 and C is returned; after C, at is 3 and the result is null.
      size_t at = 0;
      if (record != nullptr) {
        auto it = x->nodes.find(record);
        // An element that is not an indexed record gives null rather than the first record.
        if (it == x->nodes.end()) return nullptr;
        at = it->second.position + 1;
      }
      return at < x->records.size() ? x->records[at] : nullptr;
    }
    case zd::detail::kNextRecordTag:
    case zd::detail::kRecordInUseTag:
    case zd::detail::kLowerLevelTag:
    case zd::detail::kRecordTypeTag:
    case zd::detail::kPrivateRecordUidTag:
    case zd::detail::kReferencedFileIdTag:
    case zd::detail::kMrdrOffsetTag:
    case zd::detail::kReferencedSopClassTag:
    case zd::detail::kReferencedSopInstanceTag:
    case zd::detail::kReferencedTransferSyntaxTag:
    case 0x00041600:
      return record != nullptr ? InRecord(record, tag) : nullptr;
    default:
      // For any other tag the record itself is returned, whatever it contains.
      return record;
  }
}

uint32_t ZDicomDS::GetAvailableKey() {
  KeyIndex* x = KeyIndexNow();
  // 0 signals failure, since lowestFree is never below 1.
  return x != nullptr ? x->lowestFree : 0;
}

namespace {

// Null for a null index, a null record, or an element the index does not hold as a record.
const KeyNode* NodeOf(KeyIndex* x, DICOMELEMENT* record) {
  if (x == nullptr || record == nullptr) return nullptr;
  auto it = x->nodes.find(record);
  return it != x->nodes.end() ? &it->second : nullptr;
}

// The record at the top of `record`'s tree.
DICOMELEMENT* Topmost(KeyIndex* x, DICOMELEMENT* record) {
  // Follows parent links up to a record with no parent. Each record is placed once, so the chain
  // ends. A record not in the index comes back unchanged.
  for (const KeyNode* n = NodeOf(x, record); n != nullptr && n->parent != nullptr; n = NodeOf(x, record)) {
    record = n->parent;
  }
  return record;
}

}  // namespace

DICOMELEMENT* ZDicomDS::GetChildKey(DICOMELEMENT* key) {
  // GetItemKey first turns an element inside a record into the record; a failed KeyIndexNow gives
  // null through NodeOf.
  const KeyNode* n = NodeOf(KeyIndexNow(), GetItemKey(key));
  return n != nullptr ? n->child : nullptr;
}

DICOMELEMENT* ZDicomDS::GetParentKey(DICOMELEMENT* key) {
  const KeyNode* n = NodeOf(KeyIndexNow(), GetItemKey(key));
  return n != nullptr ? n->parent : nullptr;
}

DICOMELEMENT* ZDicomDS::GetRootKey(DICOMELEMENT* key) {
  DICOMELEMENT* record = GetItemKey(key);
  // For a record on a top level this is the record itself, not its level's head: with top level
  // A→B, GetRootKey(B) gives B.
  return record != nullptr ? Topmost(KeyIndexNow(), record) : nullptr;
}

DICOMELEMENT* ZDicomDS::GetFirstKey(DICOMELEMENT* key, bool level) {
  if (!CheckElement(key)) return nullptr;
  KeyIndex* x = KeyIndexNow();
  if (x == nullptr) return nullptr;
  // A null key means the root record, which is null when no first-root link resolves.
  if (key == nullptr) return x->root;
  DICOMELEMENT* record = GetItemKey(key);
  if (record == nullptr) return nullptr;
  // Stepping back through the whole tree ends at the head of its top level.
  if (!level) record = Topmost(x, record);
  return NodeOf(x, record)->head;
}

DICOMELEMENT* ZDicomDS::GetLastKey(DICOMELEMENT* key, bool level) {
  if (!CheckElement(key)) return nullptr;
  KeyIndex* x = KeyIndexNow();
  if (x == nullptr) return nullptr;
  DICOMELEMENT* record = key != nullptr ? GetItemKey(key) : x->root;
  if (record == nullptr) return nullptr;
  if (!level) record = Topmost(x, record);
  // tail is kept only on the head's node, so the level's last record is read through its head.
  record = NodeOf(x, NodeOf(x, record)->head)->tail;
  if (level) return record;
  // The last record in pre-order: the deepest last one.
  for (const KeyNode* n = NodeOf(x, record); n->child != nullptr; n = NodeOf(x, record)) {
    record = NodeOf(x, n->child)->tail;
  }
  return record;
}

DICOMELEMENT* ZDicomDS::GetNextKey(DICOMELEMENT* key, bool level) {
  KeyIndex* x = KeyIndexNow();
  const KeyNode* n = NodeOf(x, GetItemKey(key));
  if (n == nullptr) return nullptr;
  // Pre-order over the whole tree otherwise: the lower level first, then the next sibling, then
  // the next sibling of the nearest ancestor that has one.
  if (level) return n->next;
  if (n->child != nullptr) return n->child;
  // Up to the nearest record with a next sibling.
  for (; n != nullptr; n = NodeOf(x, n->parent)) {
    if (n->next != nullptr) return n->next;
  }
  return nullptr;
}

DICOMELEMENT* ZDicomDS::GetPrevKey(DICOMELEMENT* key, bool level) {
  KeyIndex* x = KeyIndexNow();
  const KeyNode* n = NodeOf(x, GetItemKey(key));
  if (n == nullptr) return nullptr;
  if (level) return n->prev;
  // Reverse pre-order: a first record of its level steps up to its parent, which is null on a top
  // level.
  if (n->prev == nullptr) return n->parent;
  // The deepest last record of the previous sibling's subtree.
  DICOMELEMENT* record = n->prev;
  for (const KeyNode* m = NodeOf(x, record); m->child != nullptr; m = NodeOf(x, record)) {
    record = NodeOf(x, m->child)->tail;
  }
  return record;
}

char* ZDicomDS::GetValueKey(DICOMELEMENT* key) {
  DICOMELEMENT* record = GetItemKey(key);
  if (record == nullptr) return nullptr;
  DICOMELEMENT* type = FindAttachKey(record, zd::detail::kRecordTypeTag);
  if (type == nullptr) return nullptr;
  // The trimming below rewrites the text GetStringValue returned, in place.
  char* text = GetStringValue(type, 0, 1);
  if (text == nullptr) return nullptr;
  size_t start = 0;
  while (text[start] == ' ') ++start;
  size_t end = std::strlen(text);
  while (end > start && text[end - 1] == ' ') --end;
  // memmove, not memcpy, because source and destination overlap. "  STUDY " gives start 2 and end
  // 7, so the five characters move to the front and a terminator follows.
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
  return text;
}

namespace {

// A record without a type gives null and never matches; the comparison is exact and case-sensitive
// after trimming.
bool SameType(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

DICOMELEMENT* ZDicomDS::FindFirstKey(DICOMELEMENT* key, const char* type, bool level) {
  if (type == nullptr) return nullptr;
  // Walks in the same mode GetFirstKey and GetNextKey use, so `level` chooses between one level
  // and the whole tree in pre-order.
  for (DICOMELEMENT* k = GetFirstKey(key, level); k != nullptr; k = GetNextKey(k, level)) {
    if (SameType(GetValueKey(k), type)) return k;
  }
  return nullptr;
}

DICOMELEMENT* ZDicomDS::FindLastKey(DICOMELEMENT* key, const char* type, bool level) {
  if (type == nullptr) return nullptr;
  for (DICOMELEMENT* k = GetLastKey(key, level); k != nullptr; k = GetPrevKey(k, level)) {
    if (SameType(GetValueKey(k), type)) return k;
  }
  return nullptr;
}

DICOMELEMENT* ZDicomDS::FindNextKey(DICOMELEMENT* key, bool level) {
  const char* own = GetValueKey(key);
  if (own == nullptr) return nullptr;
  // The type is copied so the comparison does not rely on the returned buffer staying unchanged
  // across the GetValueKey calls in the loop.
  const std::string type(own);
  for (DICOMELEMENT* k = GetNextKey(key, level); k != nullptr; k = GetNextKey(k, level)) {
    if (SameType(GetValueKey(k), type.c_str())) return k;
  }
  return nullptr;
}

DICOMELEMENT* ZDicomDS::FindPrevKey(DICOMELEMENT* key, bool level) {
  const char* own = GetValueKey(key);
  if (own == nullptr) return nullptr;
  const std::string type(own);
  // The key itself is never a candidate; the search starts at the record before it.
  for (DICOMELEMENT* k = GetPrevKey(key, level); k != nullptr; k = GetPrevKey(k, level)) {
    if (SameType(GetValueKey(k), type.c_str())) return k;
  }
  return nullptr;
}
