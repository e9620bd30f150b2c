// kernel/filters/jpeg/jpeg_turbo.cc: libjpeg-turbo behind the frame decoder contract.
#include "kernel/filters/jpeg/jpeg_turbo.h"
#include "kernel/filters/jpeg/jpeg_markers.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace zd::codec {
namespace {

// State shared between libjpeg's callbacks and Run; base stays the first member so the callbacks
// can cast libjpeg's error pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool cut = false;      // the data ended before the frame (JWRN_JPEG_EOF)
  bool damaged = false;  // entropy data broken by a marker or resynchronised
  bool unsupported = false;  // a valid frame the library cannot decode
};

// Sets unsupported only for the precision, frame-type, arithmetic and not-compiled codes, then
// jumps back into Run's setjmp; nothing is printed and control never returns into libjpeg.
[[noreturn]] void OnError(j_common_ptr cinfo) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  const int code = err->base.msg_code;
  err->unsupported = code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED ||
                     code == JERR_ARITH_NOTIMPL || code == JERR_NOT_COMPILED;
  std::longjmp(err->jump, 1);
}

// Warnings are kept as a status, never printed.
void OnMessage(j_common_ptr cinfo, int level) {
  // Negative levels are warnings about the data; zero and above are trace messages and are
  // dropped.
  if (level >= 0) return;
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  const int code = err->base.msg_code;
  if (code == JWRN_JPEG_EOF)
    err->cut = true;
  else if (code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC || code == JWRN_HUFF_BAD_CODE)
    err->damaged = true;
  // Keeps num_warnings counting even though no message is shown.
  ++err->base.num_warnings;
}

// Carries the output pointers into Run and the colour and status back out; libjpeg fills line one
// row at a time and WriteLine scatters it into out.
struct Frame {
  const FrameLayout* layout;
  uint8_t* out;
  uint8_t* line;  // one decoded scanline: columns x components bytes
  JpegColour found;
  CodecStatus status;
};

void WriteLine(const Frame& f, uint32_t y) {
  const FrameLayout& l = *f.layout;
  const size_t pixels = size_t{l.rows} * l.columns;
  const int n = l.samplesPerPixel;
  const bool wide = l.bitsAllocated == 16;
  for (int c = 0; c < n; ++c) {
    // Example with rows 2, columns 3, n 3, y 1, c 2: planar gives first = 2*6 + 3 = 15 with step
    // 1; interleaved gives first = 1*3*3 + 2 = 11 with step 3.
    const size_t first = l.planar ? c * pixels + size_t{y} * l.columns : size_t{y} * l.columns * n + c;
    const size_t step = l.planar ? 1 : n;
    const uint8_t* src = f.line + c;
    if (wide) {
      // For 16-bit cells the offsets double: each 8-bit sample fills the first byte of its slot
      // and the second byte is zeroed.
      uint8_t* o = f.out + 2 * first;
      for (uint32_t x = 0; x < l.columns; ++x, o += 2 * step, src += n) {
        o[0] = *src;
        o[1] = 0;
      }
    } else {
      uint8_t* o = f.out + first;
      for (uint32_t x = 0; x < l.columns; ++x, o += step, src += n) *o = *src;
    }
  }
}

// Only plain data lives here: a longjmp out of libjpeg skips no destructors.
void Run(jpeg_decompress_struct& cinfo, ErrorManager& err, const uint8_t* data, size_t size, Frame& f) {
  // A libjpeg error lands here; a status already chosen is kept, otherwise an unsupported code
  // wins over a cut stream, and anything else counts as malformed.
  if (setjmp(err.jump)) {
    if (f.status == CodecStatus::kOk)
      f.status = err.unsupported ? CodecStatus::kUnsupported : err.cut ? CodecStatus::kTruncated : CodecStatus::kMalformed;
    return;
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    f.status = CodecStatus::kTruncated;
    return;
  }
  const FrameLayout& l = *f.layout;
  // Only 8-bit samples fit the rows used here; other precisions are reported unsupported.
  if (cinfo.data_precision != 8) {
    f.status = CodecStatus::kUnsupported;
    return;
  }
  // The frame must match the layout exactly, else line and out would be the wrong size for the
  // rows libjpeg writes.
  if (cinfo.image_width != l.columns || cinfo.image_height != l.rows ||
      cinfo.num_components != l.samplesPerPixel) {
    f.status = CodecStatus::kMismatch;
    return;
  }
  f.found.components = cinfo.num_components;
  f.found.rgb = cinfo.jpeg_color_space == JCS_RGB;
  cinfo.out_color_space = cinfo.jpeg_color_space;  // components as coded
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    const uint32_t y = cinfo.output_scanline;
    JSAMPROW row = f.line;
    // One row per call; a short read leaves the loop and falls through to jpeg_finish_decompress.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    WriteLine(f, y);
    if (err.cut) {  // the rest would be libjpeg's grey fill, not data
      f.status = CodecStatus::kTruncated;
      return;
    }
  }
  // Finishing reads on to the end of the stream, so warnings raised after the last row still set
  // cut or damaged.
  jpeg_finish_decompress(&cinfo);
  if (err.cut)
    f.status = CodecStatus::kTruncated;
  else if (err.damaged)
    f.status = CodecStatus::kMalformed;
}

}  // namespace

CodecStatus DecodeJpegTurbo(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                            JpegColour* colour) {
  // A layout or output span that PrepareOutput refuses is returned unchanged before any input is
  // read.
  if (const CodecStatus prepared = detail::PrepareOutput(layout, out); prepared != CodecStatus::kOk) return prepared;
  // The fragment must start with the SOI marker FF D8; fewer than two bytes is truncated, any
  // other start malformed.
  if (in.size() < 2 || in[0] != 0xFF || in[1] != 0xD8)
    return in.size() < 2 ? CodecStatus::kTruncated : CodecStatus::kMalformed;
  std::vector<uint8_t> line;
  try {
    // Allocated before libjpeg is set up, so a failure here leaves nothing to destroy.
    line.resize(size_t{layout.columns} * layout.samplesPerPixel);
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  // Errors and warnings go to OnError and OnMessage instead of libjpeg's exit and print.
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = OnMessage;
  jpeg_create_decompress(&cinfo);
  Frame frame{&layout, out.data(), line.data(), {}, CodecStatus::kOk};
  Run(cinfo, err, in.data(), in.size(), frame);
  // Reached on every path, since Run returns normally even after a longjmp.
  jpeg_destroy_decompress(&cinfo);
  // The colour is reported even when the status is an error, holding whatever the header had
  // yielded by then.
  if (colour) *colour = frame.found;
  return frame.status;
}

}  // namespace zd::codec
