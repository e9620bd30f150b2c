// ZDicomDS: the piece layer. A value is a list of pieces, runs of bytes in
// streams; edits rearrange the list and append new bytes to the temporary
// stream, so no value is ever copied whole and source files are never
// written.
#include <zdicom/dataset.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dataset/byte_order.h"
#include "dataset/element_rules.h"
#include "dictionary/allocator.h"

namespace {

struct Piece {
  uint32_t offset;
  ZDicomFile* stream;
  uint32_t length;
};

constexpr uint32_t kAll = 0xFFFFFFFFu;
// Conversion work area: a multiple of every unit size.
constexpr uint32_t kChunk = 64 * 1024;

std::vector<Piece> LoadPieces(const DICOMELEMENT* e) {
  std::vector<Piece> pieces;
  pieces.reserve(e->pieceCount + 2);
  for (uint32_t i = 0; i < e->pieceCount; ++i) {
    // Empty pieces carry nothing; a value of no bytes is no piece.
    if (e->pieceLengths[i] != 0) pieces.push_back({e->pieceOffsets[i], e->pieceStreams[i], e->pieceLengths[i]});
  }
  return pieces;
}

uint8_t PadByte(uint16_t vr) { return vr == VR_UI || vr == VR_OB ? 0x00 : 0x20; }

unsigned UnitSize(uint16_t vr) { return zd::SwapUnitOf(vr); }

}  // namespace

bool ZDicomDS::ResizePieces(DICOMELEMENT* e, uint32_t count) {
  if (count <= e->pieceCount && e->pieceOffsets != nullptr) return true;
  auto* offsets = static_cast<uint32_t*>(zd::alloc::Allocate(count, sizeof(uint32_t)));
  auto* streams = static_cast<ZDicomFile**>(zd::alloc::Allocate(count, sizeof(ZDicomFile*)));
  auto* lengths = static_cast<uint32_t*>(zd::alloc::Allocate(count, sizeof(uint32_t)));
  if (offsets == nullptr || streams == nullptr || lengths == nullptr) {
    zd::alloc::Free(offsets);
    zd::alloc::Free(streams);
    zd::alloc::Free(lengths);
    return false;
  }
  zd::alloc::Free(e->pieceOffsets);
  zd::alloc::Free(e->pieceStreams);
  zd::alloc::Free(e->pieceLengths);
  e->pieceOffsets = offsets;
  e->pieceStreams = streams;
  e->pieceLengths = lengths;
  return true;
}

namespace {

// Installs a new piece list; an empty list becomes the one empty piece a
// new element has. False (old list kept) when memory runs out.
template <class Owner>
bool StorePieces(Owner* ds, DICOMELEMENT* e, const std::vector<Piece>& pieces, ZDicomFile* temp,
                 bool (Owner::*resize)(DICOMELEMENT*, uint32_t)) {
  if (pieces.empty()) {
    if (!(ds->*resize)(e, 1)) return false;
    e->pieceOffsets[0] = 0xFFFFFFFFu;
    e->pieceStreams[0] = temp;
    e->pieceLengths[0] = 0;
    e->pieceCount = 1;
    return true;
  }
  if (!(ds->*resize)(e, static_cast<uint32_t>(pieces.size()))) return false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    e->pieceOffsets[i] = pieces[i].offset;
    e->pieceStreams[i] = pieces[i].stream;
    e->pieceLengths[i] = pieces[i].length;
  }
  e->pieceCount = static_cast<uint32_t>(pieces.size());
  return true;
}

// Splits the list so that a piece boundary falls at `at`; returns the index
// of the first piece at or after it.
size_t SplitAt(std::vector<Piece>& pieces, uint32_t at) {
  uint32_t start = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (at == start) return i;
    if (at < start + pieces[i].length) {
      uint32_t head = at - start;
      Piece tail{pieces[i].offset + head, pieces[i].stream, pieces[i].length - head};
      pieces[i].length = head;
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
      return i + 1;
    }
    start += pieces[i].length;
  }
  return pieces.size();
}

}  // namespace

void ZDicomDS::ClearValue(DICOMELEMENT* e) {
  FreeCachedValue(e);
  // Piece arrays always hold at least one entry.
  e->pieceOffsets[0] = 0xFFFFFFFFu;
  e->pieceStreams[0] = &tempStream_;
  e->pieceLengths[0] = 0;
  e->pieceCount = 1;
  e->length = 0;
}

void ZDicomDS::ConvertFileBinaryValue(void* buffer, uint32_t length, uint16_t vr, uint32_t littleEndian) {
  if (buffer == nullptr || (littleEndian != 0) == zd::kHostLittleEndian) return;
  zd::SwapUnits(buffer, length, UnitSize(vr));
}

uint32_t ZDicomDS::GetFileBinaryIndex(DICOMELEMENT* e, uint32_t* offset) {
  if (e == nullptr || offset == nullptr) return 0;
  if (e->pieceCount == 0 || e->length == 0 || e->length == UNDEFINED_LENGTH) {
    *offset = 0;
    return 0;
  }
  uint32_t at = std::min(*offset, e->length - 1);
  for (uint32_t i = 0; i < e->pieceCount; ++i) {
    if (at < e->pieceLengths[i]) {
      *offset = at;
      return i;
    }
    at -= e->pieceLengths[i];
  }
  *offset = 0;
  return e->pieceCount - 1;
}

uint32_t ZDicomDS::GetFileBinaryValue(DICOMELEMENT* e, void* buffer, uint32_t offset, uint32_t length) {
  if (e == nullptr || buffer == nullptr || e->length == UNDEFINED_LENGTH || length == kAll ||
      offset >= e->length) {
    return 0;
  }
  if (length == 0) return 1;
  const uint32_t n = std::min(length, e->length - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  uint32_t start = 0;
  for (uint32_t i = 0; i < e->pieceCount && done < n; ++i) {
    const uint32_t len = e->pieceLengths[i];
    const uint32_t at = offset + done;
    if (at < start + len) {
      const uint32_t inside = at - start;
      const uint32_t take = std::min(len - inside, n - done);
      ZDicomFile* s = e->pieceStreams[i];
      if (s == nullptr || !s->SeekTo(e->pieceOffsets[i] + inside) || !s->Read(out + done, take)) return 0;
      done += take;
    }
    start += len;
  }
  if (done != n) return 0;  // the pieces are shorter than the length says
  ConvertFileBinaryValue(out, n, e->vr, IsStoredLittleEndian(e));
  return 1;
}

// Writes bytes (or zeros for a null buffer) at the end of the temporary
// stream in stored order; the caller's buffer is left as it was.
bool ZDicomDS::AppendToTemp(const void* buffer, uint32_t length, uint16_t vr, bool littleEndian,
                            uint32_t* start) {
  if (!OpenTempStream() || !tempStream_.Seek(0, 2)) return false;
  *start = tempStream_.Tell();
  const bool swap = littleEndian != zd::kHostLittleEndian && UnitSize(vr) > 1;
  if (buffer != nullptr && !swap) return tempStream_.Write(buffer, length);
  std::vector<uint8_t> work(std::min(length, kChunk));
  for (uint32_t done = 0; done < length;) {
    uint32_t n = std::min(length - done, kChunk);
    if (buffer != nullptr) {
      std::memcpy(work.data(), static_cast<const uint8_t*>(buffer) + done, n);
      zd::SwapUnits(work.data(), n, UnitSize(vr));
    }
    if (!tempStream_.Write(work.data(), n)) return false;
    done += n;
  }
  return true;
}

namespace {

// The insertion and deletion steps shared by the padded and unpadded forms.
struct Editor {
  ZDicomDS* ds;
  ZDicomFile* temp;
};

}  // namespace

uint32_t ZDicomDS::InsertBinaryValue(DICOMELEMENT* e, void* buffer, uint32_t offset, uint32_t length) {
  if (e == nullptr || e->length == UNDEFINED_LENGTH || length == kAll || !CheckElement(e)) return 0;
  if (length == 0) return 1;
  uint32_t start;
  if (!AppendToTemp(buffer, length, e->vr, IsStoredLittleEndian(e), &start)) return 0;
  std::vector<Piece> pieces = LoadPieces(e);
  size_t at = offset >= e->length ? pieces.size() : SplitAt(pieces, offset);
  pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), Piece{start, &tempStream_, length});
  if (!StorePieces(this, e, pieces, &tempStream_, &ZDicomDS::ResizePieces)) return 0;
  e->length += length;
  return 1;
}

uint32_t ZDicomDS::InsertFileBinaryValue(DICOMELEMENT* e, void* buffer, uint32_t offset, uint32_t length) {
  if (!InsertBinaryValue(e, buffer, offset, length)) return 0;
  if ((e->length & 1) != 0) {
    uint8_t pad = PadByte(e->vr);
    return InsertBinaryValue(e, &pad, kAll, 1);
  }
  return 1;
}

uint32_t ZDicomDS::DeleteFileBinaryValue(DICOMELEMENT* e, uint32_t offset, uint32_t length) {
  if (e == nullptr || e->length == UNDEFINED_LENGTH) return 0;
  if (offset >= e->length) return 1;
  const uint32_t n = std::min(length, e->length - offset);
  if (n == 0) return 1;
  std::vector<Piece> pieces = LoadPieces(e);
  size_t from = SplitAt(pieces, offset);
  size_t to = SplitAt(pieces, offset + n);
  pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(from), pieces.begin() + static_cast<std::ptrdiff_t>(to));
  if (!StorePieces(this, e, pieces, &tempStream_, &ZDicomDS::ResizePieces)) return 0;
  e->length -= n;
  if ((e->length & 1) != 0) {
    uint8_t pad = PadByte(e->vr);
    return InsertBinaryValue(e, &pad, kAll, 1);
  }
  return 1;
}

uint32_t ZDicomDS::SetFileBinaryValue(DICOMELEMENT* e, void* buffer, uint32_t offset, uint32_t length) {
  if (e == nullptr || buffer == nullptr || e->length == UNDEFINED_LENGTH || length == kAll) return 0;
  if (length == 0) return DeleteFileBinaryValue(e, offset, kAll);
  if (e->length == 0 || offset >= e->length) return InsertFileBinaryValue(e, buffer, kAll, length);

  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint32_t overlap = std::min(length, e->length - offset);
  std::vector<Piece> pieces = LoadPieces(e);
  // Which pieces does the overlap touch, and are they all ours to write?
  bool allTemp = true;
  uint32_t start = 0;
  for (const Piece& p : pieces) {
    if (start < offset + overlap && offset < start + p.length && p.stream != &tempStream_) allTemp = false;
    start += p.length;
  }
  if (allTemp) {
    const bool little = IsStoredLittleEndian(e);
    const unsigned unit = UnitSize(e->vr);
    const bool swap = little != zd::kHostLittleEndian && unit > 1;
    std::vector<uint8_t> work;
    start = 0;
    for (const Piece& p : pieces) {
      const uint32_t lo = std::max(start, offset);
      const uint32_t hi = std::min(start + p.length, offset + overlap);
      if (lo < hi) {
        const uint8_t* src = in + (lo - offset);
        if (swap) {
          // Units may straddle pieces: convert the whole overlap once.
          if (work.empty()) {
            work.assign(in, in + overlap);
            zd::SwapUnits(work.data(), overlap, unit);
          }
          src = work.data() + (lo - offset);
        }
        if (!tempStream_.SeekTo(p.offset + (lo - start)) || !tempStream_.Write(src, hi - lo)) return 0;
      }
      start += p.length;
    }
  } else {
    // Bytes of a source file are never written: the overlap is cut out and
    // the new bytes go in as a piece of the temporary stream. Neither step
    // pads, so an overwrite keeps the value's length.
    const uint32_t savedLength = e->length;
    std::vector<Piece> saved = pieces;
    size_t from = SplitAt(pieces, offset);
    size_t to = SplitAt(pieces, offset + overlap);
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(from), pieces.begin() + static_cast<std::ptrdiff_t>(to));
    uint32_t at;
    if (!AppendToTemp(in, overlap, e->vr, IsStoredLittleEndian(e), &at)) return 0;
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(from), Piece{at, &tempStream_, overlap});
    if (!StorePieces(this, e, pieces, &tempStream_, &ZDicomDS::ResizePieces)) {
      e->length = savedLength;
      return 0;
    }
  }
  if (overlap < length) return InsertFileBinaryValue(e, const_cast<uint8_t*>(in + overlap), kAll, length - overlap);
  return 1;
}

uint32_t ZDicomDS::GetBinaryValue(DICOMELEMENT* e, void* buffer, uint32_t offset, uint32_t length) {
  if (!CheckElement(e)) return 0;
  return GetFileBinaryValue(e, buffer, offset, length);
}
