// kernel/filters/jpeg/jpeg_markers.h: the marker segments the JPEG decoders share.
//
// ReadSegments walks the segments of an interchange stream (ITU T.81 B.2)
// from a position, keeping the tables (DHT, DQT, DRI) and the frame header,
// and stops at the first SOS, EOI or marker it does not take, so a decoder
// reads tables and frame first and every scan's own table changes later.
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_MARKERS_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_MARKERS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_huffman.h"

namespace zd::codec::detail {

struct JpegComponent {
  uint8_t id = 0;
  uint8_t h = 1;
  uint8_t v = 1;
  uint8_t tq = 0;
};

struct JpegFrame {
  int process = -1;     // n of SOFn; -1 before the frame header
  int precision = 0;
  uint32_t lines = 0;   // 0 until a DNL gives it
  uint32_t samplesPerLine = 0;
  int componentCount = 0;
  JpegComponent components[4];
};

struct JpegScanComponent {
  int index = 0;   // into JpegFrame::components
  int dcTable = 0;
  int acTable = 0;
};

struct JpegScan {
  int componentCount = 0;
  JpegScanComponent components[4];
  int ss = 0;   // lossless: predictor selection value
  int se = 0;
  int ah = 0;
  int al = 0;   // lossless: point transform
};

struct JpegState {
  JpegFrame frame;
  HuffmanTable dc[4];
  HuffmanTable ac[4];
  uint16_t quant[4][64] = {};   // natural order
  bool quantDefined[4] = {};
  uint32_t restartInterval = 0;
  bool adobe = false;
  int adobeTransform = -1;   // APP14 transform flag: 0 none (RGB/CMYK), 1 YCbCr, 2 YCCK
  bool jfif = false;
};

// Checks the SOI at the start of `in`; kMalformed when it is missing.
CodecStatus ReadStart(const uint8_t* in, size_t size);

// The output checks every JPEG decoder makes before it reads a byte: a frame
// of the layout's size, 8- or 16-bit samples, 1 to 4 of them; the output is
// zeroed, so whatever a cut stream leaves undecoded is 0.
CodecStatus PrepareOutput(const FrameLayout& layout, std::span<uint8_t> out);

// Reads segments from `pos` until a marker it leaves to the caller (SOS, EOI,
// SOFn when a frame was already read, DNL); on kOk, `marker` holds it and
// `pos` points at its first byte. Frame headers other than SOF0-3 give
// kUnsupported (progressive, hierarchical, arithmetic coding).
CodecStatus ReadSegments(const uint8_t* in, size_t size, size_t& pos, JpegState& state, int& marker);

// Reads the SOS segment at `pos` (its marker included) into `scan` and moves
// `pos` to the entropy-coded data.
CodecStatus ReadScanHeader(const uint8_t* in, size_t size, size_t& pos, const JpegState& state,
                           JpegScan& scan);

// Reads a DNL segment at `pos` into the frame's line count.
CodecStatus ReadLineCount(const uint8_t* in, size_t size, size_t& pos, JpegState& state);

}  // namespace zd::codec::detail

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_MARKERS_H
