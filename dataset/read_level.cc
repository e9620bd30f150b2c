// ZDicomDS: reading element headers and levels of elements.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/transfer_syntax.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dataset/byte_order.h"
#include "dataset/element_rules.h"
#include "dataset/dataset_aux.h"
#include "dataset/reader.h"
#include "dataset/transfer_syntax.h"

namespace {

using zd::HasLongHeader;
using zd::IsDirectoryOffset;
using zd::detail::ElementHeader;
using zd::detail::LoadContext;


bool IsDelimiter(uint32_t tag) { return tag == TAG_ITEM_DELIMITATION || tag == TAG_SEQUENCE_DELIMITATION; }


// Distance from the stream position to the next FE FF DD E0 (a sequence
// delimitation tag, little endian); 0 when there is none.
uint32_t DistanceToSequenceDelimiter(ZDicomFile* stream) {
  const uint32_t start = stream->Tell();
  static constexpr uint8_t kPattern[4] = {0xFE, 0xFF, 0xDD, 0xE0};
  uint8_t chunk[64 * 1024 + 3];
  uint32_t carried = 0, at = start, found = 0;
  while (true) {
    const uint32_t want = std::min<uint32_t>(64 * 1024, stream->GetSize() > at ? stream->GetSize() - at : 0);
    if (want == 0 || !stream->SeekTo(at) || !stream->Read(chunk + carried, want)) break;
    const uint32_t n = carried + want;
    const uint8_t* hit = std::search(chunk, chunk + n, kPattern, kPattern + 4);
    if (hit != chunk + n) {
      found = at - carried + static_cast<uint32_t>(hit - chunk) - start;
      break;
    }
    // Keep the last 3 bytes: the pattern may straddle two chunks.
    carried = std::min<uint32_t>(3, n);
    std::memmove(chunk, chunk + n - carried, carried);
    at += want;
  }
  stream->SeekTo(start);
  return found;
}

}  // namespace

uint16_t ZDicomDS::ReadHeader(LoadContext& context, uint16_t encoding, ElementHeader* header) {
  ZDicomFile* s = context.stream;
  bool little = (encoding & DS_LITTLE_ENDIAN) != 0;
  bool explicitVr = (encoding & DS_EXPLICIT_VR) != 0;
  uint8_t b[4];
  header->tagOffset = s->Tell();
  if (!s->Read(b, 2)) return DICOM_ERROR_END;
  uint16_t group = zd::Load16(b, little);
  if (!little && group == 0x0200) group = 0x0002;  // a meta element seen in the wrong order
  if (group == 0x0002) {
    little = true;  // the meta group is always explicit VR little endian
    explicitVr = true;
  }
  if (!s->Read(b, 2)) return DICOM_ERROR_READ;
  header->tag = (static_cast<uint32_t>(group) << 16) | zd::Load16(b, little);

  if (group == 0xFFFE && (header->tag == TAG_ITEM || IsDelimiter(header->tag))) {
    if (!s->Read(b, 4)) return DICOM_ERROR_READ;
    header->vr = VR_OB;
    header->vrKnown = true;
    header->length = IsDelimiter(header->tag) ? 0 : zd::Load32(b, little);
    header->headerSize = 8;
    return DICOM_SUCCESS;
  }
  if (group == 0x0002) {
    // A meta element without a VR of the table is implicit VR.
    const uint32_t at = s->Tell();
    if (!s->Read(b, 2)) return DICOM_ERROR_READ;
    if (ZDicomVR::Find(ZDICOM_VR_CODE(b[0], b[1])) == nullptr) explicitVr = false;
    s->SeekTo(at);
  }
  if (explicitVr) {
    if (!s->Read(b, 2)) return DICOM_ERROR_READ;
    header->vr = ZDICOM_VR_CODE(b[0], b[1]);
    header->vrKnown = true;
    if (HasLongHeader(header->vr)) {
      if (!s->Read(b, 2)) return DICOM_ERROR_READ;
      if (header->vr == VR_UT && (b[0] != 0 || b[1] != 0)) {
        // Some writers give UT a short header: the "reserved" bytes are its length.
        header->length = zd::Load16(b, little);
        header->headerSize = 8;
        return DICOM_SUCCESS;
      }
      if (!s->Read(b, 4)) return DICOM_ERROR_READ;
      header->length = zd::Load32(b, little);
      header->headerSize = 12;
    } else {
      if (!s->Read(b, 2)) return DICOM_ERROR_READ;
      header->length = zd::Load16(b, little);
      header->headerSize = 8;
    }
    return DICOM_SUCCESS;
  }
  if (!s->Read(b, 4)) return DICOM_ERROR_READ;
  header->vr = 0;
  header->vrKnown = false;
  header->length = zd::Load32(b, little);
  header->headerSize = 8;
  return DICOM_SUCCESS;
}

// Gives a value element its one piece in the input (or, with DS_LOAD_CLOSE
// or when its bytes must turn around, a copy in the temporary stream) and
// moves past the value.
uint16_t ZDicomDS::TakeValue(LoadContext& context, DICOMELEMENT* element, uint32_t length, bool swap) {
  ZDicomFile* s = context.stream;
  const uint32_t at = s->Tell();
  if (length == 0) return DICOM_SUCCESS;
  // A value must lie in the stream: a length past its end is a broken or
  // wrongly guessed encoding, and nothing is ever allocated from it.
  if (static_cast<uint64_t>(at) + length > context.streamSize) return DICOM_ERROR_READ;
  if (element != nullptr) {
    element->length = length;
    element->pieceStreams[0] = s;
    element->pieceOffsets[0] = at;
    element->pieceLengths[0] = length;
    element->pieceCount = 1;
    if (context.loadClose || swap) {
      uint32_t copied = 0;
      if (!OpenTempStream() || !tempStream_.Seek(0, 2)) return DICOM_ERROR_FILE;
      const uint32_t start = tempStream_.Tell();
      uint8_t chunk[16 * 1024];
      while (copied < length) {
        const uint32_t n = std::min<uint32_t>(sizeof chunk, length - copied);
        if (!s->SeekTo(at + copied) || !s->Read(chunk, n)) return DICOM_ERROR_READ;
        if (swap) zd::SwapUnits(chunk, n, zd::SwapUnitOf(element->vr));  // chunks hold whole units
        if (!tempStream_.Write(chunk, n)) return DICOM_ERROR_FILE;
        copied += n;
      }
      element->pieceStreams[0] = &tempStream_;
      element->pieceOffsets[0] = start;
    }
  }
  return s->SeekTo(at + length) ? DICOM_SUCCESS : DICOM_ERROR_SEEK;
}

uint16_t ZDicomDS::ReadLevel(LoadContext& context, DICOMELEMENT* parent, uint32_t* length, bool discard,
                             uint32_t depth, uint16_t encoding) {
  if (depth > zd::detail::kMaxNesting) return DICOM_ERROR_FORMAT;
  const uint32_t limit = *length;
  uint32_t consumed = 0;
  *length = 0;
  if (limit == 0) return DICOM_SUCCESS;
  ZDicomFile* s = context.stream;
  const bool inPixelData = parent != nullptr && parent->tag == TAG_PIXEL_DATA;
  DICOMELEMENT* previous = parent;
  bool previousIsParent = true;

  while (limit == UNDEFINED_LENGTH || consumed < limit) {
    ElementHeader header;
    uint16_t rc = ReadHeader(context, encoding, &header);
    if (rc == DICOM_ERROR_END) break;  // the stream ends the level
    if (rc != DICOM_SUCCESS) return rc;
    consumed += header.headerSize;
    if (IsDelimiter(header.tag)) break;
    if (inPixelData && header.tag != TAG_ITEM) return DICOM_ERROR_END;  // only fragments belong here

    uint16_t vr = header.vr;
    // Pixel data written as OB or OW keeps that VR: taking OW for 8-bit
    // data would swap its bytes in a big endian file.
    const bool explicitPixels = header.tag == TAG_PIXEL_DATA && header.vrKnown &&
                                (header.vr == VR_OB || header.vr == VR_OW);
    if (!header.vrKnown || header.tag == TAG_ITEM || (header.tag == TAG_PIXEL_DATA && !explicitPixels)) {
      vr = DefaultVR(previous, header.tag, previousIsParent, context.compression);
    }
    uint32_t valueLength = header.length;
    const bool explicitLittle = encoding == (DS_EXPLICIT_VR | DS_LITTLE_ENDIAN);
    if (((header.tag >> 16) & 1) != 0 && vr == VR_OB && valueLength == UNDEFINED_LENGTH && explicitLittle) {
      // A private blob of undefined length runs to the next sequence
      // delimitation tag, which then ends this level.
      const uint32_t distance = DistanceToSequenceDelimiter(s);
      if (distance > 0) valueLength = distance;
    }
    // A UN that is a sequence (undefined length, or a tag the dictionary
    // knows as SQ) holds its items in implicit VR little endian (PS3.5 6.2.2).
    uint16_t childEncoding = encoding;
    if (vr == VR_UN && header.vrKnown && (encoding & DS_EXPLICIT_VR) != 0) {
      const DICOMTAG* known = ZDicomTag::Find(header.tag);
      if (valueLength == UNDEFINED_LENGTH || (known != nullptr && known->vr == VR_SQ)) {
        vr = VR_SQ;
        childEncoding = DS_IMPLICIT_VR | DS_LITTLE_ENDIAN;
      }
    }
    const bool container = vr == VR_SQ || valueLength >= 0xFFFFFFFEu ||
                           (header.tag == TAG_ITEM && parent != nullptr && !inPixelData);
    // An unknown element that holds items is a sequence.
    if (container && vr == VR_UN) vr = VR_SQ;
    const bool odd = !container && (valueLength & 1) != 0;
    if (odd && (!context.part10 || aux_ == nullptr || aux_->repairCount >= zd::detail::kRepairListSize)) {
      return DICOM_ERROR_FORMAT;
    }

    DICOMELEMENT* e = discard ? nullptr : InsertUnder(parent, header.tag, vr, container, 0xFFFFFFFFu);
    if (e != nullptr) {
      if (header.tag == TAG_ITEM) e->offset = header.tagOffset;
      if (context.recordOffsets && aux_ != nullptr) aux_->elementOffsets[e] = header.tagOffset;
    }

    if (container) {
      const uint32_t valueStart = s->Tell();
      uint32_t childLength = valueLength == 0xFFFFFFFEu ? UNDEFINED_LENGTH : valueLength;
      rc = ReadLevel(context, e != nullptr ? e : parent, &childLength, discard || e == nullptr, depth + 1,
                     childEncoding);
      if (rc != DICOM_SUCCESS) return rc;
      if (valueLength < 0xFFFFFFFEu && childLength != valueLength) {
        // Keep in step with the declared length when the children stopped
        // short of it; a container cut off by the end of the stream just ends.
        if (static_cast<uint64_t>(valueStart) + valueLength <= context.streamSize) {
          s->SeekTo(valueStart + valueLength);
          childLength = valueLength;
        }
      }
      consumed += childLength;
    } else {
      if (e != nullptr && header.tag == 0x00020010 && parent == nullptr && valueLength != 0 && context.checkSyntax) {
        // The meta group names the encoding: a candidate that disagrees fails.
        const uint32_t at = s->Tell();
        std::string uid(std::min<uint32_t>(valueLength, 256), '\0');
        if (!s->Read(uid.data(), static_cast<uint32_t>(uid.size()))) return DICOM_ERROR_READ;
        s->SeekTo(at);
        uid.resize(std::strlen(uid.c_str()));
        const size_t first = uid.find_first_not_of(' ');
        uid = first == std::string::npos ? std::string() : uid.substr(first, uid.find_last_not_of(' ') - first + 1);
        const zd::TransferSyntaxInfo ts = zd::LookupTransferSyntax(uid.c_str());
        if (!ts.known) {
          // Newer than the table: explicit VR little endian, as the standard
          // encodes every such syntax; implicit VR as the fallback.
          context.unknownSyntax = true;
          const uint16_t candidate = context.candidate & 0x3C;
          if (candidate != (DS_EXPLICIT_VR | DS_LITTLE_ENDIAN) &&
              (candidate != (DS_IMPLICIT_VR | DS_LITTLE_ENDIAN) || !context.implicitForUnknown)) {
            return DICOM_ERROR_FORMAT;
          }
        } else if ((ts.encoding & 0x3C) != (context.candidate & 0x3C)) {
          return DICOM_ERROR_FORMAT;
        }
        context.compression = ts.compression;
      }
      if (e != nullptr && IsDirectoryOffset(header.tag) && valueLength >= 4) {
        const uint32_t at = s->Tell();
        uint8_t b[4];
        if (!s->Read(b, 4)) return DICOM_ERROR_READ;
        e->offset = zd::Load32(b, (flags_ & DS_LITTLE_ENDIAN) != 0);
        s->SeekTo(at);
      }
      // Items of a UN sequence are implicit VR little endian whatever the
      // data set's order; their values are kept in the data set's order, as
      // every value is, or a big endian set would read them turned around.
      const bool readLittle = (header.tag >> 16) == 0x0002 || (encoding & DS_LITTLE_ENDIAN) != 0;
      const bool foreign = e != nullptr && readLittle != IsStoredLittleEndian(e) && zd::SwapUnitOf(e->vr) > 1;
      rc = TakeValue(context, e, valueLength, foreign);
      if (rc != DICOM_SUCCESS) return rc;
      if (e != nullptr && odd) {
        aux_->repairs[aux_->repairCount++] = {12, e, 1};
      }
      consumed += valueLength;
    }
    if (e != nullptr) {
      previous = e;
      previousIsParent = false;
    }
  }
  *length = consumed;
  return DICOM_SUCCESS;
}
