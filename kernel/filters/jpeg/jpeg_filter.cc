// kernel/filters/jpeg/jpeg_filter.cc: JPEG streams into bitmap rows.
#include "kernel/filters/jpeg/jpeg_filter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/filters/jpeg/jpeg_decode.h"
#include "kernel/filters/jpeg/jpeg_markers.h"

namespace zd::filters {
namespace {

using codec::CodecStatus;

// The frame header, read without decoding. A process no decoder takes is
// kUnsupported and a stream cut before its frame header kTruncated, as the
// decoders would say.
CodecStatus PeekFrame(const uint8_t* in, size_t size, codec::detail::JpegFrame* frame) {
  const CodecStatus start = codec::detail::ReadStart(in, size);
  if (start != CodecStatus::kOk) return start;
  codec::detail::JpegState state;
  size_t pos = 2;
  int marker = 0;
  const CodecStatus read = codec::detail::ReadSegments(in, size, pos, state, marker);
  if (read == CodecStatus::kUnsupported && pos + 10 <= size && in[pos + 1] == 0xC2) {
    // The marker reader serves the decoders of our own and stops at a
    // progressive frame, which libjpeg-turbo decodes: only its precision
    // and components are needed here.
    state.frame.process = 2;
    state.frame.precision = in[pos + 4];
    state.frame.componentCount = in[pos + 9];
  }
  *frame = state.frame;
  if (state.frame.process >= 0 && state.frame.componentCount > 0) return CodecStatus::kOk;
  return read == CodecStatus::kOk ? CodecStatus::kMalformed : read;
}

int32_t KernelCode(CodecStatus status) {
  switch (status) {
    case CodecStatus::kOk: return ZK_SUCCESS;
    case CodecStatus::kTruncated: return ZK_ERROR_DATA_END;
    case CodecStatus::kMismatch: return ZK_ERROR_BAD_PARAMETER;
    case CodecStatus::kUnsupported: return ZK_ERROR_UNSUPPORTED;
    case CodecStatus::kNoMemory: return ZK_ERROR_NO_MEMORY;
    case CodecStatus::kMalformed: break;
  }
  return ZK_ERROR_FORMAT;
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// JFIF YCbCr to RGB in 16.16 fixed point, rounded.
void YcbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb) {
  const int c = cb - 128, r = cr - 128, luma = y << 16;
  rgb[0] = Clamp255((luma + 91881 * r + 32768) >> 16);
  rgb[1] = Clamp255((luma - 22554 * c - 46802 * r + 32768) >> 16);
  rgb[2] = Clamp255((luma + 116130 * c + 32768) >> 16);
}

}  // namespace

int32_t ZAPI fltLoadBuffer(const void* data, uint32_t length, void* out, uint32_t outSize, int32_t width,
                           int32_t height, int32_t bpp, int32_t /*flags*/, int32_t /*reserved*/) {
  if (data == nullptr || out == nullptr || width <= 0 || height <= 0) return ZK_ERROR_BAD_PARAMETER;
  if (bpp != 8 && bpp != 12 && bpp != 16 && bpp != 24) return ZK_ERROR_BITS_PER_PIXEL;
  const auto* in = static_cast<const uint8_t*>(data);
  codec::detail::JpegFrame frame;
  const CodecStatus peek = PeekFrame(in, length, &frame);
  if (peek != CodecStatus::kOk) return KernelCode(peek);
  const bool colour = frame.componentCount >= 3;
  if (bpp == 8 && colour) return ZK_ERROR_BITS_PER_PIXEL;

  const int cellBytes = bpp == 24 ? 3 : bpp == 8 ? 1 : 2;
  const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * cellBytes + 3) & ~uint64_t{3};
  if (rowBytes * static_cast<uint32_t>(height) > outSize) return ZK_ERROR_BAD_PARAMETER;

  codec::FrameLayout layout;
  layout.rows = static_cast<uint32_t>(height);
  layout.columns = static_cast<uint32_t>(width);
  layout.samplesPerPixel = static_cast<uint16_t>(colour ? 3 : 1);
  layout.bitsStored = static_cast<uint16_t>(frame.precision);
  layout.bitsAllocated = frame.precision > 8 ? 16 : 8;
  std::vector<uint8_t> samples;
  try {
    samples.resize(codec::NativeFrameBytes(layout));
  } catch (const std::bad_alloc&) {
    return ZK_ERROR_NO_MEMORY;
  }
  codec::JpegColour seen;
  const CodecStatus status = codec::DecodeJpeg({in, length}, layout, samples, &seen);
  if (status != CodecStatus::kOk && status != CodecStatus::kTruncated) return KernelCode(status);

  // Only DCT streams carry YCbCr by convention (JFIF, or no marker saying
  // RGB); lossless ones are left as coded for the caller.
  const bool lossless = frame.process == 3 || frame.process == 7 || frame.process == 11 || frame.process == 15;
  const bool ycbcr = colour && !lossless && !seen.rgb;
  auto* dst = static_cast<uint8_t*>(out);
  const size_t columns = static_cast<size_t>(width);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y, dst += rowBytes) {
    std::memset(dst, 0, rowBytes);
    if (bpp == 24) {
      for (size_t x = 0; x < columns; ++x) {
        uint8_t rgb[3];
        if (!colour) {
          // A gray stream asked for as colour.
          const size_t i = y * columns + x;
          rgb[0] = rgb[1] = rgb[2] = layout.bitsAllocated == 8 ? samples[i] : samples[2 * i + 1];
        } else if (layout.bitsAllocated == 8) {
          const uint8_t* p = &samples[(y * columns + x) * 3];
          if (ycbcr) {
            YcbcrToRgb(p[0], p[1], p[2], rgb);
          } else {
            std::memcpy(rgb, p, 3);
          }
        } else {
          // Colour deeper than 8 bits: its high byte.
          const uint8_t* p = &samples[(y * columns + x) * 6];
          rgb[0] = static_cast<uint8_t>((p[0] | p[1] << 8) >> (frame.precision - 8));
          rgb[1] = static_cast<uint8_t>((p[2] | p[3] << 8) >> (frame.precision - 8));
          rgb[2] = static_cast<uint8_t>((p[4] | p[5] << 8) >> (frame.precision - 8));
        }
        dst[3 * x] = rgb[2];
        dst[3 * x + 1] = rgb[1];
        dst[3 * x + 2] = rgb[0];
      }
    } else if (bpp == 8) {
      if (layout.bitsAllocated == 8) {
        std::memcpy(dst, &samples[y * columns], columns);
      } else {
        for (size_t x = 0; x < columns; ++x) dst[x] = samples[2 * (y * columns + x)];  // the low byte, as stored
      }
    } else if (layout.bitsAllocated == 16) {
      std::memcpy(dst, &samples[2 * y * columns], 2 * columns);
    } else {
      for (size_t x = 0; x < columns; ++x) {
        const uint16_t cell = samples[y * columns + x];
        std::memcpy(dst + 2 * x, &cell, 2);
      }
    }
  }
  return KernelCode(status);
}

}  // namespace zd::filters
