// Z_DicomInsertUncompressedFrame: raw native frame bytes into pixel data.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/transfer_syntax.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/image_info.h"

namespace {

constexpr uint32_t kNumberOfFrames = 0x00280008;
constexpr uint32_t kAll = 0xFFFFFFFFu;

// The flat interface belongs to the library: it reaches the data set's
// frame description and piece layer through member pointers taken here,
// which name the base class's own members.
struct DataSetInternals : ZDicomDS {
  static constexpr auto kCheckElement = &DataSetInternals::CheckElement;
  static constexpr uint16_t (ZDicomDS::*kGetInfoImage)(DICOMELEMENT*, IMAGEINFO*, uint32_t, bool) =
      &DataSetInternals::GetInfoImage;
  static constexpr auto kClearValue = &DataSetInternals::ClearValue;
  static constexpr auto kInsertBytes = &DataSetInternals::InsertFileBinaryValue;
  static constexpr auto kDeleteBytes = &DataSetInternals::DeleteFileBinaryValue;
};

int32_t InsertFrame(ZDicomDS& ds, DICOMELEMENT* element, const uint8_t* buffer, uint32_t size, uint32_t index) {
  if (!(ds.*DataSetInternals::kCheckElement)(element)) return 0;
  if (element == nullptr) element = ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true);
  if (element != nullptr && element->tag != TAG_PIXEL_DATA) return 0;

  // The description gives the frame size even when there is no frame yet.
  IMAGEINFO info;
  const uint16_t rc = (ds.*DataSetInternals::kGetInfoImage)(element, &info, 0, false);
  ds.FreeInfoImage(&info);
  if ((rc != DICOM_SUCCESS && rc != DICOM_ERROR_IMAGE) || info.frameSize == 0) return 0;
  // Encoded frames are not raw bytes.
  if (info.compression != COMPRESSION_NONE) return 0;
  if (element != nullptr && element->length == UNDEFINED_LENGTH && ds.GetChildElement(element, true) != nullptr) {
    return 0;  // items: encapsulated data under a native syntax
  }
  const uint32_t frames = element != nullptr && element->length != UNDEFINED_LENGTH ? info.frames : 0;
  // 1-bit frames whose bits do not fill whole bytes follow one another
  // inside bytes: a frame cannot go in at a byte offset after another.
  const uint64_t frameBits = uint64_t{info.rows} * info.columns * info.samplesPerPixel;
  if (info.bitsAllocated == 1 && frameBits % 8 != 0 && frames > 0) return 0;

  // One frame as it is, or rows of 4-byte-aligned lines without their padding.
  std::vector<uint8_t> packed;
  const uint8_t* frame = buffer;
  if (size != info.frameSize) {
    const uint64_t stride = (uint64_t{info.bitsAllocated} * info.samplesPerPixel * info.columns + 31) / 32 * 4;
    if (info.rows == 0 || info.frameSize % info.rows != 0 || uint64_t{size} != stride * info.rows) return 0;
    const uint32_t rowBytes = info.frameSize / info.rows;
    if (rowBytes > stride) return 0;
    try {
      packed.resize(info.frameSize);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    for (uint32_t r = 0; r < info.rows; ++r) std::memcpy(packed.data() + uint64_t{r} * rowBytes, buffer + r * stride, rowBytes);
    frame = packed.data();
  }

  if (element == nullptr) {
    element = ds.InsertElement(nullptr, false, TAG_PIXEL_DATA, info.bitsAllocated > 8 ? VR_OW : VR_OB, false, 0);
    if (element == nullptr) return 0;
  } else if (element->length == UNDEFINED_LENGTH) {
    (ds.*DataSetInternals::kClearValue)(element);
  }
  // A value shorter than its frames (a damaged last frame) has no byte
  // offset for a frame after it.
  const uint64_t whole = uint64_t{frames} * info.frameSize;
  if (element->length < whole) return 0;
  const bool padOnly = element->length - whole <= 1;
  index = std::min(index, frames);
  if (whole + info.frameSize > 0xFFFFFFF0u) return 0;
  if (!(ds.*DataSetInternals::kInsertBytes)(element, const_cast<uint8_t*>(frame), index * info.frameSize,
                                            info.frameSize)) {
    return 0;
  }
  // Only the one pad byte stays at the end: pads of earlier insertions
  // would add up to a frame.
  const uint64_t target = (whole + info.frameSize + 1) & ~uint64_t{1};
  if (padOnly && element->length > target &&
      !(ds.*DataSetInternals::kDeleteBytes)(element, static_cast<uint32_t>(target), kAll)) {
    return 0;
  }

  const uint32_t now = frames + 1;
  if (now > 1 || ds.FindFirstElement(element, kNumberOfFrames, true) != nullptr) {
    const int32_t value = static_cast<int32_t>(now);
    DICOMELEMENT* counter = ds.FindSetValue(element, kNumberOfFrames, &value, 1, VALUE_TYPE_LONG);
    if (counter == nullptr) return 0;
    ds.FreeValue(counter);
  }
  return ds.AddIODSpecificElements(element, nullptr) == DICOM_SUCCESS ? 1 : 0;
}

}  // namespace

extern "C" int32_t ZAPI Z_DicomInsertUncompressedFrame(ZDicomDS* dataSet, DICOMELEMENT* element, const void* buffer,
                                                      uint32_t size, uint32_t index) {
  if (dataSet == nullptr || buffer == nullptr || size == 0) return 0;
  return InsertFrame(*dataSet, element, static_cast<const uint8_t*>(buffer), size, index);
}
