// Z_DicomInsertUncompressedFrame: raw native frame bytes into pixel data.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/flat.h>
#include <zdicom/image.h>
#include <zdicom/transfer_syntax.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dataset/element_rules.h"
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
  static constexpr auto kGetBytes = &DataSetInternals::GetFileBinaryValue;
  static constexpr auto kInsertBytes = &DataSetInternals::InsertFileBinaryValue;
  static constexpr auto kDeleteBytes = &DataSetInternals::DeleteFileBinaryValue;
};

bool Bit(const uint8_t* bits, uint64_t i) { return ((bits[i / 8] >> (i % 8)) & 1u) != 0; }

void SetBit(uint8_t* bits, uint64_t i, bool on) {
  const auto mask = static_cast<uint8_t>(1u << (i % 8));
  bits[i / 8] = on ? static_cast<uint8_t>(bits[i / 8] | mask) : static_cast<uint8_t>(bits[i / 8] & ~mask);
}

// The frame in the layout native pixel data holds it: `size` bytes of one
// frame as they are, or rows of 4-byte-aligned lines whose padding is
// dropped (1-bit rows packed bit after bit, LSB first). False for any
// other size.
bool PackFrame(const IMAGEINFO& info, const uint8_t* buffer, uint32_t size, std::vector<uint8_t>* frame) {
  const uint64_t lineBits = uint64_t{info.bitsAllocated} * info.samplesPerPixel * info.columns;
  const uint64_t stride = (lineBits + 31) / 32 * 4;
  try {
    if (size == info.frameSize) {
      frame->assign(buffer, buffer + size);
      return true;
    }
    if (info.rows == 0 || uint64_t{size} != stride * info.rows) return false;
    frame->assign(info.frameSize, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (info.bitsAllocated == 1) {
    const uint64_t rowBits = uint64_t{info.columns} * info.samplesPerPixel;
    if (rowBits * info.rows > uint64_t{info.frameSize} * 8) return false;
    for (uint64_t r = 0; r < info.rows; ++r) {
      for (uint64_t c = 0; c < rowBits; ++c) SetBit(frame->data(), r * rowBits + c, Bit(buffer + r * stride, c));
    }
    return true;
  }
  if (info.frameSize % info.rows != 0) return false;
  const uint32_t rowBytes = info.frameSize / info.rows;
  if (rowBytes > stride) return false;
  for (uint64_t r = 0; r < info.rows; ++r) std::memcpy(frame->data() + r * rowBytes, buffer + r * stride, rowBytes);
  return true;
}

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
  std::vector<uint8_t> frame;
  if (!PackFrame(info, buffer, size, &frame)) return 0;

  if (element == nullptr) {
    element = ds.InsertElement(nullptr, false, TAG_PIXEL_DATA, info.bitsAllocated > 8 ? VR_OW : VR_OB, false, 0);
    if (element == nullptr) return 0;
  } else if (element->length == UNDEFINED_LENGTH) {
    (ds.*DataSetInternals::kClearValue)(element);
  }
  const uint32_t frames = element->length == 0 ? 0 : info.frames;
  // 1-bit frames follow one another without padding (PS3.5 8.1.1).
  const uint64_t frameBits = info.bitsAllocated == 1
                                 ? uint64_t{info.rows} * info.columns * info.samplesPerPixel
                                 : uint64_t{info.frameSize} * 8;
  const uint64_t totalBits = frameBits * frames;
  const uint64_t usedBytes = (totalBits + 7) / 8;
  // A value shorter than its frames (a damaged last frame) has no place
  // for a frame after it.
  if (element->length < usedBytes || totalBits + frameBits > uint64_t{0xFFFFFFF0u} * 8) return 0;
  const bool padOnly = element->length - usedBytes <= 1;
  index = std::min(index, frames);
  const uint64_t start = frameBits * index;
  const uint64_t newBytes = (totalBits + frameBits + 7) / 8;
  // A big endian value of words turns around a unit at a time.
  const unsigned unit = (ds.GetFlags() & DS_BIG_ENDIAN) != 0 ? zd::SwapUnitOf(element->vr) : 1u;

  if (start % 8 == 0 && frameBits % 8 == 0 && (start / 8) % unit == 0 && (frameBits / 8) % unit == 0) {
    if (!(ds.*DataSetInternals::kInsertBytes)(element, frame.data(), static_cast<uint32_t>(start / 8),
                                              static_cast<uint32_t>(frameBits / 8))) {
      return 0;
    }
    // Only the one pad byte stays at the end: pads of earlier insertions
    // would add up to a frame.
    const uint64_t target = (newBytes + 1) & ~uint64_t{1};
    if (padOnly && element->length > target &&
        !(ds.*DataSetInternals::kDeleteBytes)(element, static_cast<uint32_t>(target), kAll)) {
      return 0;
    }
  } else {
    // The frame goes in inside a byte (or a swapped word): the value from
    // an even unit boundary before it is rewritten with the frame's bits
    // in place and the later bits moved up behind them.
    const uint64_t step = std::max(unit, 2u);
    const uint64_t from = start / 8 / step * step;
    const uint64_t readEnd = std::min<uint64_t>((usedBytes + step - 1) / step * step, element->length);
    std::vector<uint8_t> old, tail;
    try {
      old.assign(readEnd > from ? readEnd - from : 0, 0);
      tail.assign(((newBytes - from) + 1) & ~uint64_t{1}, 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    if (!old.empty() && !(ds.*DataSetInternals::kGetBytes)(element, old.data(), static_cast<uint32_t>(from),
                                                           static_cast<uint32_t>(old.size()))) {
      return 0;
    }
    const uint64_t base = from * 8;
    for (uint64_t i = base; i < start; ++i) SetBit(tail.data(), i - base, Bit(old.data(), i - base));
    for (uint64_t i = 0; i < frameBits; ++i) SetBit(tail.data(), start - base + i, Bit(frame.data(), i));
    for (uint64_t i = start; i < totalBits; ++i) SetBit(tail.data(), i + frameBits - base, Bit(old.data(), i - base));
    if (!(ds.*DataSetInternals::kDeleteBytes)(element, static_cast<uint32_t>(from), kAll) ||
        !(ds.*DataSetInternals::kInsertBytes)(element, tail.data(), kAll, static_cast<uint32_t>(tail.size()))) {
      return 0;
    }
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

int32_t ZAPI Z_DicomInsertUncompressedFrame(void* handle, DICOMELEMENT* element, const void* buffer, uint32_t size,
                                           uint32_t index) {
  if (handle == nullptr || buffer == nullptr || size == 0) return 0;
  return InsertFrame(*static_cast<ZDicomDS*>(handle), element, static_cast<const uint8_t*>(buffer), size, index);
}
