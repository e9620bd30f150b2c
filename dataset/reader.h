// dataset/reader.h: state of one reading pass over a stream.
#ifndef ZDICOM_DATASET_READER_H
#define ZDICOM_DATASET_READER_H

#include <zdicom/dataset.h>

#include <cstdint>

namespace zd::detail {

// Containers nested deeper than this fail the candidate: a hostile file
// must not be able to exhaust the stack.
inline constexpr uint32_t kMaxNesting = 128;

struct LoadContext {
  ZDicomFile* stream = nullptr;
  uint32_t streamSize = 0;
  uint16_t candidate = 0;   // DS_…_VR | DS_…_ENDIAN being tried
  bool part10 = false;      // preamble and "DICM" present: odd lengths are repaired, not refused
  bool loadClose = false;   // copy values into the temporary stream
  bool recordOffsets = false;
  bool deflated = false;    // reading the inflated copy of a deflated data set
  int32_t compression = 0;  // of (0002,0010), once read
  // (0002,0010) must agree with the candidate. Not so in a bare data set
  // whose one encoding the caller fixed (a network data set, in the
  // presentation context's syntax): there a sender's stray meta elements
  // are data and name nothing.
  bool checkSyntax = true;
  // A syntax the table does not know is explicit VR little endian; implicit
  // VR little endian is accepted for it only once explicit has been tried.
  bool implicitForUnknown = false;
  bool unknownSyntax = false;  // (0002,0010) named one
};

struct ElementHeader {
  uint32_t tag = 0;
  uint16_t vr = 0;
  bool vrKnown = false;     // explicit VR gave it
  uint32_t length = 0;
  uint32_t headerSize = 0;  // bytes of the header itself
  uint32_t tagOffset = 0;   // stream offset of the tag
};

}  // namespace zd::detail

#endif
