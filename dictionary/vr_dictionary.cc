/*
 * Keeps the VR dictionary as an ordered list of DICOMVR rows, plus an index from the 16-bit VR
 * code to the earliest row with that code. Insert copies the name and indexes the row by code and
 * list order; Delete removes both before freeing the name. Find returns null for an unknown code.
 * Default clears the table and reloads the generated rows in order.
 */
#include <zdicom/dictionary.h>

#include "dictionary/allocator.h"
#include "dictionary/dictionary_list.h"
#include "dictionary/generated/default_tables.h"

namespace {

struct VrTable {
  zd::dict::DictionaryList<DICOMVR> list;
  zd::dict::FirstMatchIndex<uint16_t, DICOMVR> byCode;
};

// Never destroyed: the library's unload hook empties it after static
// destructors may already have run.
VrTable& Table() {
  static VrTable* table = new VrTable;
  return *table;
}

}  // namespace

bool ZDicomVR::Default() {
  Reset();
  for (size_t i = 0; i < zd::dict::kDefaultVrCount; ++i) {
    const zd::dict::VrRow& row = zd::dict::kDefaultVrRows[i];
    // The first failed Insert stops the load and leaves the rows inserted so far.
    if (Insert(row.code, row.name, row.length, row.restrict_, row.unitSize) == nullptr) return false;
  }
  return true;
}

DICOMVR* ZDicomVR::Insert(uint16_t code, const char* name, uint32_t length, uint16_t restrict,
                          uint16_t unitSize) {
  if (name == nullptr) return nullptr;
  VrTable& t = Table();
  DICOMVR* r = t.list.Append();
  if (r == nullptr) return nullptr;
  // If the name cannot be copied, the appended row is removed, so the list and the index stay in
  // step.
  r->name = zd::alloc::CopyString(name);
  if (r->name == nullptr) {
    t.list.Remove(r);
    return nullptr;
  }
  r->code = code;
  r->length = length;
  r->restrict = restrict;
  r->unitSize = unitSize;
  t.byCode.Add(code, t.list.Order(r), r);
  return r;
}

DICOMVR* ZDicomVR::Delete(DICOMVR* record) {
  VrTable& t = Table();
  if (!t.list.Contains(record)) return nullptr;
  // The index entry goes before the row is unlinked, so a later Find never returns a removed row.
  t.byCode.Remove(record->code, record);
  zd::alloc::FreeKernel(record->name);
  return t.list.Remove(record);
}

void ZDicomVR::Reset() {
  while (DICOMVR* r = GetFirst()) Delete(r);
}

DICOMVR* ZDicomVR::GetFirst() { return Table().list.First(); }
DICOMVR* ZDicomVR::GetLast() { return Table().list.Last(); }
DICOMVR* ZDicomVR::GetPrev(DICOMVR* record) { return zd::dict::DictionaryList<DICOMVR>::Prev(record); }
DICOMVR* ZDicomVR::GetNext(DICOMVR* record) { return zd::dict::DictionaryList<DICOMVR>::Next(record); }
uint32_t ZDicomVR::GetCount() { return Table().list.Count(); }
bool ZDicomVR::Exists(DICOMVR* record) { return Table().list.Contains(record); }
DICOMVR* ZDicomVR::Find(uint16_t code) { return Table().byCode.First(code).record; }
DICOMVR* ZDicomVR::FindIndex(uint32_t index) { return Table().list.At(index); }

bool ZDicomVR::SetName(DICOMVR* record, const char* name) {
  return record != nullptr && zd::alloc::ReplaceString(&record->name, name);
}
