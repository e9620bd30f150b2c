// kernel/filters/jpeg/jpeg_save.cc: bitmap rows into one JPEG stream.
#include "kernel/filters/jpeg/jpeg_save.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_encode.h"

namespace zd::filters {
namespace {

using codec::CodecStatus;

// Truncated, malformed and every other status not listed map to ZK_ERROR_FORMAT.
int32_t KernelCode(CodecStatus status) {
  switch (status) {
    case CodecStatus::kOk: return ZK_SUCCESS;
    case CodecStatus::kNoMemory: return ZK_ERROR_NO_MEMORY;
    case CodecStatus::kMismatch: return ZK_ERROR_BAD_PARAMETER;
    case CodecStatus::kUnsupported: return ZK_ERROR_BITS_PER_PIXEL;
    default: return ZK_ERROR_FORMAT;
  }
}

}  // namespace

int32_t ZAPI fltSaveBuffer(const void* rows, const ZARN_DIBHEADER* header, void* out, uint32_t* size,
                           int32_t quality, int32_t flags, int32_t /*reserved1*/, int32_t /*reserved2*/,
                           int32_t /*reserved3*/) {
  if (rows == nullptr || header == nullptr || out == nullptr || size == nullptr) return ZK_ERROR_BAD_PARAMETER;
  if (header->size != sizeof(ZARN_DIBHEADER)) return ZK_ERROR_STRUCT_SIZE;
  const int bpp = header->bitCount;
  if (bpp != 8 && bpp != 12 && bpp != 16 && bpp != 24) return ZK_ERROR_BITS_PER_PIXEL;
  if (header->compression != 0) return ZK_ERROR_UNSUPPORTED;
  const int64_t width = header->width;
  // A negative height marks top-down rows; it is widened to 64 bits before negating, so even the
  // most negative 32-bit height gives a positive count.
  const int64_t height = header->height < 0 ? -int64_t{header->height} : header->height;
  // Quality 1 has no meaning: 0 selects lossless, 2 to 255 lossy.
  if (header->planes != 1 || width <= 0 || width > 65535 || height == 0 || height > 65535 || quality < 0 ||
      quality == 1 || quality > 255)
    return ZK_ERROR_BAD_PARAMETER;
  const bool lossless = quality == 0;
  if (!lossless && bpp == 16) return ZK_ERROR_BITS_PER_PIXEL;

  const int cellBytes = bpp == 24 ? 3 : bpp == 8 ? 1 : 2;
  // Bitmap rows are padded to 4 bytes; width 5 at 24 bpp has 15 bytes, padded to 16.
  const size_t rowBytes = (static_cast<size_t>(width) * cellBytes + 3) & ~size_t{3};
  // A sizeImage of 0 gives no size to check.
  if (header->sizeImage != 0 && header->sizeImage < rowBytes * height) return ZK_ERROR_BAD_PARAMETER;

  codec::FrameLayout layout;
  layout.rows = static_cast<uint32_t>(height);
  layout.columns = static_cast<uint32_t>(width);
  layout.samplesPerPixel = bpp == 24 ? 3 : 1;
  layout.bitsAllocated = bpp == 8 || bpp == 24 ? 8 : 16;
  // 12 bpp cells are 16-bit words with 12 stored bits, so the encoder masks each sample to its low
  // 12 bits.
  layout.bitsStored = bpp == 12 ? 12 : layout.bitsAllocated;
  std::vector<uint8_t> frame, stream;
  try {
    frame.resize(codec::NativeFrameBytes(layout));
  } catch (const std::bad_alloc&) {
    return ZK_ERROR_NO_MEMORY;
  }
  // The frame's rows top first, colour as red, green, blue.
  const size_t frameRow = static_cast<size_t>(width) * cellBytes;
  for (int64_t y = 0; y < height; ++y) {
    // For a bottom-up bitmap the frame's first row is the last stored row.
    const int64_t stored = header->height < 0 ? y : height - 1 - y;
    const uint8_t* src = static_cast<const uint8_t*>(rows) + static_cast<size_t>(stored) * rowBytes;
    uint8_t* dst = frame.data() + static_cast<size_t>(y) * frameRow;
    if (bpp != 24) {
      // Gray rows are copied without their padding, since frame rows are packed.
      std::memcpy(dst, src, frameRow);
      continue;
    }
    for (int64_t x = 0; x < width; ++x, src += 3, dst += 3) {
      // Bitmap pixels are blue, green, red; the frame takes them as red, green, blue.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }

  CodecStatus status;
  if (lossless) {
    // Predictor 1 with no point transform keeps every sample exact.
    status = codec::EncodeJpegLossless(frame, layout, 1, 0, &stream);
  } else {
    // Maps quality 2..255 onto IJG 100..1, rounding (quality - 2) * 99 / 253 by adding half the
    // divisor; quality 128 gives (126 * 198 + 253) / 506 = 49, so IJG 51.
    const int ijg = 100 - ((quality - 2) * 99 * 2 + 253) / (2 * 253);
    const codec::JpegEncodeColour colour =
        bpp == 24 ? codec::JpegEncodeColour::kYbrFull422 : codec::JpegEncodeColour::kGray;
    // 12 bpp always takes the extended encoder, since baseline JPEG codes only 8-bit samples.
    if (bpp == 12 || (flags & kSaveExtended) != 0)
      status = codec::EncodeJpegDct(frame, layout, ijg, colour, &stream);
    else
      status = codec::EncodeJpegTurbo(frame, layout, ijg, colour, &stream);
  }
  if (status != CodecStatus::kOk) return KernelCode(status);
  // When the stream does not fit, nothing is copied and *size reports the bytes needed, capped at
  // UINT32_MAX.
  if (stream.size() > *size) {
    *size = static_cast<uint32_t>(std::min<size_t>(stream.size(), UINT32_MAX));
    return ZK_ERROR_BAD_PARAMETER;
  }
  std::memcpy(out, stream.data(), stream.size());
  *size = static_cast<uint32_t>(stream.size());
  return ZK_SUCCESS;
}

}  // namespace zd::filters
