/*
 * Keeps the tag dictionary as one ordered list of DICOMTAG rows, plus one index per distinct mask
 * that maps a masked code to the earliest row filed under it. Insert appends a row, copies its
 * name and adds the row to its mask's index together with its list order. Delete and Reset undo
 * both steps. Find masks the tag with each index's mask and keeps the match with the smallest
 * order, so it returns the same row that a walk of the list from the start would find. Default
 * rebuilds the table from the generated rows, in their order.
 */
#include <zdicom/dictionary.h>

#include <vector>

#include "dictionary/allocator.h"
#include "dictionary/dictionary_list.h"
#include "dictionary/generated/default_tables.h"

namespace {

// One index per distinct mask (the default table has four). A lookup asks
// each for its first row and keeps the one earliest in the list, which is
// the list's first match.
struct MaskIndex {
  uint32_t mask;
  zd::dict::FirstMatchIndex<uint32_t, DICOMTAG> byCode;
};

struct TagTable {
  zd::dict::DictionaryList<DICOMTAG> list;
  std::vector<MaskIndex> masks;

  // Returns the index for this mask and creates an empty one on first use. The search is linear,
  // which is cheap because there are only a few masks.
  MaskIndex& IndexFor(uint32_t mask) {
    for (MaskIndex& m : masks) {
      if (m.mask == mask) return m;
    }
    // Full-tag rows are by far the most common: keep them first.
    if (mask == 0xFFFFFFFFu) return *masks.insert(masks.begin(), MaskIndex{mask, {}});
    return masks.emplace_back(MaskIndex{mask, {}});
  }
};

TagTable& Table() {
  static TagTable* table = new TagTable;  // outlives the unload hook
  return *table;
}

}  // namespace

bool ZDicomTag::Default() {
  // Reset runs first, so rows from earlier loads or inserted by callers are gone. If an Insert
  // fails, the table is left partly filled and false is returned.
  Reset();
  for (size_t i = 0; i < zd::dict::kDefaultTagCount; ++i) {
    const zd::dict::TagRow& row = zd::dict::kDefaultTagRows[i];
    if (Insert(row.code, row.mask, row.name, row.vr, row.minVM, row.maxVM, row.divideVM) == nullptr) {
      return false;
    }
  }
  return true;
}

DICOMTAG* ZDicomTag::Insert(uint32_t code, uint32_t mask, const char* name, uint16_t vr,
                            uint32_t minVM, uint32_t maxVM, uint32_t divideVM) {
  if (name == nullptr) return nullptr;
  TagTable& t = Table();
  DICOMTAG* r = t.list.Append();
  if (r == nullptr) return nullptr;
  // The name is copied, so the caller's string may go away after the call. If the copy fails, the
  // appended row is removed again, so the list and the indexes never disagree.
  r->name = zd::alloc::CopyString(name);
  if (r->name == nullptr) {
    t.list.Remove(r);
    return nullptr;
  }
  r->code = code;
  r->mask = mask;
  r->vr = vr;
  r->minVM = minVM;
  r->maxVM = maxVM;
  r->divideVM = divideVM;
  // Order gives the row's place in the list, and Find compares these orders across indexes.
  t.IndexFor(mask).byCode.Add(code, t.list.Order(r), r);
  return r;
}

DICOMTAG* ZDicomTag::Delete(DICOMTAG* record) {
  TagTable& t = Table();
  if (!t.list.Contains(record)) return nullptr;
  // The row leaves the index before its name is freed and it is unlinked, so the index never
  // points at a freed row.
  t.IndexFor(record->mask).byCode.Remove(record->code, record);
  zd::alloc::FreeKernel(record->name);
  return t.list.Remove(record);
}

void ZDicomTag::Reset() {
  while (DICOMTAG* r = GetFirst()) Delete(r);
  // Masks are dropped only after every row is gone, so a reload starts with no stale, empty
  // indexes.
  Table().masks.clear();
}

DICOMTAG* ZDicomTag::GetFirst() { return Table().list.First(); }
DICOMTAG* ZDicomTag::GetLast() { return Table().list.Last(); }
DICOMTAG* ZDicomTag::GetPrev(DICOMTAG* record) { return zd::dict::DictionaryList<DICOMTAG>::Prev(record); }
DICOMTAG* ZDicomTag::GetNext(DICOMTAG* record) { return zd::dict::DictionaryList<DICOMTAG>::Next(record); }
uint32_t ZDicomTag::GetCount() { return Table().list.Count(); }
bool ZDicomTag::Exists(DICOMTAG* record) { return Table().list.Contains(record); }
DICOMTAG* ZDicomTag::FindIndex(uint32_t index) { return Table().list.At(index); }

DICOMTAG* ZDicomTag::Find(uint32_t tag) {
  TagTable& t = Table();
  zd::dict::FirstMatchIndex<uint32_t, DICOMTAG>::Match best;
  for (const MaskIndex& m : t.masks) {
    auto match = m.byCode.First(tag & m.mask);
    // For example, if the full-mask index finds a row at order 900 and another mask's index finds
    // one at order 12, the order-12 row wins.
    if (match.record != nullptr && (best.record == nullptr || match.order < best.order)) best = match;
  }
  return best.record;
}

bool ZDicomTag::SetName(DICOMTAG* record, const char* name) {
  return record != nullptr && zd::alloc::ReplaceString(&record->name, name);
}
