// imaging/rle_codec.h: RLE Lossless frames (PS3.5 Annex G) to and from native samples.
//
// One fragment holds one frame: a 64-byte header (segment count, up to 15
// offsets) and one byte-run segment per byte of each sample, the most
// significant byte of a sample in the lower-numbered segment.
//   std::vector<uint8_t> frame(NativeFrameBytes(layout));
//   CodecStatus s = DecodeRle(fragment, layout, frame);
//   std::vector<uint8_t> fragment2;
//   s = EncodeRle(frame, layout, &fragment2);
#ifndef ZDICOM_IMAGING_RLE_CODEC_H
#define ZDICOM_IMAGING_RLE_CODEC_H

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/filters/codec.h"

namespace zd::codec {

// Decodes one RLE frame into `out` (exactly NativeFrameBytes(layout) bytes,
// arranged by layout.planar). Whatever the status, `out` is fully written:
// bytes no segment supplied are zero. kTruncated when a segment ends early,
// kMalformed for a broken header, kMismatch when the segment count is not
// samplesPerPixel * bitsAllocated / 8 or `out` has the wrong size,
// kUnsupported for bitsAllocated other than 8, 16 or 32.
CodecStatus DecodeRle(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out);

// Encodes one native frame (`in`: NativeFrameBytes(layout) bytes arranged by
// layout.planar) into `out`, replacing its contents: each row of each
// segment coded on its own, runs of three or more equal bytes replicated,
// every segment padded to an even length.
CodecStatus EncodeRle(std::span<const uint8_t> in, const FrameLayout& layout, std::vector<uint8_t>* out);

}  // namespace zd::codec

#endif  // ZDICOM_IMAGING_RLE_CODEC_H
