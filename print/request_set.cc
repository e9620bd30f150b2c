// Building print request data sets and reading texts out of responses.
#include "print/request_set.h"

#include <zdicom/dictionary.h>
#include <zdicom/errors.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace zd::print {
namespace {

constexpr uint32_t kItemTag = 0xFFFEE000;
constexpr uint32_t kAppend = 0xFFFFFFFF;

}  // namespace

// ok_ starts false when the data set cannot be set up as implicit VR little endian, so the first
// Ok() check already reports it.
RequestSet::RequestSet(const char* folder) : ds_(folder) {
  ok_ = ds_.InitDS(0xFFFF, DS_LITTLE_ENDIAN | DS_IMPLICIT_VR) == DICOM_SUCCESS;
}

// A null parent inserts at the top level; otherwise the element becomes a child of parent. Every
// failed insertion by the typed helpers reaches ok_ through here.
DICOMELEMENT* RequestSet::Insert(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, bool sequence) {
  DICOMELEMENT* e = parent == nullptr ? ds_.InsertElement(nullptr, false, tag, vr, sequence, 0)
                                      : ds_.InsertElement(parent, true, tag, vr, sequence, 0);
  if (e == nullptr) ok_ = false;
  return e;
}

DICOMELEMENT* RequestSet::Sequence(DICOMELEMENT* parent, uint32_t tag) {
  return Insert(parent, tag, VR_SQ, true);
}

// A null sequence, as when Sequence failed, is recorded as a failure here, so callers can chain
// Item(Sequence(...)) without checking in between.
DICOMELEMENT* RequestSet::Item(DICOMELEMENT* sequence) {
  if (sequence == nullptr) {
    ok_ = false;
    return nullptr;
  }
  DICOMELEMENT* item = ds_.InsertElement(sequence, true, kItemTag, 0, true, kAppend);
  if (item == nullptr) ok_ = false;
  return item;
}

void RequestSet::Text(DICOMELEMENT* parent, uint32_t tag, const char* text) {
  if (text == nullptr) return;
  DICOMELEMENT* e = Insert(parent, tag, 0, false);
  if (e == nullptr) return;
  const auto length = static_cast<uint32_t>(std::strlen(text));
  // An empty text still leaves the element in place, only without a value.
  if (length != 0 && ds_.SetBinaryValue(e, text, length) == 0) ok_ = false;
}

void RequestSet::Number(DICOMELEMENT* parent, uint32_t tag, int32_t value) {
  if (value < 0) return;
  DICOMELEMENT* e = Insert(parent, tag, 0, false);
  if (e == nullptr) return;
  // Sixteen bytes hold any int32 in decimal: at most eleven characters plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%" PRId32, value);
  if (ds_.SetConvertValue(e, text, 1) == 0) ok_ = false;
}

void RequestSet::Shorts(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, const int16_t* values, uint32_t count) {
  DICOMELEMENT* e = Insert(parent, tag, vr, false);
  if (e != nullptr && ds_.SetShortValue(e, values, count) == 0) ok_ = false;
}

DICOMELEMENT* RequestSet::Reference(DICOMELEMENT* parent, uint32_t tag, const char* sopClass,
                                    const char* instance) {
  // A failed Sequence gives null, which Item passes on as a null return here. With a null
  // instance, Text adds only the class.
  DICOMELEMENT* item = Item(Sequence(parent, tag));
  if (item == nullptr) return nullptr;
  Text(item, 0x00081150, sopClass);
  Text(item, 0x00081155, instance);
  return item;
}

void KeepOnly(ZDicomDS* ds, DICOMELEMENT* parent, const uint32_t* keep, uint32_t count) {
  DICOMELEMENT* e = parent == nullptr ? ds->GetFirstElement(nullptr, true, true) : ds->GetChildElement(parent, true);
  while (e != nullptr) {
    bool kept = false;
    for (uint32_t i = 0; i < count && !kept; ++i) kept = e->tag == keep[i];
    if (kept) {
      e = ds->GetNextElement(e, true, true);
      continue;
    }
    // The successor is fetched before the delete, so the walk never uses e after it has been
    // removed.
    DICOMELEMENT* next = ds->GetNextElement(e, true, true);
    ds->DeleteElement(e);
    e = next;
  }
}

void ReadText(ZDicomDS* ds, DICOMELEMENT* parent, uint32_t tag, char* out, uint32_t capacity) {
  if (capacity == 0) return;
  out[0] = '\0';
  if (ds == nullptr) return;
  DICOMELEMENT* first = parent == nullptr ? nullptr : ds->GetChildElement(parent, true);
  // Without this return, a null first would send the search to the top level instead of inside the
  // item.
  if (parent != nullptr && first == nullptr) return;  // an empty item
  DICOMELEMENT* e = ds->FindFirstElement(first, tag, true);
  if (e == nullptr || e->length == UNDEFINED_LENGTH || e->length == 0) return;
  // One byte is kept for the terminator: with capacity 65 and an 80-byte value, n is 64. A failed
  // read counts as an empty text.
  uint32_t n = e->length < capacity - 1 ? e->length : capacity - 1;
  if (ds->GetBinaryValue(e, out, n) == 0) n = 0;
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) --n;
  out[n] = '\0';
}

}  // namespace zd::print
