// The data set of one print request: attributes as the SCP reads them
// (implicit VR little endian), every insertion checked.
#ifndef ZDICOM_PRINT_REQUEST_SET_H
#define ZDICOM_PRINT_REQUEST_SET_H

#include <zdicom/dataset.h>

#include <cstdint>

namespace zd::print {

class RequestSet {
 public:
  explicit RequestSet(const char* folder);
  ZDicomDS* Get() { return &ds_; }
  bool Empty() { return ds_.GetFirstElement(nullptr, true, true) == nullptr; }
  // False once an insertion failed (out of memory, a refused value).
  bool Ok() const { return ok_; }

  // A sequence at the level of `parent` (the top level for null), and one
  // more item in it; null (and !Ok) on failure.
  DICOMELEMENT* Sequence(DICOMELEMENT* parent, uint32_t tag);
  DICOMELEMENT* Item(DICOMELEMENT* sequence);
  // A text as its bytes; nothing for null.
  void Text(DICOMELEMENT* parent, uint32_t tag, const char* text);
  // An integer as decimal text; nothing for a negative value.
  void Number(DICOMELEMENT* parent, uint32_t tag, int32_t value);
  // 16-bit numbers of a binary VR (US, SS).
  void Shorts(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, const int16_t* values, uint32_t count);
  // `tag` holding one item with (0008,1150) class and, when given, (0008,1155) instance.
  DICOMELEMENT* Reference(DICOMELEMENT* parent, uint32_t tag, const char* sopClass, const char* instance);

 private:
  DICOMELEMENT* Insert(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, bool sequence);
  ZDicomDS ds_;
  bool ok_ = true;
};

// Keeps only the elements of `keep` (sorted or not) directly under `parent`.
void KeepOnly(ZDicomDS* ds, DICOMELEMENT* parent, const uint32_t* keep, uint32_t count);
// The text of the first `tag` under `parent` (the top level for null), up to
// 64 characters, trailing spaces and NULs dropped; "" when absent.
void ReadText(ZDicomDS* ds, DICOMELEMENT* parent, uint32_t tag, char* out, uint32_t capacity);

}  // namespace zd::print

#endif
