// dataset/writer.h: state of one save.
#ifndef ZDICOM_DATASET_WRITER_H
#define ZDICOM_DATASET_WRITER_H

#include <zdicom/dataset.h>

#include <cstdint>
#include <unordered_map>

namespace zd::detail {

class EncodedSet;

// Deeper trees than this are refused rather than risk the stack.
inline constexpr uint32_t kMaxWriteNesting = 4096;

struct SaveContext {
  ZDicomFile* stream = nullptr;
  // Set when saving into runs: large values become runs there instead of
  // being copied into `stream`.
  EncodedSet* runs = nullptr;
  uint16_t flags = 0;         // completed save flags
  bool little = true;         // byte order outside group 0002
  bool explicitVr = true;     // VR encoding outside group 0002
  // Encoded size of each container's content, worked out once per save.
  std::unordered_map<const DICOMELEMENT*, uint32_t> contentLengths;
  // Where each item's tag lands in the output, for directory offsets;
  // filled on the first offset element that needs it.
  bool layoutDone = false;
  std::unordered_map<uint32_t, DICOMELEMENT*> itemsByOffset;
  std::unordered_map<const DICOMELEMENT*, uint32_t> outputOffsets;
};

}  // namespace zd::detail

#endif
