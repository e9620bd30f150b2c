// dataset/directory_keys.h: the index behind the directory record keys.
//
// Records link to each other only through identities held in their offset
// elements, so finding a child, parent or sibling would mean scanning every
// record. The index maps identities to records and keeps each record's
// neighbours, so every navigation step is a lookup. It is rebuilt whenever
// the element tree changed since it was made, and patched in place by
// InsertKey so that building a directory record by record stays linear.
//
// The links it keeps are the ones the offset elements name, with two
// exceptions that only a damaged directory shows: a link to an identity no
// record has, and a link to a record already placed (a loop, or a record
// named twice), are both taken as no link. Every walk therefore ends.
#ifndef ZDICOM_DATASET_DIRECTORY_KEYS_H
#define ZDICOM_DATASET_DIRECTORY_KEYS_H

#include <zdicom/dataset.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zd::detail {

inline constexpr uint32_t kRecordSequenceTag = 0x00041220;
inline constexpr uint32_t kFirstRootRecordTag = 0x00041200;
inline constexpr uint32_t kLastRootRecordTag = 0x00041202;
inline constexpr uint32_t kNextRecordTag = 0x00041400;
inline constexpr uint32_t kRecordInUseTag = 0x00041410;
inline constexpr uint32_t kLowerLevelTag = 0x00041420;
inline constexpr uint32_t kRecordTypeTag = 0x00041430;
inline constexpr uint32_t kPrivateRecordUidTag = 0x00041432;
inline constexpr uint32_t kReferencedFileIdTag = 0x00041500;
inline constexpr uint32_t kMrdrOffsetTag = 0x00041504;
inline constexpr uint32_t kReferencedSopClassTag = 0x00041510;
inline constexpr uint32_t kReferencedSopInstanceTag = 0x00041511;
inline constexpr uint32_t kReferencedTransferSyntaxTag = 0x00041512;

struct KeyNode {
  DICOMELEMENT* next = nullptr;
  DICOMELEMENT* prev = nullptr;
  DICOMELEMENT* child = nullptr;
  DICOMELEMENT* parent = nullptr;
  DICOMELEMENT* head = nullptr;  // first record of this record's level
  DICOMELEMENT* tail = nullptr;  // for a level's head: the level's last record
  size_t position = 0;           // index in KeyIndex::records
};

struct KeyIndex {
  uint64_t version = ~uint64_t{0};  // the tree version it describes
  DICOMELEMENT* sequence = nullptr;  // top-level (0004,1220)
  DICOMELEMENT* root = nullptr;      // the record (0004,1200) names
  std::vector<DICOMELEMENT*> records;  // in sequence order
  std::unordered_map<DICOMELEMENT*, KeyNode> nodes;
  std::unordered_map<uint32_t, DICOMELEMENT*> byIdentity;
  // Identities of items nested in records (never keys, but never reused).
  std::unordered_map<uint32_t, bool> nestedIdentities;
  uint32_t lowestFree = 1;  // no identity below it is free
  // Links that name no record, or a record already placed.
  uint32_t brokenLinks = 0;
};

// Calls f(e) for every element below `top` in pre-order, without recursion.
template <class F>
void ForEachBelow(DICOMELEMENT* top, F&& f) {
  DICOMLINK* n = top->link.child;
  while (n != nullptr) {
    f(reinterpret_cast<DICOMELEMENT*>(n));
    if (n->child != nullptr) {
      n = n->child;
      continue;
    }
    while (n != nullptr && n->next == nullptr) {
      n = n->parent;
      if (n == &top->link) return;
    }
    if (n != nullptr) n = n->next;
  }
}

}  // namespace zd::detail

#endif
