// ZDicomDS: byte-order aware stream transfers shared by reader and writer.
#include <zdicom/dataset.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dataset/byte_order.h"
#include "dataset/element_rules.h"

using zd::SwapUnitOf;

bool ZDicomDS::Read(ZDicomFile* stream, void* buffer, uint32_t length, uint16_t vr, bool nativeOrder) {
  if (stream == nullptr || !stream->Read(buffer, length)) return false;
  if (!nativeOrder) zd::SwapUnits(buffer, length, SwapUnitOf(vr));
  return true;
}

bool ZDicomDS::Write(ZDicomFile* stream, const void* buffer, uint32_t length, uint16_t vr, bool nativeOrder) {
  if (stream == nullptr || buffer == nullptr) return false;
  const unsigned unit = nativeOrder ? 1 : SwapUnitOf(vr);
  if (unit == 1) return stream->Write(buffer, length);
  // Swap a copy, chunk by chunk: the caller's buffer stays as it was.
  constexpr uint32_t kChunk = 64 * 1024;  // a multiple of every unit
  uint8_t work[kChunk];
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(length - done, kChunk);
    std::memcpy(work, static_cast<const uint8_t*>(buffer) + done, n);
    zd::SwapUnits(work, n, unit);
    if (!stream->Write(work, n)) return false;
    done += n;
  }
  return true;
}

uint32_t ZDicomDS::CopyFileBinaryValue(DICOMELEMENT* element, uint32_t offset, uint32_t length, uint16_t vr,
                                       bool nativeOrder, ZDicomFile* stream, uint32_t streamOffset) {
  if (length == 0) return 1;
  if (element == nullptr || stream == nullptr) return 0;
  constexpr uint32_t kLargeChunk = 51200;
  const bool plainRead = SwapUnitOf(element->vr) == 1 || IsStoredLittleEndian(element) == zd::kHostLittleEndian;
  const bool plainWrite = nativeOrder || SwapUnitOf(vr) == 1;
  if (plainRead && plainWrite && length >= kLargeChunk && element->length != UNDEFINED_LENGTH &&
      static_cast<uint64_t>(offset) + length <= element->length) {
    // Bytes that need no turning around go piece by piece from stream to
    // stream (between files, without passing through the process).
    uint32_t done = 0;
    uint32_t start = 0;
    for (uint32_t i = 0; i < element->pieceCount && done < length; ++i) {
      const uint32_t pieceLength = element->pieceLengths[i];
      const uint32_t at = offset + done;
      if (at < start + pieceLength) {
        const uint32_t inside = at - start;
        const uint32_t take = std::min(pieceLength - inside, length - done);
        ZDicomFile* source = element->pieceStreams[i];
        if (source == nullptr || !stream->SeekTo(streamOffset + done) ||
            !stream->CopyFrom(source, element->pieceOffsets[i] + inside, take)) {
          return 0;
        }
        done += take;
      }
      start += pieceLength;
    }
    return done == length ? 1 : 0;
  }
  // Large values move in 50 KB chunks; a failed allocation falls back to a
  // small stack buffer rather than failing the copy.
  constexpr uint32_t kSmallChunk = 1024;
  uint8_t small[kSmallChunk];
  std::vector<uint8_t> large;
  uint8_t* chunk = small;
  uint32_t chunkSize = kSmallChunk;
  if (length >= kSmallChunk) {
    try {
      large.resize(kLargeChunk);
      chunk = large.data();
      chunkSize = kLargeChunk;
    } catch (...) {
    }
  }
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(length - done, chunkSize);
    if (!GetFileBinaryValue(element, chunk, offset + done, n)) return 0;
    if (!stream->SeekTo(streamOffset + done) || !Write(stream, chunk, n, vr, nativeOrder)) return 0;
    done += n;
  }
  return 1;
}
