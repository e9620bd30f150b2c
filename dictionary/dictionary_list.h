// dictionary/dictionary_list.h: one process-wide dictionary list and its
// first-match index.
//
// Rows are only ever appended, so each row's sequence number is its list
// order; an index bucket keeps the rows of one key in that order, and its
// front is the first match.
#ifndef ZDICOM_DICTIONARY_DICTIONARY_LIST_H
#define ZDICOM_DICTIONARY_DICTIONARY_LIST_H

#include <zdicom/tree.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zd::dict {

template <class Record>
class DictionaryList {
 public:
  // A zeroed record at the end of the list, or null.
  Record* Append() {
    auto* r = reinterpret_cast<Record*>(tree_.Insert(nullptr, sizeof(Record), TREE_INSERT_LAST_SIBLING));
    if (r != nullptr) order_[r] = next_++;
    return r;
  }
  // Unlinks and frees the record node (its strings are the caller's);
  // returns the next record, else the previous, else null.
  Record* Remove(Record* r) {
    Record* after = Next(r) ? Next(r) : Prev(r);
    order_.erase(r);
    tree_.Delete(&r->link);
    return after;
  }
  bool Contains(const Record* r) const { return r != nullptr && order_.count(const_cast<Record*>(r)) != 0; }
  uint64_t Order(const Record* r) const { return order_.at(const_cast<Record*>(r)); }
  uint32_t Count() const { return static_cast<uint32_t>(order_.size()); }
  Record* First() const { return reinterpret_cast<Record*>(tree_.first); }
  Record* Last() const { return reinterpret_cast<Record*>(tree_.last); }
  static Record* Next(Record* r) { return r ? reinterpret_cast<Record*>(r->link.next) : nullptr; }
  static Record* Prev(Record* r) { return r ? reinterpret_cast<Record*>(r->link.prev) : nullptr; }
  Record* At(uint32_t index) const { return reinterpret_cast<Record*>(tree_.FindIndex(nullptr, true, index)); }

 private:
  ZDicomTreeEx tree_;
  std::unordered_map<Record*, uint64_t> order_;
  uint64_t next_ = 0;
};

// Rows by key, each bucket in list order with the rows' list positions, so
// that comparing matches from several indexes needs no further lookup.
template <class Key, class Record, class Hash = std::hash<Key>>
class FirstMatchIndex {
 public:
  struct Match {
    uint64_t order = 0;
    Record* record = nullptr;
  };

  void Add(const Key& key, uint64_t order, Record* r) { buckets_[key].push_back({order, r}); }
  void Remove(const Key& key, Record* r) {
    auto it = buckets_.find(key);
    if (it == buckets_.end()) return;
    auto& rows = it->second;
    rows.erase(std::find_if(rows.begin(), rows.end(), [r](const Match& m) { return m.record == r; }));
    if (rows.empty()) buckets_.erase(it);
  }
  Match First(const Key& key) const {
    auto it = buckets_.find(key);
    return it == buckets_.end() ? Match{} : it->second.front();
  }
  void Clear() { buckets_.clear(); }

 private:
  std::unordered_map<Key, std::vector<Match>, Hash> buckets_;
};

}  // namespace zd::dict

#endif
