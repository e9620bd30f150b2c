// kernel/filters/jls/jls_codec.cc: JPEG-LS through CharLS's C interface.
//
// CharLS works on packed buffers of one byte per sample up to 8 bits and
// two bytes above; DICOM frames may hold 8-bit samples in 16-bit cells and
// want planar or interleaved colour whatever the stream used, so samples
// pass through a scratch buffer where the two differ.
#include "kernel/filters/jls/jls_codec.h"

#include <charls/charls.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace zd::codec {
namespace {

struct DecoderDeleter {
  void operator()(charls_jpegls_decoder* d) const { charls_jpegls_decoder_destroy(d); }
};
struct EncoderDeleter {
  void operator()(charls_jpegls_encoder* e) const { charls_jpegls_encoder_destroy(e); }
};

int Code(charls_jpegls_errc ec) { return static_cast<int>(ec); }

// `whole`: the stream ends with EOI, or does not even open with SOI.
CodecStatus StatusOf(charls_jpegls_errc ec, bool whole) {
  switch (Code(ec)) {
    case 0: return CodecStatus::kOk;
    case 13: return CodecStatus::kNoMemory;  // not enough memory
    case 2:                                  // parameter value not supported
    case 8:                                  // bit depth for colour transform
    case 9:                                  // colour transform
    case 10:                                 // encoding (a JPEG process other than JPEG-LS)
    case 23:                                 // extended preset parameters
      return CodecStatus::kUnsupported;
    case 4:   // source buffer too small
    case 28:  // end of image marker not found
      return CodecStatus::kTruncated;
    default:
      // Scan data cut short reads as damage to the decoder; the missing
      // end-of-image marker tells it apart.
      return whole ? CodecStatus::kMalformed : CodecStatus::kTruncated;
  }
}

void Describe(JlsFrameInfo* info, charls_jpegls_errc ec) {
  std::snprintf(info->message, sizeof info->message, "%s", charls_get_error_message(ec));
}

// EOI (FF D9) cannot occur inside JPEG-LS scan data (a byte after FF has
// its top bit clear there), so a stream that ends with it, give or take a
// pad byte, is whole.
bool EndsWithEoi(std::span<const uint8_t> data) {
  const size_t from = data.size() > 4 ? data.size() - 4 : 0;
  for (size_t i = data.size(); i >= from + 2; --i) {
    if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) return true;
  }
  return false;
}

// `packed` holds `count` samples of `in` bytes each, by plane or by pixel;
// they go to `out` at `outBytes` each, arranged as `planar` says.
void Arrange(const uint8_t* packed, size_t inBytes, bool packedPlanar, uint8_t* out, size_t outBytes, bool planar,
             size_t pixels, size_t components) {
  for (size_t c = 0; c < components; ++c) {
    for (size_t p = 0; p < pixels; ++p) {
      const size_t from = packedPlanar ? c * pixels + p : p * components + c;
      const size_t to = planar ? c * pixels + p : p * components + c;
      const uint32_t v = inBytes == 1 ? packed[from] : uint32_t{packed[2 * from]} | uint32_t{packed[2 * from + 1]} << 8;
      out[outBytes * to] = static_cast<uint8_t>(v);
      if (outBytes == 2) out[outBytes * to + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

}  // namespace

CodecStatus DecodeJls(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                      JlsFrameInfo* info) {
  JlsFrameInfo local;
  if (!info) info = &local;
  *info = JlsFrameInfo{};
  // A frame not decoded is left zero; a decoded one is written whole.
  struct Zeroed {
    std::span<uint8_t> out;
    bool keep = false;
    ~Zeroed() {
      if (!keep) std::memset(out.data(), 0, out.size());
    }
  } zeroed{out};
  if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16) return CodecStatus::kUnsupported;
  const uint64_t pixels64 = uint64_t{layout.rows} * layout.columns;
  if (pixels64 == 0 || layout.samplesPerPixel == 0 || out.size() != NativeFrameBytes(layout)) {
    return CodecStatus::kMismatch;
  }
  if (in.empty()) return CodecStatus::kTruncated;
  const bool whole = EndsWithEoi(in) || in.size() < 2 || in[0] != 0xFF || in[1] != 0xD8;

  std::unique_ptr<charls_jpegls_decoder, DecoderDeleter> decoder(charls_jpegls_decoder_create());
  if (!decoder) return CodecStatus::kNoMemory;
  charls_jpegls_errc ec = charls_jpegls_decoder_set_source_buffer(decoder.get(), in.data(), in.size());
  if (Code(ec) == 0) ec = charls_jpegls_decoder_read_header(decoder.get());
  charls_frame_info frame{};
  if (Code(ec) == 0) ec = charls_jpegls_decoder_get_frame_info(decoder.get(), &frame);
  if (Code(ec) != 0) {
    Describe(info, ec);
    return StatusOf(ec, whole);
  }
  info->width = frame.width;
  info->height = frame.height;
  info->components = static_cast<uint16_t>(std::min<int32_t>(frame.component_count, UINT16_MAX));
  info->bitsPerSample = static_cast<uint16_t>(std::min<int32_t>(frame.bits_per_sample, UINT16_MAX));
  int32_t nearLossless = 0;
  charls_interleave_mode interleave{};
  if (Code(charls_jpegls_decoder_get_near_lossless(decoder.get(), 0, &nearLossless)) == 0) {
    info->nearLossless = nearLossless;
  }
  if (Code(charls_jpegls_decoder_get_interleave_mode(decoder.get(), &interleave)) == 0) {
    info->interleave = static_cast<int32_t>(interleave);
  }

  // The stream must be the frame the caller expects.
  if (frame.width != layout.columns || frame.height != layout.rows ||
      frame.component_count != static_cast<int32_t>(layout.samplesPerPixel) || frame.bits_per_sample < 2 ||
      frame.bits_per_sample > layout.bitsAllocated) {
    std::snprintf(info->message, sizeof info->message, "stream is %ux%u with %d components of %d bits", frame.width,
                  frame.height, frame.component_count, frame.bits_per_sample);
    return CodecStatus::kMismatch;
  }

  const size_t pixels = static_cast<size_t>(pixels64);
  const size_t components = layout.samplesPerPixel;
  const size_t streamBytes = frame.bits_per_sample <= 8 ? 1 : 2;
  const size_t cellBytes = layout.bitsAllocated / 8;
  // By plane for interleave mode none, by pixel for the others.
  const bool streamPlanar = components > 1 && info->interleave == 0;
  const bool direct = streamBytes == cellBytes && (components == 1 || streamPlanar == layout.planar);
  std::unique_ptr<uint8_t[]> scratch;  // the decoder writes every byte of it
  uint8_t* target = out.data();
  size_t targetSize = out.size();
  if (!direct) {
    targetSize = pixels * components * streamBytes;
    scratch.reset(new (std::nothrow) uint8_t[targetSize]);
    if (!scratch) return CodecStatus::kNoMemory;
    target = scratch.get();
  }
  ec = charls_jpegls_decoder_decode_to_buffer(decoder.get(), target, targetSize, 0);
  if (Code(ec) != 0) {
    Describe(info, ec);
    return StatusOf(ec, whole);
  }
  if (!direct) Arrange(scratch.get(), streamBytes, streamPlanar, out.data(), cellBytes, layout.planar, pixels, components);
  zeroed.keep = true;
  return CodecStatus::kOk;
}

CodecStatus EncodeJls(std::span<const uint8_t> in, const FrameLayout& layout, int32_t nearLossless,
                      std::vector<uint8_t>* out, JlsFrameInfo* info) {
  JlsFrameInfo local;
  if (!info) info = &local;
  *info = JlsFrameInfo{};
  out->clear();
  if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16) return CodecStatus::kUnsupported;
  if (layout.bitsStored < 2 || layout.bitsStored > layout.bitsAllocated) return CodecStatus::kUnsupported;
  if (layout.samplesPerPixel == 0 || layout.samplesPerPixel > 4) return CodecStatus::kUnsupported;
  if (layout.rows == 0 || layout.columns == 0 || layout.rows > 65535 || layout.columns > 65535) {
    return CodecStatus::kUnsupported;
  }
  if (in.size() != NativeFrameBytes(layout)) return CodecStatus::kMismatch;

  const size_t pixels = size_t{layout.rows} * layout.columns;
  const size_t components = layout.samplesPerPixel;
  const size_t count = pixels * components;
  const size_t cellBytes = layout.bitsAllocated / 8;
  // Samples of 8 bits or fewer in 16-bit cells are coded at a precision of
  // 16, with their own largest value (an LSE segment) so that no
  // reconstruction leaves Bits Stored: DCMTK and GDCM take a stream of
  // 8-bit precision for 8-bit cells only, and write these so.
  const bool widened = layout.bitsStored <= 8 && layout.bitsAllocated == 16;
  const int32_t bits = widened ? 16 : layout.bitsStored;
  const size_t streamBytes = bits <= 8 ? 1 : 2;
  const uint32_t maxval = (1u << layout.bitsStored) - 1;
  nearLossless = std::clamp<int32_t>(nearLossless, 0, std::min<int32_t>(255, static_cast<int32_t>(maxval / 2)));

  // Bits above Bits Stored (a sign extension, overlay bits) are dropped,
  // and 8-bit samples leave their 16-bit cells.
  std::vector<uint8_t> packed;
  const uint8_t* source = in.data();
  try {
    if (layout.bitsStored != layout.bitsAllocated) {
      packed.resize(count * streamBytes);
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v =
            (cellBytes == 1 ? in[i] : uint32_t{in[2 * i]} | uint32_t{in[2 * i + 1]} << 8) & maxval;
        packed[streamBytes * i] = static_cast<uint8_t>(v);
        if (streamBytes == 2) packed[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      source = packed.data();
    }
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  if (layout.isSigned && nearLossless > 0) {
    // Unsigned patterns near 2^(Bits Stored - 1) are the signed extremes.
    const uint32_t half = 1u << (layout.bitsStored - 1);
    const uint32_t n = static_cast<uint32_t>(nearLossless);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t v = streamBytes == 1 ? source[i] : uint32_t{source[2 * i]} | uint32_t{source[2 * i + 1]} << 8;
      if (v + n >= half && v < half + n) {
        nearLossless = 0;
        break;
      }
    }
  }

  std::unique_ptr<charls_jpegls_encoder, EncoderDeleter> encoder(charls_jpegls_encoder_create());
  if (!encoder) return CodecStatus::kNoMemory;
  charls_frame_info frame{};
  frame.width = layout.columns;
  frame.height = layout.rows;
  frame.bits_per_sample = bits;
  frame.component_count = static_cast<int32_t>(components);
  const charls_interleave_mode interleave =
      components == 1 || layout.planar ? charls_interleave_mode::none : charls_interleave_mode::line;
  charls_jpegls_errc ec = charls_jpegls_encoder_set_frame_info(encoder.get(), &frame);
  if (Code(ec) == 0) ec = charls_jpegls_encoder_set_near_lossless(encoder.get(), nearLossless);
  if (Code(ec) == 0) ec = charls_jpegls_encoder_set_interleave_mode(encoder.get(), interleave);
  if (Code(ec) == 0 && widened) {
    charls_jpegls_pc_parameters preset{};
    preset.maximum_sample_value = static_cast<int32_t>(maxval);  // thresholds and reset: the defaults for it
    ec = charls_jpegls_encoder_set_preset_coding_parameters(encoder.get(), &preset);
  }
  size_t estimate = 0;
  if (Code(ec) == 0) ec = charls_jpegls_encoder_get_estimated_destination_size(encoder.get(), &estimate);
  if (Code(ec) != 0) {
    Describe(info, ec);
    return Code(ec) == 13 ? CodecStatus::kNoMemory : CodecStatus::kUnsupported;
  }
  // CharLS's estimate exceeds the native frame; a buffer left unset costs
  // no page of it that the stream does not reach, where zeroing it first
  // took a sixth of an encode.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[estimate]);
  if (!buffer) return CodecStatus::kNoMemory;
  ec = charls_jpegls_encoder_set_destination_buffer(encoder.get(), buffer.get(), estimate);
  if (Code(ec) == 0) ec = charls_jpegls_encoder_encode_from_buffer(encoder.get(), source, count * streamBytes, 0);
  size_t written = 0;
  if (Code(ec) == 0) ec = charls_jpegls_encoder_get_bytes_written(encoder.get(), &written);
  if (Code(ec) != 0) {
    Describe(info, ec);
    return Code(ec) == 13 ? CodecStatus::kNoMemory : CodecStatus::kMalformed;
  }
  try {
    out->assign(buffer.get(), buffer.get() + written);
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  info->width = layout.columns;
  info->height = layout.rows;
  info->components = static_cast<uint16_t>(components);
  info->bitsPerSample = static_cast<uint16_t>(bits);
  info->nearLossless = nearLossless;
  info->interleave = static_cast<int32_t>(interleave);
  return CodecStatus::kOk;
}

}  // namespace zd::codec
