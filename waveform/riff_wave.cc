// RIFF/WAVE in memory. Every chunk size comes from the file, so each is
// checked against the bytes that follow it before it is used.
#include "waveform/riff_wave.h"

#include <zdicom/errors.h>

#include <algorithm>
#include <cstring>

namespace zd::waveform {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

constexpr uint16_t kExtensible = 0xFFFE;

}  // namespace

uint16_t ParseWave(const uint8_t* bytes, size_t size, WaveFormat* out) {
  *out = WaveFormat{};
  if (bytes == nullptr || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    return DICOM_ERROR_READ;
  }
  // A RIFF size past the end of the file is believed only as far as the file goes.
  const uint64_t riffEnd = std::min<uint64_t>(uint64_t{U32(bytes + 4)} + 8, size);
  bool haveFormat = false;
  uint64_t at = 12;
  while (at + 8 <= riffEnd) {
    const uint8_t* chunk = bytes + at;
    const uint64_t length = U32(chunk + 4);
    if (length > riffEnd - at - 8) return DICOM_ERROR_READ;  // a chunk that claims more than is there
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // 16 bytes is the PCM form most writers use; the extra size is optional.
      if (length < 16) return DICOM_ERROR_READ;
      out->formatTag = U16(body);
      out->channels = U16(body + 2);
      out->samplesPerSecond = U32(body + 4);
      out->bitsPerSample = U16(body + 14);
      if (out->formatTag == kExtensible && length >= 40) out->formatTag = U16(body + 24);  // subformat GUID
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Samples are meaningless without their format.
      if (!haveFormat || length == 0) return DICOM_ERROR_READ;
      out->data = body;
      out->dataSize = static_cast<size_t>(length);
      return DICOM_SUCCESS;
    }
    at += 8 + length + (length & 1);
  }
  return DICOM_ERROR_READ;
}

std::vector<uint8_t> BuildWave(uint16_t formatTag, uint16_t channels, uint32_t samplesPerSecond,
                               const std::vector<uint8_t>& samples) {
  const size_t pad = samples.size() & 1;
  std::vector<uint8_t> out(46 + samples.size() + pad, 0);
  uint8_t* p = out.data();
  auto id = [&p](const char* s) {
    std::memcpy(p, s, 4);
    p += 4;
  };
  auto u16 = [&p](uint32_t v) {
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
  };
  auto u32 = [&u16](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  id("RIFF");
  u32(static_cast<uint32_t>(out.size() - 8));
  id("WAVE");
  id("fmt ");
  u32(18);
  u16(formatTag);
  u16(channels);
  u32(samplesPerSecond);
  u32(static_cast<uint32_t>(uint64_t{channels} * samplesPerSecond));
  u16(channels);  // block align: one byte per channel
  u16(8);
  u16(0);
  id("data");
  u32(static_cast<uint32_t>(samples.size()));
  if (!samples.empty()) std::memcpy(p, samples.data(), samples.size());
  return out;
}

}  // namespace zd::waveform
