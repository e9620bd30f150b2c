// kernel/filters/j2k/j2k_encode.cc: JPEG 2000 encoding through OpenJPEG 2.5.
//
// The frame's samples go into an opj_image_t, the codestream comes out
// through OpenJPEG's stream callbacks into a growing vector (no temporary
// file), and OpenJPEG's messages go to our own handlers.
#include "kernel/filters/j2k/j2k_encode.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace zd::codec {
namespace {

// Our decoder refuses streams of more tiles than this, and OpenJPEG sets up
// every tile before it codes one.
constexpr uint64_t kMaxTiles = 16384;
constexpr uint32_t kMaxLevels = 32;  // ISO 15444-1 A.6.1: at most 33 resolutions

// Where OpenJPEG writes, and what happened while it wrote.
struct Sink {
  std::vector<uint8_t>* bytes = nullptr;
  size_t position = 0;
  bool noMemory = false;
  char message[160] = {};
};

// Makes room up to `end`; false (and noMemory) when that fails.
bool Reach(Sink* s, size_t end) {
  if (s->bytes->size() >= end) return true;
  try {
    if (s->bytes->capacity() < end) s->bytes->reserve(std::max(end, s->bytes->capacity() * 2));
    s->bytes->resize(end);
    return true;
  } catch (const std::bad_alloc&) {
    s->noMemory = true;
    return false;
  }
}

OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (!Reach(s, s->position + count)) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(s->bytes->data() + s->position, buffer, count);
  s->position += count;
  return count;
}

OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (count < 0) {
    const size_t back = std::min<size_t>(static_cast<size_t>(-count), s->position);
    s->position -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  if (!Reach(s, s->position + static_cast<size_t>(count))) return -1;
  s->position += static_cast<size_t>(count);
  return count;
}

OPJ_BOOL Seek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (to < 0 || !Reach(s, static_cast<size_t>(to))) return OPJ_FALSE;
  s->position = static_cast<size_t>(to);
  return OPJ_TRUE;
}

// OpenJPEG's messages are kept, not printed: the last error or warning
// explains a failure to the caller.
void KeepMessage(const char* text, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::snprintf(s->message, sizeof s->message, "%s", text ? text : "");
  const size_t n = std::strlen(s->message);
  if (n > 0 && s->message[n - 1] == '\n') s->message[n - 1] = '\0';
}
void Ignore(const char*, void*) {}

struct Resources {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~Resources() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

uint32_t CeilDiv(uint32_t a, uint32_t b) { return static_cast<uint32_t>((uint64_t{a} + b - 1) / b); }

uint32_t FloorLog2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

// The most decomposition levels for which the extent [a, b) keeps at least
// one sample at every resolution: a multiple of 2^levels must lie in it
// (ISO 15444-1 B.5). OpenJPEG codes a tile-component with an empty
// resolution wrongly (a 2-sample edge tile at an odd origin lost samples).
uint32_t LevelsKeepingSamples(uint64_t a, uint64_t b) {
  uint32_t levels = 0;
  while (levels < kMaxLevels) {
    const uint64_t step = uint64_t{1} << (levels + 1);
    if ((a + step - 1) / step * step >= b) break;
    ++levels;
  }
  return levels;
}

// The same over every tile-component along one axis: tiles of `size` from
// `tileOrigin`, the image from `origin` to `end`, sub-sampled by `step`.
uint32_t LevelsKeepingSamples(uint64_t tileOrigin, uint64_t size, uint64_t origin, uint64_t end, uint64_t step) {
  uint32_t levels = kMaxLevels;
  for (uint64_t t = tileOrigin + (origin - tileOrigin) / size * size; t < end; t += size) {
    const uint64_t a = std::max(t, origin), b = std::min(t + size, end);
    const uint64_t ca = (a + step - 1) / step, cb = (b + step - 1) / step;
    if (cb > ca) levels = std::min(levels, LevelsKeepingSamples(ca, cb));
  }
  return levels;
}

bool CodeBlockSide(uint32_t v) { return v >= 4 && v <= 1024 && (v & (v - 1)) == 0; }

// One component's samples from the native frame: the sample of component
// `c` at each of its grid points, as a value of Bits Stored bits, sign
// extended when signed.
template <size_t kBytes>
void FillComponent(const uint8_t* frame, const FrameLayout& layout, size_t c, const std::vector<uint32_t>& columns,
                   const std::vector<uint32_t>& rows, OPJ_INT32* dst) {
  const size_t spp = layout.samplesPerPixel;
  const size_t pixels = size_t{layout.rows} * layout.columns;
  const size_t step = layout.planar ? kBytes : spp * kBytes;  // bytes between two pixels
  const uint8_t* base = frame + (layout.planar ? c * pixels * kBytes : c * kBytes);
  const uint32_t shift = 32 - layout.bitsStored;
  const bool isSigned = layout.isSigned;
  for (const uint32_t row : rows) {
    const uint8_t* line = base + size_t{row} * layout.columns * step;
    for (const uint32_t column : columns) {
      const uint8_t* p = line + size_t{column} * step;
      uint32_t v = p[0];
      if constexpr (kBytes == 2) v |= uint32_t{p[1]} << 8;
      v <<= shift;  // bits above Bits Stored fall off
      *dst++ = isSigned ? static_cast<int32_t>(v) >> shift : static_cast<int32_t>(v >> shift);
    }
  }
}

// The frame's columns (or rows) that fall on a component's grid points
// (ISO 15444-1 B.2: ceil(x0 / dx) ... ceil(x1 / dx) - 1, times dx).
std::vector<uint32_t> GridPoints(uint32_t origin, uint32_t size, uint32_t step) {
  std::vector<uint32_t> points;
  const uint32_t first = CeilDiv(origin, step), last = CeilDiv(origin + size, step);
  points.reserve(last - first);
  for (uint64_t p = first; p < last; ++p) points.push_back(static_cast<uint32_t>(p * step - origin));
  return points;
}

}  // namespace

CodecStatus EncodeJ2k(std::span<const uint8_t> in, const FrameLayout& layout, const FILEJ2KOPTIONS& options,
                      bool lossless, int quality, bool colourTransform, std::vector<uint8_t>* out,
                      J2kEncodeInfo* info) {
  J2kEncodeInfo local;
  if (!info) info = &local;
  *info = J2kEncodeInfo{};
  if (!out) return CodecStatus::kMismatch;
  out->clear();
  auto refuse = [&](CodecStatus status, const char* why) {
    std::snprintf(info->message, sizeof info->message, "%s", why);
    return status;
  };

  if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16) {
    return refuse(CodecStatus::kUnsupported, "samples of 8 or 16 bits only");
  }
  if (layout.samplesPerPixel == 0 || layout.samplesPerPixel > 4) {
    return refuse(CodecStatus::kUnsupported, "1 to 4 samples per pixel only");
  }
  if (layout.rows == 0 || layout.columns == 0 || layout.bitsStored == 0 ||
      layout.bitsStored > layout.bitsAllocated || in.size() != NativeFrameBytes(layout)) {
    return refuse(CodecStatus::kMismatch, "the input is not a frame of the layout");
  }
  const uint32_t spp = layout.samplesPerPixel;
  const bool mct = colourTransform && spp == 3;

  // What OpenJPEG takes of the options (ISO 15444-1 A.5.1, A.6.1).
  const FILEJ2KOPTIONS& o = options;
  const uint64_t x1 = uint64_t{o.imageOffsetX} + layout.columns, y1 = uint64_t{o.imageOffsetY} + layout.rows;
  if (x1 > UINT32_MAX || y1 > UINT32_MAX) return refuse(CodecStatus::kMismatch, "image offset too large");
  // OpenJPEG takes the tile grid's origin as int.
  if (o.tileOffsetX > INT32_MAX || o.tileOffsetY > INT32_MAX) {
    return refuse(CodecStatus::kMismatch, "tile offset beyond 2^31");
  }
  if (o.tileWidth == 0 || o.tileHeight == 0 || o.tileOffsetX > o.imageOffsetX || o.tileOffsetY > o.imageOffsetY ||
      uint64_t{o.tileOffsetX} + o.tileWidth <= o.imageOffsetX ||
      uint64_t{o.tileOffsetY} + o.tileHeight <= o.imageOffsetY) {
    return refuse(CodecStatus::kMismatch, "the first tile must hold the image's origin");
  }
  const uint64_t tilesAcross = (x1 - o.tileOffsetX + o.tileWidth - 1) / o.tileWidth;
  const uint64_t tilesDown = (y1 - o.tileOffsetY + o.tileHeight - 1) / o.tileHeight;
  if (tilesAcross * tilesDown > kMaxTiles) return refuse(CodecStatus::kMismatch, "more than 16384 tiles");
  if (o.progression > J2K_PROGRESSION_CPRL || o.guardBits > 7 || !CodeBlockSide(o.codeBlockWidth) ||
      !CodeBlockSide(o.codeBlockHeight) || o.codeBlockWidth * o.codeBlockHeight > 4096) {
    return refuse(CodecStatus::kMismatch, "progression, guard bits or code-block size out of range");
  }
  uint32_t dx[4] = {1, 1, 1, 1}, dy[4] = {1, 1, 1, 1};
  for (uint32_t c = 0; c < std::min(spp, 3u); ++c) {
    dx[c] = o.subsampling[2 * c];
    dy[c] = o.subsampling[2 * c + 1];
    if (dx[c] == 0 || dx[c] > 255 || dy[c] == 0 || dy[c] > 255) {
      return refuse(CodecStatus::kMismatch, "sub-sampling out of 1...255");
    }
  }
  if (mct && (dx[0] != dx[1] || dx[0] != dx[2] || dy[0] != dy[1] || dy[0] != dy[2])) {
    return refuse(CodecStatus::kMismatch, "the colour transform needs components of one size");
  }

  // The size budget of a lossy frame, in bytes of the native frame.
  const double nativeBytes = static_cast<double>(NativeFrameBytes(layout));
  double budget = 0;  // 0: no limit
  if (!lossless) {
    switch (o.compressionControl) {
      case J2K_CONTROL_LOSSLESS: break;
      case J2K_CONTROL_RATIO:
        if (!(o.ratio > 0)) return refuse(CodecStatus::kMismatch, "the ratio must be positive");
        if (o.ratio > 1) budget = nativeBytes / o.ratio;
        break;
      case J2K_CONTROL_SIZE:
        if (o.targetSize == 0) return refuse(CodecStatus::kMismatch, "the target size must be positive");
        budget = o.targetSize;
        break;
      case J2K_CONTROL_QUALITY: budget = nativeBytes / std::clamp(quality, 2, 255); break;
      default: return refuse(CodecStatus::kMismatch, "compression control out of 0...3");
    }
  }

  Resources r;
  std::vector<opj_image_cmptparm_t> parms;
  std::vector<std::vector<uint32_t>> gridColumns, gridRows;
  uint32_t smallestSide = UINT32_MAX;
  try {
    parms.resize(spp);
    gridColumns.resize(spp);
    gridRows.resize(spp);
    for (uint32_t c = 0; c < spp; ++c) {
      gridColumns[c] = GridPoints(o.imageOffsetX, layout.columns, dx[c]);
      gridRows[c] = GridPoints(o.imageOffsetY, layout.rows, dy[c]);
      opj_image_cmptparm_t& p = parms[c];
      std::memset(&p, 0, sizeof p);
      p.dx = dx[c];
      p.dy = dy[c];
      p.w = static_cast<OPJ_UINT32>(gridColumns[c].size());
      p.h = static_cast<OPJ_UINT32>(gridRows[c].size());
      p.x0 = CeilDiv(o.imageOffsetX, dx[c]);
      p.y0 = CeilDiv(o.imageOffsetY, dy[c]);
      p.prec = layout.bitsStored;
      p.sgnd = layout.isSigned ? 1 : 0;
      smallestSide = std::min({smallestSide, p.w, p.h});
    }
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  if (smallestSide == 0) return refuse(CodecStatus::kMismatch, "a sub-sampled component has no samples");
  r.image = opj_image_create(spp, parms.data(), spp >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  if (!r.image) return CodecStatus::kNoMemory;
  opj_image_t& image = *r.image;
  image.x0 = o.imageOffsetX;
  image.y0 = o.imageOffsetY;
  image.x1 = static_cast<OPJ_UINT32>(x1);
  image.y1 = static_cast<OPJ_UINT32>(y1);
  for (uint32_t c = 0; c < spp; ++c) {
    if (layout.bitsAllocated == 8) {
      FillComponent<1>(in.data(), layout, c, gridColumns[c], gridRows[c], image.comps[c].data);
    } else {
      FillComponent<2>(in.data(), layout, c, gridColumns[c], gridRows[c], image.comps[c].data);
    }
  }

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  parameters.cp_disto_alloc = 1;
  parameters.irreversible = lossless ? 0 : 1;
  parameters.tcp_mct = mct ? 1 : 0;
  // OpenJPEG reads a layer's rate as the ratio to the components at their
  // precision (numcomps * prec of the first component per pixel, over the
  // whole image area), and spreads it over the tiles by area.
  parameters.tcp_rates[0] = 0;
  if (budget > 0) {
    const double area = static_cast<double>(layout.columns) * layout.rows;
    const double rate = spp * layout.bitsStored * area / (8.0 * dx[0] * dy[0] * budget);
    if (rate > 1) parameters.tcp_rates[0] = static_cast<float>(rate);
  }
  // OpenJPEG wants every resolution to fit a nominal tile as well, and
  // every tile-component to keep a sample at each resolution.
  info->levels = std::min({o.levels, FloorLog2(smallestSide), FloorLog2(std::min(o.tileWidth, o.tileHeight)),
                           kMaxLevels});
  for (uint32_t c = 0; c < spp; ++c) {
    info->levels = std::min({info->levels,
                             LevelsKeepingSamples(o.tileOffsetX, o.tileWidth, o.imageOffsetX, x1, dx[c]),
                             LevelsKeepingSamples(o.tileOffsetY, o.tileHeight, o.imageOffsetY, y1, dy[c])});
  }
  parameters.numresolution = static_cast<int>(info->levels) + 1;
  parameters.cblockw_init = static_cast<int>(o.codeBlockWidth);
  parameters.cblockh_init = static_cast<int>(o.codeBlockHeight);
  parameters.prog_order = static_cast<OPJ_PROG_ORDER>(o.progression);
  parameters.tile_size_on = OPJ_TRUE;
  parameters.cp_tx0 = static_cast<int>(o.tileOffsetX);
  parameters.cp_ty0 = static_cast<int>(o.tileOffsetY);
  parameters.cp_tdx = static_cast<int>(std::min<uint32_t>(o.tileWidth, INT32_MAX));
  parameters.cp_tdy = static_cast<int>(std::min<uint32_t>(o.tileHeight, INT32_MAX));
  info->tiles = static_cast<uint32_t>(tilesAcross * tilesDown);
  info->multiComponentTransform = mct;

  Sink sink;
  sink.bytes = out;
  r.codec = opj_create_compress(OPJ_CODEC_J2K);
  if (!r.codec) return CodecStatus::kNoMemory;
  opj_set_info_handler(r.codec, Ignore, &sink);
  opj_set_warning_handler(r.codec, KeepMessage, &sink);
  opj_set_error_handler(r.codec, KeepMessage, &sink);
  auto failed = [&](CodecStatus otherwise) {
    std::memcpy(info->message, sink.message, sizeof info->message);
    out->clear();
    return sink.noMemory ? CodecStatus::kNoMemory : otherwise;
  };
  if (!opj_setup_encoder(r.codec, &parameters, r.image)) return failed(CodecStatus::kMismatch);
  char guardBits[16];
  std::snprintf(guardBits, sizeof guardBits, "GUARD_BITS=%u", o.guardBits);
  const char* const extra[] = {guardBits, nullptr};
  if (!opj_encoder_set_extra_options(r.codec, extra)) return failed(CodecStatus::kMismatch);

  r.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  if (!r.stream) return CodecStatus::kNoMemory;
  opj_stream_set_user_data(r.stream, &sink, nullptr);
  opj_stream_set_write_function(r.stream, Write);
  opj_stream_set_skip_function(r.stream, Skip);
  opj_stream_set_seek_function(r.stream, Seek);
  try {
    out->reserve(static_cast<size_t>(budget > 0 ? budget + 1024 : nativeBytes / 2 + 1024));
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  if (!opj_start_compress(r.codec, r.image, r.stream) || !opj_encode(r.codec, r.stream) ||
      !opj_end_compress(r.codec, r.stream)) {
    return failed(CodecStatus::kMismatch);
  }
  // The stream flushes its buffer on destruction too; do it now so the
  // vector is complete when we return.
  opj_stream_destroy(r.stream);
  r.stream = nullptr;
  if (sink.noMemory) return failed(CodecStatus::kNoMemory);
  std::memcpy(info->message, sink.message, sizeof info->message);
  return CodecStatus::kOk;
}

}  // namespace zd::codec
