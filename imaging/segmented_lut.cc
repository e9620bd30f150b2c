// Segmented palette colour LUT data (PS3.3 C.7.9.2) expanded into a plain LUT.
#include <zdicom/errors.h>

#include "imaging/image_info.h"

namespace zd::imaging {
namespace {

enum Opcode : uint16_t { kDiscrete = 0, kLinear = 1, kIndirect = 2 };

class Expander {
 public:
  Expander(std::span<const uint16_t> segments, std::span<uint16_t> out) : in_(segments), out_(out) {}

  // One segment at `at`; `at` moves past it. Indirect segments may only
  // replay discrete and linear ones, so nothing recurses.
  uint16_t Segment(size_t* at, bool allowIndirect) {
    if (*at + 2 > in_.size()) return DICOM_ERROR_BAD_DATA;
    const uint16_t opcode = in_[*at];
    const uint32_t length = in_[*at + 1];
    *at += 2;
    switch (opcode) {
      case kDiscrete:
        if (*at + length > in_.size() || written_ + length > out_.size()) return DICOM_ERROR_BAD_DATA;
        for (uint32_t i = 0; i < length; ++i) out_[written_++] = in_[*at + i];
        *at += length;
        return DICOM_SUCCESS;
      case kLinear: {
        // From the entry before to y1 in `length` even steps.
        if (*at + 1 > in_.size() || written_ == 0 || written_ + length > out_.size()) return DICOM_ERROR_BAD_DATA;
        const int64_t y0 = out_[written_ - 1];
        const int64_t y1 = in_[*at];
        *at += 1;
        for (uint32_t i = 1; i <= length; ++i) {
          out_[written_++] = static_cast<uint16_t>(y0 + (y1 - y0) * static_cast<int64_t>(i) / length);
        }
        return DICOM_SUCCESS;
      }
      case kIndirect: {
        if (!allowIndirect || *at + 2 > in_.size()) return DICOM_ERROR_BAD_DATA;
        // The offset is a byte offset into the segmented data, least
        // significant word first.
        const uint32_t offset = static_cast<uint32_t>(in_[*at]) | (static_cast<uint32_t>(in_[*at + 1]) << 16);
        *at += 2;
        if (offset % 2 != 0) return DICOM_ERROR_BAD_DATA;
        size_t replay = offset / 2;
        for (uint32_t n = 0; n < length; ++n) {
          if (replay >= in_.size()) return DICOM_ERROR_PARAMETER;  // segments ran out
          const uint16_t rc = Segment(&replay, false);
          if (rc != DICOM_SUCCESS) return rc;
        }
        return DICOM_SUCCESS;
      }
      default:
        return DICOM_ERROR_BAD_DATA;
    }
  }

  uint16_t Run() {
    size_t at = 0;
    while (at < in_.size()) {
      const uint16_t rc = Segment(&at, true);
      if (rc != DICOM_SUCCESS) return rc;
    }
    // A table shorter than its descriptor says is incomplete.
    return written_ == out_.size() ? DICOM_SUCCESS : DICOM_ERROR_BAD_DATA;
  }

 private:
  std::span<const uint16_t> in_;
  std::span<uint16_t> out_;
  size_t written_ = 0;
};

}  // namespace

uint16_t DecodeSegmentedLut(std::span<const uint16_t> segments, std::span<uint16_t> out) {
  return Expander(segments, out).Run();
}

}  // namespace zd::imaging
