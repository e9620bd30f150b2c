// kernel/filters/j2k/j2k_codec.h: JPEG 2000 frames (ISO 15444-1, and the
// high-throughput block coder of 15444-15 as far as OpenJPEG reads it)
// decoded into native samples through OpenJPEG, from memory.
//
//   std::vector<uint8_t> codestream;
//   size_t next = JoinJ2kFragments(fragments, first, &codestream);
//   J2kFrameInfo info;
//   CodecStatus s = DecodeJ2k(codestream, layout, frame, &info);
//   // info.multiComponentTransform: the samples are Y Cb Cr after the
//   // stream's own inverse transform, i.e. RGB again (YBR_RCT / YBR_ICT).
#ifndef ZDICOM_KERNEL_FILTERS_J2K_J2K_CODEC_H
#define ZDICOM_KERNEL_FILTERS_J2K_J2K_CODEC_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kernel/filters/codec.h"

namespace zd::codec {

// What the stream said about itself; filled as far as the header was read.
struct J2kFrameInfo {
  bool jp2Boxes = false;                 // wrapped in a JP2 file rather than a bare codestream
  bool multiComponentTransform = false;  // COD's MCT: RCT with the 5-3 wavelet, ICT with the 9-7
  bool reversible = false;               // 5-3 wavelet (lossless capable)
  bool highThroughput = false;           // HT code-blocks (15444-15)
  uint16_t components = 0;
  uint16_t precision = 0;                // of the first component
  bool isSigned = false;                 // of the first component
  char message[160] = {};                // OpenJPEG's last error or warning, if any
};

// Whether any COD or COC of the codestream (main header or a tile-part
// header; in a JP2 file, of its contiguous codestream box) selects HT
// code-blocks. Read without decoding: the structure alone, stopping where
// the data runs out.
bool UsesHtCodeBlocks(std::span<const uint8_t> in);

// Decodes one JPEG 2000 codestream (or JP2 file) into `out` (exactly
// NativeFrameBytes(layout) bytes, samples little endian at bitsAllocated,
// arranged by layout.planar). HT streams are decoded in a child process
// (the installed OpenJPEG's HT decoder asserts on some damaged data): a
// decoder that dies gives kMalformed, or kTruncated for a stream without its
// end. The stream's size, component count,
// subsampling and precision are checked against the layout before anything
// is decoded (kMismatch). A stream that ends early gives what OpenJPEG could
// decode and kTruncated; bytes not decoded are zero.
CodecStatus DecodeJ2k(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                      J2kFrameInfo* info = nullptr);

// The fragments of one encapsulated frame: `fragments[first]` and each one
// after it that does not open a new codestream (FF 4F FF 51, or a JP2
// signature box), joined into `frame`. Returns the index of the next
// frame's first fragment (fragments.size() after the last).
size_t JoinJ2kFragments(std::span<const std::span<const uint8_t>> fragments, size_t first,
                        std::vector<uint8_t>* frame);

// True when `data` opens a codestream or a JP2 file.
bool StartsJ2kFrame(std::span<const uint8_t> data);

}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_J2K_J2K_CODEC_H
