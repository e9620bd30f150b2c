// kernel/filters/j2k/j2k_codec.cc: JPEG 2000 decoding through OpenJPEG 2.5.
//
// The codestream is read from the caller's span through OpenJPEG's stream
// callbacks (no temporary file), its messages go to our own handlers, and
// the header is checked against the expected frame before OpenJPEG
// allocates anything for the tiles.
#include "kernel/filters/j2k/j2k_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/isolated_call.h"

namespace zd::codec {
namespace {

constexpr uint8_t kSoc[] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC then SIZ: a codestream's first bytes
constexpr uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr OPJ_UINT32 kHtCodeBlocks = 0x40;  // SPcod code-block style bit 6 (15444-15)

// A whole codestream ends with EOC (FF D9); the fragment may add a pad
// byte (zero, or FF from some writers). EOC cannot occur in packet data
// (ISO 15444-1 bit stuffing), so a look at the last few bytes is enough.
bool EndsWithEoc(std::span<const uint8_t> data) {
  const size_t from = data.size() > 8 ? data.size() - 8 : 0;
  for (size_t i = data.size(); i >= from + 2; --i) {
    if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) return true;
  }
  return false;
}

bool StartsWith(std::span<const uint8_t> data, const uint8_t* prefix, size_t length) {
  return data.size() >= length && std::memcmp(data.data(), prefix, length) == 0;
}

// The span OpenJPEG reads, and what happened while it read.
struct Source {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  bool ranOut = false;  // a skip or seek went past the span's end
  char message[160] = {};
};

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<Source*>(user);
  // OpenJPEG reads ahead a buffer at a time: a short read is no sign of a
  // short stream.
  const size_t left = s->size - s->position;
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min<size_t>(count, left);
  std::memcpy(buffer, s->data + s->position, n);
  s->position += n;
  return n;
}

OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<Source*>(user);
  if (count < 0) {
    const size_t back = std::min<size_t>(static_cast<size_t>(-count), s->position);
    s->position -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const size_t left = s->size - s->position;
  if (static_cast<uint64_t>(count) > left) s->ranOut = true;
  if (left == 0) return -1;
  const size_t n = std::min<size_t>(static_cast<size_t>(count), left);
  s->position += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL Seek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<Source*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > s->size) {
    s->ranOut = true;
    return OPJ_FALSE;
  }
  s->position = static_cast<size_t>(to);
  return OPJ_TRUE;
}

// OpenJPEG's messages are kept, not printed: the last error or warning
// explains a failure to the caller.
void KeepMessage(const char* text, void* user) {
  auto* s = static_cast<Source*>(user);
  std::snprintf(s->message, sizeof s->message, "%s", text ? text : "");
  const size_t n = std::strlen(s->message);
  if (n > 0 && s->message[n - 1] == '\n') s->message[n - 1] = '\0';
}
void Ignore(const char*, void*) {}

struct Resources {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  opj_codestream_info_v2_t* cstr = nullptr;
  ~Resources() {
    if (cstr) opj_destroy_cstr_info(&cstr);
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

// Samples of one component into the frame: `step` bytes between two of
// its samples, `bytes` per sample, little endian.
template <size_t kBytes>
void CopyComponent(const OPJ_INT32* src, size_t count, uint8_t* dst, size_t step) {
  for (size_t p = 0; p < count; ++p) {
    const uint32_t v = static_cast<uint32_t>(src[p]);
    uint8_t* d = dst + p * step;
    for (size_t b = 0; b < kBytes; ++b) d[b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

}  // namespace

bool StartsJ2kFrame(std::span<const uint8_t> data) {
  return StartsWith(data, kSoc, sizeof kSoc) || StartsWith(data, kJp2Signature, sizeof kJp2Signature);
}

size_t JoinJ2kFragments(std::span<const std::span<const uint8_t>> fragments, size_t first,
                        std::vector<uint8_t>* frame) {
  frame->clear();
  if (first >= fragments.size()) return fragments.size();
  size_t next = first + 1;
  while (next < fragments.size() && !StartsJ2kFrame(fragments[next])) ++next;
  try {
    size_t total = 0;
    for (size_t i = first; i < next; ++i) total += fragments[i].size();
    frame->reserve(total);
    for (size_t i = first; i < next; ++i) frame->insert(frame->end(), fragments[i].begin(), fragments[i].end());
  } catch (const std::bad_alloc&) {
    frame->clear();  // decoding an empty frame reports it as truncated
  }
  return next;
}

namespace {

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// The bytes of the contiguous codestream box of a JP2 file (ISO 15444-1 I.4).
std::span<const uint8_t> Jp2Codestream(std::span<const uint8_t> in) {
  size_t at = 0;
  while (at + 8 <= in.size()) {
    uint64_t length = Be32(&in[at]);
    size_t header = 8;
    if (length == 1) {
      if (at + 16 > in.size()) break;
      length = (uint64_t{Be32(&in[at + 8])} << 32) | Be32(&in[at + 12]);
      header = 16;
    } else if (length == 0) {
      length = in.size() - at;  // to the end of the file
    }
    if (length < header) break;
    if (std::memcmp(&in[at + 4], "jp2c", 4) == 0) {
      const size_t end = static_cast<size_t>(std::min<uint64_t>(at + length, in.size()));
      return in.subspan(at + header, end - at - header);
    }
    if (length > in.size() - at) break;
    at += static_cast<size_t>(length);
  }
  return {};
}

// Marker segments from `at` up to SOT or SOD (or where the bytes end);
// true when a COD or COC selects HT code-blocks (code-block style bit 6).
bool HeaderSelectsHt(std::span<const uint8_t> cs, size_t& at, uint32_t& components) {
  while (at + 4 <= cs.size() && cs[at] == 0xFF) {
    const uint32_t marker = cs[at + 1];
    if (marker == 0x90 || marker == 0x93) return false;  // SOT, SOD: the header ends
    const size_t length = Be16(&cs[at + 2]);
    if (length < 2 || at + 2 + length > cs.size()) return false;
    const uint8_t* d = &cs[at + 4];
    const size_t n = length - 2;
    if (marker == 0x51 && n >= 36) components = Be16(d + 34);  // SIZ: Csiz
    if (marker == 0x52 && n >= 9 && (d[8] & kHtCodeBlocks) != 0) return true;  // COD
    if (marker == 0x53) {                                                      // COC
      const size_t c = components < 257 ? 1 : 2;
      if (n >= c + 5 && (d[c + 4] & kHtCodeBlocks) != 0) return true;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace

bool UsesHtCodeBlocks(std::span<const uint8_t> in) {
  std::span<const uint8_t> cs = in;
  if (!(in.size() >= 2 && in[0] == 0xFF && in[1] == 0x4F)) cs = Jp2Codestream(in);
  if (cs.size() < 2 || cs[0] != 0xFF || cs[1] != 0x4F) return false;
  uint32_t components = 0;
  size_t at = 2;
  if (HeaderSelectsHt(cs, at, components)) return true;
  // Tile-parts: SOT with the tile-part's length, its header, then its data.
  while (at + 12 <= cs.size() && cs[at] == 0xFF && cs[at + 1] == 0x90) {
    const size_t start = at;
    const uint32_t tilePartLength = Be32(&cs[at + 6]);
    at += 12;
    if (HeaderSelectsHt(cs, at, components)) return true;
    if (tilePartLength == 0 || tilePartLength < 12 || start + tilePartLength > cs.size()) break;  // to the end
    at = start + tilePartLength;
  }
  return false;
}

namespace {

// OpenJPEG on one codestream whose geometry the caller has checked.
CodecStatus DecodeWithOpenJpeg(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                               J2kFrameInfo* info, bool jp2, size_t bytes) {
  const size_t pixels = static_cast<size_t>(uint64_t{layout.rows} * layout.columns);
  const size_t spp = layout.samplesPerPixel;
  Source source;
  source.data = in.data();
  source.size = in.size();
  Resources r;
  r.codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  if (!r.codec) return CodecStatus::kNoMemory;
  opj_set_info_handler(r.codec, Ignore, &source);
  opj_set_warning_handler(r.codec, KeepMessage, &source);
  opj_set_error_handler(r.codec, KeepMessage, &source);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(r.codec, &parameters)) return CodecStatus::kNoMemory;
  // Non-strict: a stream cut short still yields the tiles and layers it has.
  opj_decoder_set_strict_mode(r.codec, OPJ_FALSE);

  r.stream = opj_stream_create(std::min<size_t>(std::max<size_t>(in.size(), 1), OPJ_J2K_STREAM_CHUNK_SIZE), OPJ_TRUE);
  if (!r.stream) return CodecStatus::kNoMemory;
  opj_stream_set_user_data(r.stream, &source, nullptr);
  opj_stream_set_user_data_length(r.stream, in.size());
  opj_stream_set_read_function(r.stream, Read);
  opj_stream_set_skip_function(r.stream, Skip);
  opj_stream_set_seek_function(r.stream, Seek);

  const bool whole = EndsWithEoc(in);
  auto failed = [&](CodecStatus otherwise) {
    std::memcpy(info->message, source.message, sizeof info->message);
    return !whole || source.ranOut ? CodecStatus::kTruncated : otherwise;
  };
  if (!opj_read_header(r.stream, r.codec, &r.image) || !r.image) return failed(CodecStatus::kMalformed);

  const opj_image_t& image = *r.image;
  info->components = static_cast<uint16_t>(std::min<OPJ_UINT32>(image.numcomps, UINT16_MAX));
  if (image.numcomps > 0 && image.comps) {
    info->precision = static_cast<uint16_t>(std::min<OPJ_UINT32>(image.comps[0].prec, UINT16_MAX));
    info->isSigned = image.comps[0].sgnd != 0;
  }
  r.cstr = opj_get_cstr_info(r.codec);
  if (r.cstr) {
    info->multiComponentTransform = r.cstr->m_default_tile_info.mct != 0;
    if (r.cstr->m_default_tile_info.tccp_info) {
      info->reversible = r.cstr->m_default_tile_info.tccp_info[0].qmfbid == 1;
      info->highThroughput = (r.cstr->m_default_tile_info.tccp_info[0].cblksty & kHtCodeBlocks) != 0;
    }
  }

  // OpenJPEG sets up every tile before decoding: a grid of tiny tiles
  // claimed by a header would cost gigabytes for a small frame.
  if (r.cstr && uint64_t{r.cstr->tw} * r.cstr->th > 16384) {
    std::snprintf(info->message, sizeof info->message, "%u x %u tiles", r.cstr->tw, r.cstr->th);
    return CodecStatus::kUnsupported;
  }

  // The stream must be the frame the caller expects, component by component.
  if (image.numcomps != spp || image.x1 - image.x0 != layout.columns || image.y1 - image.y0 != layout.rows) {
    std::snprintf(info->message, sizeof info->message, "stream is %ux%u with %u components",
                  image.x1 - image.x0, image.y1 - image.y0, image.numcomps);
    return CodecStatus::kMismatch;
  }
  for (size_t c = 0; c < spp; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    if (comp.dx != 1 || comp.dy != 1 || comp.prec == 0 || comp.prec > layout.bitsAllocated) {
      std::snprintf(info->message, sizeof info->message, "component %zu: subsampling %ux%u, %u bits", c,
                    comp.dx, comp.dy, comp.prec);
      return CodecStatus::kMismatch;
    }
  }

  const bool decoded = opj_decode(r.codec, r.stream, r.image) && opj_end_decompress(r.codec, r.stream);
  const CodecStatus status = decoded ? (!whole || source.ranOut ? CodecStatus::kTruncated : CodecStatus::kOk)
                                     : failed(CodecStatus::kMalformed);
  std::memcpy(info->message, source.message, sizeof info->message);
  if (!decoded && status != CodecStatus::kTruncated) return status;

  const size_t step = layout.planar ? bytes : spp * bytes;
  for (size_t c = 0; c < spp; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    if (!comp.data || comp.w != layout.columns || comp.h != layout.rows) continue;
    uint8_t* dst = out.data() + (layout.planar ? c * pixels * bytes : c * bytes);
    switch (bytes) {
      case 1: CopyComponent<1>(comp.data, pixels, dst, step); break;
      case 2: CopyComponent<2>(comp.data, pixels, dst, step); break;
      default: CopyComponent<4>(comp.data, pixels, dst, step); break;
    }
  }
  return status;
}

}  // namespace

CodecStatus DecodeJ2k(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                      J2kFrameInfo* info) {
  J2kFrameInfo local;
  if (!info) info = &local;
  *info = J2kFrameInfo{};
  std::memset(out.data(), 0, out.size());

  size_t bytes = 0;
  switch (layout.bitsAllocated) {
    case 8: bytes = 1; break;
    case 16: bytes = 2; break;
    case 32: bytes = 4; break;
    default: return CodecStatus::kUnsupported;
  }
  const uint64_t pixels64 = uint64_t{layout.rows} * layout.columns;
  if (pixels64 == 0 || layout.samplesPerPixel == 0 || out.size() != NativeFrameBytes(layout)) {
    return CodecStatus::kMismatch;
  }
  const bool jp2 = StartsWith(in, kJp2Signature, sizeof kJp2Signature);
  if (!jp2 && (in.size() < 2 || in[0] != 0xFF || in[1] != 0x4F)) {
    return in.empty() ? CodecStatus::kTruncated : CodecStatus::kMalformed;
  }
  info->jp2Boxes = jp2;
  if (!UsesHtCodeBlocks(in)) return DecodeWithOpenJpeg(in, layout, out, info, jp2, bytes);

  // The installed OpenJPEG's HT block decoder asserts on some damaged
  // code-blocks, which would end the whole process: HT streams are decoded
  // in a child process, its output and report in memory shared with us.
  info->highThroughput = true;
  std::vector<uint8_t> shared;
  try {
    shared.resize(out.size() + sizeof(J2kFrameInfo));
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  int result = 0;
  const platform::IsolatedStatus ran = platform::RunIsolated(
      shared,
      [&](std::span<uint8_t> into) {
        J2kFrameInfo childInfo;
        childInfo.jp2Boxes = jp2;
        childInfo.highThroughput = true;
        const CodecStatus s = DecodeWithOpenJpeg(in, layout, into.first(out.size()), &childInfo, jp2, bytes);
        std::memcpy(into.data() + out.size(), &childInfo, sizeof childInfo);
        return static_cast<int>(s);
      },
      &result);
  if (ran == platform::IsolatedStatus::kNoMemory) return CodecStatus::kNoMemory;
  if (ran == platform::IsolatedStatus::kStopped) {
    std::snprintf(info->message, sizeof info->message, "the HT decoder stopped on damaged code-blocks");
    return EndsWithEoc(in) ? CodecStatus::kMalformed : CodecStatus::kTruncated;
  }
  std::memcpy(out.data(), shared.data(), out.size());
  std::memcpy(info, shared.data() + out.size(), sizeof *info);
  return static_cast<CodecStatus>(result);
}

}  // namespace zd::codec
