// kernel/filters/j2k/j2k_encode.h: one native frame encoded as a bare JPEG
// 2000 codestream (ISO 15444-1 Annex A, no JP2 boxes, as PS3.5 A.4.4 wants)
// through OpenJPEG, in memory.
//
//   std::vector<uint8_t> stream;
//   CodecStatus s = EncodeJ2k(native, layout, options, /*lossless=*/true, 0,
//                             /*colourTransform=*/true, &stream);
//
// Lossless: the reversible 5-3 wavelet without quantisation, whatever the
// options' compression control says; each sample comes back exactly. Lossy:
// the irreversible 9-7 wavelet, one quality layer sized by the options'
// compression control, all sizes counted against the native frame
// (NativeFrameBytes, i.e. at Bits Allocated):
//   1  the frame shrinks by options.ratio (native bytes / ratio);
//   2  options.targetSize bytes;
//   3  the call's quality factor q, clamped to 2…255, read as a ratio of q:1;
//   0  no size limit (every coefficient kept, still through the 9-7 wavelet).
// A ratio of 1 or less sets no limit either. The size is an upper bound that
// OpenJPEG's rate allocation approaches from below; a frame that holds less
// information than the budget comes out smaller.
//
// Samples are coded as stored, the way GDCM writes them: each component
// gets the precision of Bits Stored and is signed for Pixel Representation
// 1 (bits above Bits Stored are ignored; signed samples are sign-extended
// from Bits Stored), so a decoder gives back the stored values without a
// shift.
//
// From the options, also: tile size and offset, image offset (the image
// area starts there on the reference grid), decomposition levels (capped
// so that 2^levels exceeds neither the smaller side of the smallest
// component nor that of a tile, so that no tile-component loses every
// sample at a resolution, e.g. a 2-sample edge tile at an odd origin, and
// at 32), progression order, code-block size, guard bits,
// and the component sub-sampling (x, y of components 0, 1, 2; samples are
// taken at the sub-sampled grid points). The quantisation mantissa and
// exponent and the rate field are not used: OpenJPEG derives the step sizes
// from the wavelet's norms.
//
// colourTransform: with three samples, the multi-component transform (RCT
// lossless, ICT lossy), giving YBR_RCT / YBR_ICT frames; it needs
// components of the same size. Other sample counts ignore it.
#ifndef ZDICOM_KERNEL_FILTERS_J2K_J2K_ENCODE_H
#define ZDICOM_KERNEL_FILTERS_J2K_J2K_ENCODE_H

#include <zdicom/j2k_options.h>

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/filters/codec.h"

namespace zd::codec {

// What the encoder did, for the caller's report.
struct J2kEncodeInfo {
  bool multiComponentTransform = false;  // RCT or ICT applied
  uint32_t levels = 0;                   // decomposition levels written
  uint32_t tiles = 0;
  char message[160] = {};                // OpenJPEG's last error or warning, if any
};

// Encodes the native frame `in` (exactly NativeFrameBytes(layout) bytes,
// little endian at bitsAllocated, arranged by layout.planar) into `*out`,
// which is replaced. kUnsupported for what a codestream here cannot hold
// (bitsAllocated other than 8 or 16, more than 4 samples); kMismatch for an
// input of the wrong size or options OpenJPEG refuses.
CodecStatus EncodeJ2k(std::span<const uint8_t> in, const FrameLayout& layout, const FILEJ2KOPTIONS& options,
                      bool lossless, int quality, bool colourTransform, std::vector<uint8_t>* out,
                      J2kEncodeInfo* info = nullptr);

}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_J2K_J2K_ENCODE_H
