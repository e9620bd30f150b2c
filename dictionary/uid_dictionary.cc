/*
 * Keeps the UID dictionary as an ordered list of DICOMUID rows, plus an index from a UID string to
 * the earliest row that has it. Insert copies both strings and files the row under its own copy of
 * the UID. Find matches the exact string. Default reloads the generated rows after a Reset.
 */
#include <zdicom/dictionary.h>

#include <string_view>

#include "dictionary/allocator.h"
#include "dictionary/dictionary_list.h"
#include "dictionary/generated/default_tables.h"

namespace {

struct UidTable {
  zd::dict::DictionaryList<DICOMUID> list;
  // Keys view the rows' own strings, which live as long as the rows.
  zd::dict::FirstMatchIndex<std::string_view, DICOMUID> byUid;
};

UidTable& Table() {
  static UidTable* table = new UidTable;  // outlives the unload hook
  return *table;
}

}  // namespace

bool ZDicomUID::Default() {
  // Reset runs first. If an Insert fails, the rows loaded so far stay and false is returned.
  Reset();
  for (size_t i = 0; i < zd::dict::kDefaultUidCount; ++i) {
    const zd::dict::UidRow& row = zd::dict::kDefaultUidRows[i];
    if (Insert(row.uid, row.name, row.type) == nullptr) return false;
  }
  return true;
}

DICOMUID* ZDicomUID::Insert(const char* uid, const char* name, int32_t type) {
  if (uid == nullptr || name == nullptr) return nullptr;
  UidTable& t = Table();
  DICOMUID* r = t.list.Append();
  if (r == nullptr) return nullptr;
  r->uid = zd::alloc::CopyString(uid);
  r->name = zd::alloc::CopyString(name);
  // Either copy may fail. The row is then removed, so no half-filled row stays listed or indexed.
  if (r->uid == nullptr || r->name == nullptr) {
    zd::alloc::FreeKernel(r->uid);
    zd::alloc::FreeKernel(r->name);
    t.list.Remove(r);
    return nullptr;
  }
  r->type = type;
  // The key is the row's own copy, so the row must leave the index before that copy is freed, as
  // Delete does.
  t.byUid.Add(r->uid, t.list.Order(r), r);
  return r;
}

DICOMUID* ZDicomUID::Delete(DICOMUID* record) {
  UidTable& t = Table();
  if (!t.list.Contains(record)) return nullptr;
  t.byUid.Remove(record->uid, record);
  zd::alloc::FreeKernel(record->uid);
  zd::alloc::FreeKernel(record->name);
  return t.list.Remove(record);
}

void ZDicomUID::Reset() {
  while (DICOMUID* r = GetFirst()) Delete(r);
}

DICOMUID* ZDicomUID::GetFirst() { return Table().list.First(); }
DICOMUID* ZDicomUID::GetLast() { return Table().list.Last(); }
DICOMUID* ZDicomUID::GetPrev(DICOMUID* record) { return zd::dict::DictionaryList<DICOMUID>::Prev(record); }
DICOMUID* ZDicomUID::GetNext(DICOMUID* record) { return zd::dict::DictionaryList<DICOMUID>::Next(record); }
uint32_t ZDicomUID::GetCount() { return Table().list.Count(); }
bool ZDicomUID::Exists(DICOMUID* record) { return Table().list.Contains(record); }
DICOMUID* ZDicomUID::FindIndex(uint32_t index) { return Table().list.At(index); }

DICOMUID* ZDicomUID::Find(const char* uid) {
  // Matches byte for byte. If a UID is duplicated, the earliest row still listed is returned.
  return uid == nullptr ? nullptr : Table().byUid.First(uid).record;
}

bool ZDicomUID::SetName(DICOMUID* record, const char* name) {
  return record != nullptr && zd::alloc::ReplaceString(&record->name, name);
}
