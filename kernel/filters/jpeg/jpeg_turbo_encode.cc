// kernel/filters/jpeg/jpeg_turbo_encode.cc: 8-bit baseline encoding through
// libjpeg-turbo.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "kernel/filters/jpeg/jpeg_encode.h"

namespace zd::codec {
namespace {

// base stays first so OnError can cast libjpeg's error pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Jumps back into Run's setjmp, which then returns false; the message is neither formatted nor
// printed.
[[noreturn]] void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings and trace messages are dropped.
void OnMessage(j_common_ptr, int) {}

// Inputs for Run, plus stream and size, which jpeg_mem_dest fills and EncodeJpegTurbo copies out
// and frees.
struct Job {
  const uint8_t* in;
  const FrameLayout* layout;
  int quality;
  JpegEncodeColour colour;
  uint8_t* line;            // one interleaved scanline
  unsigned char* stream;    // libjpeg's output buffer (malloc'd by it)
  unsigned long size;
};

// Only plain data lives here: a longjmp out of libjpeg skips no destructors.
bool Run(jpeg_compress_struct& cinfo, ErrorManager& err, Job& job) {
  if (setjmp(err.jump)) return false;
  const FrameLayout& l = *job.layout;
  const int n = l.samplesPerPixel;
  jpeg_mem_dest(&cinfo, &job.stream, &job.size);
  cinfo.image_width = l.columns;
  cinfo.image_height = l.rows;
  cinfo.input_components = n;
  // in_color_space must be set before jpeg_set_defaults, which chooses the coded colour space and
  // component tables from it.
  cinfo.in_color_space = n == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  switch (job.colour) {
    case JpegEncodeColour::kGray: jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE); break;
    case JpegEncodeColour::kRgb: jpeg_set_colorspace(&cinfo, JCS_RGB); break;  // writes Adobe, transform 0
    case JpegEncodeColour::kYbrFull:
    case JpegEncodeColour::kYbrFull422:
      jpeg_set_colorspace(&cinfo, JCS_YCbCr);
      // jpeg_set_colorspace resets the sampling factors, so they are set after it: luma 2x1
      // against chroma 1x1 halves chroma horizontally for 4:2:2, while 1x1 everywhere keeps full
      // resolution.
      cinfo.comp_info[0].h_samp_factor = job.colour == JpegEncodeColour::kYbrFull422 ? 2 : 1;
      cinfo.comp_info[0].v_samp_factor = 1;
      for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
      break;
  }
  // TRUE forces baseline quantisation tables, limited to 8-bit entries.
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  cinfo.optimize_coding = TRUE;  // still baseline; the tables fit the frame
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t pixels = size_t{l.rows} * l.columns;
  while (cinfo.next_scanline < cinfo.image_height) {
    const size_t y = cinfo.next_scanline;
    JSAMPROW row;
    // Gray or interleaved input already has libjpeg's row layout, so the row points straight into
    // it; the cast is needed only because JSAMPROW is non-const.
    if (n == 1 || !l.planar) {
      row = const_cast<JSAMPROW>(job.in + y * l.columns * n);
    } else {
      // Planar input is gathered into job.line: with n 3 and columns 4, plane 1's sample at x 2
      // lands at line[7].
      for (int c = 0; c < n; ++c) {
        const uint8_t* src = job.in + c * pixels + y * l.columns;
        for (uint32_t x = 0; x < l.columns; ++x) job.line[x * n + c] = src[x];
      }
      row = job.line;
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

CodecStatus EncodeJpegTurbo(std::span<const uint8_t> in, const FrameLayout& layout, int quality,
                            JpegEncodeColour colour, std::vector<uint8_t>* out) {
  if (out == nullptr) return CodecStatus::kMismatch;
  const int n = colour == JpegEncodeColour::kGray ? 1 : 3;
  // Shape errors give kMismatch before the depth checks; 65500 is libjpeg's largest image
  // dimension.
  if (layout.rows == 0 || layout.columns == 0 || layout.rows > 65500 || layout.columns > 65500 ||
      layout.samplesPerPixel != n || quality < 1 || quality > 100 || layout.bitsStored < 1 ||
      in.size() != NativeFrameBytes(layout))
    return CodecStatus::kMismatch;
  if (layout.bitsAllocated != 8 || layout.bitsStored > 8) return CodecStatus::kUnsupported;
  // Bits above Bits Stored are not samples: the frame is coded from a
  // masked copy when any are set.
  std::vector<uint8_t> masked, line;
  const uint8_t* samples = in.data();
  try {
    line.resize(size_t{layout.columns} * n);
    // Example: bitsStored 6 gives mask 0x3F and a byte 0xC5 is coded as 0x05; the copy is made
    // only when some byte has bits above the mask.
    const uint8_t mask = static_cast<uint8_t>((1u << layout.bitsStored) - 1);
    if (layout.bitsStored < 8 &&
        std::any_of(in.begin(), in.end(), [mask](uint8_t v) { return (v & ~mask) != 0; })) {
      masked.assign(in.begin(), in.end());
      for (uint8_t& v : masked) v &= mask;
      samples = masked.data();
    }
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = OnMessage;
  jpeg_create_compress(&cinfo);
  Job job{samples, &layout, quality, colour, line.data(), nullptr, 0};
  const bool ok = Run(cinfo, err, job);
  // Destroyed on both outcomes, since Run returns normally even after a longjmp.
  jpeg_destroy_compress(&cinfo);
  CodecStatus status = ok ? CodecStatus::kOk : CodecStatus::kMalformed;
  if (ok) {
    try {
      out->assign(job.stream, job.stream + job.size);
    } catch (const std::bad_alloc&) {
      status = CodecStatus::kNoMemory;
    }
  }
  // The buffer libjpeg made is freed on every path, after its bytes have been copied or dropped.
  std::free(job.stream);
  return status;
}

}  // namespace zd::codec
