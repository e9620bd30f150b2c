// presentation/pres_tree.cc: element-tree steps of the presentation state members.
#include "presentation/pres_tree.h"

#include <zdicom/dictionary.h>

#include <cstring>
#include <vector>

namespace zd::presentation {

DICOMELEMENT* Child(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag) {
  // A null parent searches from the start of the dataset; otherwise the search starts at the
  // parent's first child, and a parent with no children gives null without searching.
  if (parent == nullptr) return ds.FindFirstElement(nullptr, tag, true);
  DICOMELEMENT* first = ds.GetChildElement(parent, true);
  return first != nullptr ? ds.FindFirstElement(first, tag, true) : nullptr;
}

DICOMELEMENT* EnsureChild(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint16_t vr) {
  // An existing child is returned with the VR it already has; `vr` applies only when the element
  // is inserted.
  if (DICOMELEMENT* e = Child(ds, parent, tag)) return e;
  return ds.InsertElement(parent, parent != nullptr, tag, vr, vr == VR_SQ, kAppend);
}

uint32_t ItemCount(ZDicomDS& ds, DICOMELEMENT* sequence) {
  uint32_t n = 0;
  if (sequence == nullptr) return 0;
  // Only elements tagged TAG_ITEM are counted; other elements the walk reaches are skipped, and a
  // sequence with no children counts 0.
  for (DICOMELEMENT* e = ds.GetChildElement(sequence, true); e != nullptr; e = ds.GetNextElement(e, true, true)) {
    if (e->tag == TAG_ITEM) ++n;
  }
  return n;
}

DICOMELEMENT* ItemAt(ZDicomDS& ds, DICOMELEMENT* sequence, uint32_t index) {
  if (sequence == nullptr) return nullptr;
  uint32_t i = 0;
  for (DICOMELEMENT* e = ds.GetChildElement(sequence, true); e != nullptr; e = ds.GetNextElement(e, true, true)) {
    // The post-increment compares before counting: index 0 matches the first item, index 2 the
    // third, and an index past the last item falls through to null.
    if (e->tag == TAG_ITEM && i++ == index) return e;
  }
  return nullptr;
}

DICOMELEMENT* NextItem(ZDicomDS& ds, DICOMELEMENT* item) {
  // `item` must be non-null; the walk starts after it and returns the first later element tagged
  // TAG_ITEM.
  for (DICOMELEMENT* e = ds.GetNextElement(item, true, true); e != nullptr; e = ds.GetNextElement(e, true, true)) {
    if (e->tag == TAG_ITEM) return e;
  }
  return nullptr;
}

DICOMELEMENT* ChildItem(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint32_t index) {
  return ItemAt(ds, Child(ds, parent, tag), index);
}

const char* Text(ZDicomDS& ds, DICOMELEMENT* element) {
  // Empty and undefined-length values both give null, so callers never get an empty string for
  // them.
  if (element == nullptr || element->length == 0 || element->length == UNDEFINED_LENGTH) return nullptr;
  char* text = ds.GetStringValue(element, 0, 1);
  // Texts (ST) keep their trailing pad in the cache; no caller wants it.
  if (text != nullptr && (element->vr == VR_ST || element->vr == VR_LT || element->vr == VR_UT)) {
    // Spaces are cut in place in the cached string, so later reads of the element see the trimmed
    // text too: "AB  " becomes "AB", and an all-space value becomes an empty string.
    for (size_t n = std::strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = '\0';
  }
  return text;
}

const char* ChildText(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag) { return Text(ds, Child(ds, parent, tag)); }

bool ChildNumber(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint32_t* value) {
  DICOMELEMENT* e = Child(ds, parent, tag);
  if (e == nullptr || e->length == 0 || e->length == UNDEFINED_LENGTH) return false;
  // *value is left untouched on any false return; a stored -1 comes back as 4294967295.
  const int32_t* number = ds.GetLongValue(e, 0, 1);
  if (number == nullptr) return false;
  *value = static_cast<uint32_t>(*number);
  return true;
}

bool ChildTextIs(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const char* text) {
  const char* value = ChildText(ds, parent, tag);
  // Either pointer null gives false; otherwise the match is exact and case-sensitive, so "pixel"
  // does not equal "PIXEL".
  return value != nullptr && text != nullptr && std::strcmp(value, text) == 0;
}

// Setters leave a value cache in place: it goes first, so that getters
// read the new value.
DICOMELEMENT* Fresh(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint16_t vr) {
  DICOMELEMENT* e = EnsureChild(ds, parent, tag, vr);
  if (e != nullptr) ds.FreeValue(e);
  return e;
}

bool PutText(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint16_t vr, const char* text) {
  DICOMELEMENT* e = Fresh(ds, parent, tag, vr);
  return e != nullptr && ds.SetStringValue(e, text, 1) != 0;
}

bool PutFloats(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const float* values, uint32_t count) {
  DICOMELEMENT* e = Fresh(ds, parent, tag, VR_FL);
  return e != nullptr && ds.SetFloatValue(e, values, count) != 0;
}

bool PutShorts(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const uint16_t* values, uint32_t count) {
  DICOMELEMENT* e = Fresh(ds, parent, tag, VR_US);
  // The bits pass through unchanged, so 65535 travels as the 16-bit pattern of -1.
  return e != nullptr && ds.SetShortValue(e, reinterpret_cast<const int16_t*>(values), count) != 0;
}

bool PutNumber(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint32_t value) {
  DICOMELEMENT* e = Fresh(ds, parent, tag, VR_IS);
  // Values above 2147483647 turn negative here: 3000000000 becomes -1294967296.
  const int32_t number = static_cast<int32_t>(value);
  return e != nullptr && ds.SetLongValue(e, &number, 1) != 0;
}

bool CopyValue(ZDicomDS& ds, DICOMELEMENT* from, DICOMELEMENT* parent) {
  // `from` must be non-null; the target is created and its value freed before the length check, so
  // a false return for an undefined-length source still leaves the target in place.
  DICOMELEMENT* to = Fresh(ds, parent, from->tag, from->vr);
  if (to == nullptr || from->length == UNDEFINED_LENGTH) return false;
  std::vector<uint8_t> bytes(from->length);
  // A zero-length source skips the read and writes an empty value; the read counts as done only
  // when it returns 1.
  if (from->length != 0 && ds.GetBinaryValue(from, bytes.data(), 0, from->length) != 1) return false;
  return ds.SetBinaryValue(to, bytes.data(), from->length) != 0;
}

}  // namespace zd::presentation
