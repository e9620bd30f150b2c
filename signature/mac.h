// signature/mac.h: which elements a signature covers, and the byte stream
// its digest (the MAC) is taken over.
//
// PS3.15 C.1 / PS3.3 C.12.1.1.3.1.1: each signed element in its MAC
// transfer syntax, in tag order. Sequences and encapsulated pixel data give
// their tag and VR but no length; each item its item tag but no length, then
// its contents; each sequence ends with the Sequence Delimitation tag.
// Values are read from their pieces in chunks, never copied whole.
#ifndef ZDICOM_SIGNATURE_MAC_H
#define ZDICOM_SIGNATURE_MAC_H

#include <zdicom/dataset.h>

#include <cstdint>
#include <vector>

#include "signature/crypto.h"

namespace zd::signature {

// How the MAC stream is laid out. The first two follow the MAC transfer
// syntax; the last two name the variants writers disagree on.
struct MacForm {
  bool little = true;
  bool explicitVr = true;
  // The Sequence Delimitation tag is followed by its (zero) length.
  bool delimiterLength = false;
  // Fragments of encapsulated pixel data carry their length after the item tag.
  bool fragmentLength = false;
};

// The first and next element of a level (the top level for a null item).
DICOMELEMENT* FirstAt(ZDicomDS& ds, DICOMELEMENT* item);
DICOMELEMENT* NextAt(ZDicomDS& ds, DICOMELEMENT* element);
// The element with `tag` directly at the level, or null.
DICOMELEMENT* FindAt(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag);

// Whether an element may be signed at all: not padding, delimiters, Length
// to End, group lengths, groups below 0008, group FFFA, the MAC Parameters
// Sequence, UN, nor a sequence holding UN at any depth.
bool IsEligible(ZDicomDS& ds, DICOMELEMENT* element);

// The tags of the level a signature covers, ascending and unique: the
// profile's own, then the caller's list (or, with none, every eligible one).
std::vector<uint32_t> ChooseTags(ZDicomDS& ds, DICOMELEMENT* item, uint16_t profile, const uint32_t* tags,
                                 uint32_t count);

class MacEncoder {
 public:
  MacEncoder(ZDicomDS& ds, Digest& digest, const MacForm& form) : ds_(ds), digest_(digest), form_(form) {}
  ~MacEncoder() { Flush(); }
  MacEncoder(const MacEncoder&) = delete;
  MacEncoder& operator=(const MacEncoder&) = delete;
  // Feeds one element with everything below it; false when a value cannot be read.
  bool Feed(DICOMELEMENT* element);
  void Flush();

 private:
  bool FeedDepth(DICOMELEMENT* element, uint32_t depth);
  void Put(const void* data, size_t length);
  void PutTag(uint32_t tag);
  void Put16(uint16_t value);
  void Put32(uint32_t value);
  bool PutValue(DICOMELEMENT* element);

  ZDicomDS& ds_;
  Digest& digest_;
  MacForm form_;
  std::vector<uint8_t> buffer_;
};

}  // namespace zd::signature

#endif  // ZDICOM_SIGNATURE_MAC_H
