// ZDicomDS: writing element headers and levels, and the sizes and offsets
// the writer will produce.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <cstring>
#include <vector>

#include "dataset/byte_order.h"
#include "dataset/element_rules.h"
#include "dataset/encoded_set.h"
#include "dataset/writer.h"

namespace {

using zd::HasLongHeader;
using zd::IsDirectoryOffset;
using zd::detail::SaveContext;

DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }

bool IsItemOrDelimiter(uint32_t tag) {
  return tag == TAG_ITEM || tag == TAG_ITEM_DELIMITATION || tag == TAG_SEQUENCE_DELIMITATION;
}

bool IsContainer(const DICOMELEMENT* e) { return e->length == UNDEFINED_LENGTH; }

// Encapsulated pixel data always has an undefined length and a delimiter
// (PS3.5 A.4), even when sequences and items get defined lengths.
bool DefinedLength(const SaveContext& c, const DICOMELEMENT* e) {
  return (c.flags & DS_LENGTH_EXPLICIT) != 0 && e->tag != TAG_PIXEL_DATA;
}

// A value too long for a 16-bit length goes out as UN, which has a 32-bit
// one (PS3.5 6.2.2), rather than with a length that wraps.
uint16_t WrittenVr(uint16_t vr, uint32_t length, bool explicitVr) {
  if (explicitVr && !HasLongHeader(vr) && length > 0xFFFF) return VR_UN;
  return vr;
}

// An element holding items is a sequence: written as anything else (a UN
// of undefined length, say) its content would be read as implicit VR.
uint16_t ContainerVr(const DICOMELEMENT* e) {
  return e->tag == TAG_ITEM || e->tag == TAG_PIXEL_DATA ? e->vr : VR_SQ;
}

bool ExplicitFor(const SaveContext& c, uint32_t tag) { return (tag >> 16) == 0x0002 || c.explicitVr; }

bool SkipElement(const SaveContext& c, const DICOMELEMENT* e) {
  return (e->tag >> 16) == 0x0002 && (c.flags & DS_EXCLUDE_METAHEADER_GROUP) != 0;
}

bool WritesGroupLength(const SaveContext& c, uint32_t group) {
  return (c.flags & DS_GROUP_LENGTHS) != 0 || ((c.flags & DS_METAHEADER_PRESENT) != 0 && group == 0x0002);
}

// The top level as written: the meta group right after the prefix, even
// when a file carried elements of a lower group (PS3.10 7.1).
std::vector<DICOMELEMENT*> TopLevelOrder(DICOMLINK* first) {
  std::vector<DICOMELEMENT*> meta, rest;
  for (DICOMLINK* n = first; n != nullptr; n = n->next) {
    DICOMELEMENT* e = AsElement(n);
    ((e->tag >> 16) == 0x0002 ? meta : rest).push_back(e);
  }
  meta.insert(meta.end(), rest.begin(), rest.end());
  return meta;
}

}  // namespace

uint32_t ZDicomDS::GetLengthElement(uint32_t tag, uint16_t vr, uint32_t length, bool explicitVr) {
  if (IsItemOrDelimiter(tag) || !explicitVr) return 8;
  return HasLongHeader(WrittenVr(vr, length, explicitVr)) ? 12 : 8;
}

uint16_t ZDicomDS::WriteElement(ZDicomFile* stream, uint32_t tag, uint16_t vr, uint32_t length, bool little,
                                bool explicitVr) {
  if ((tag >> 16) == 0x0002) {
    little = true;
    explicitVr = true;
  }
  uint8_t h[12];
  uint32_t n = 0;
  zd::Store16(h, static_cast<uint16_t>(tag >> 16), little);
  zd::Store16(h + 2, static_cast<uint16_t>(tag), little);
  if (IsItemOrDelimiter(tag) || !explicitVr) {
    zd::Store32(h + 4, length, little);
    n = 8;
  } else {
    vr = WrittenVr(vr, length, explicitVr);
    h[4] = static_cast<uint8_t>(vr >> 8);
    h[5] = static_cast<uint8_t>(vr);
    if (HasLongHeader(vr)) {
      h[6] = h[7] = 0;
      zd::Store32(h + 8, length, little);
      n = 12;
    } else {
      zd::Store16(h + 6, static_cast<uint16_t>(length), little);
      n = 8;
    }
  }
  return stream->Write(h, n) ? DICOM_SUCCESS : DICOM_ERROR_FILE;
}

// Bytes of one element as written: header, then value, or content and the
// closing delimiter. Container contents are worked out once per save.
uint64_t ZDicomDS::EncodedSize(SaveContext& context, DICOMELEMENT* e) {
  const bool explicitVr = ExplicitFor(context, e->tag);
  if (!IsContainer(e)) {
    return GetLengthElement(e->tag, e->vr, e->length, explicitVr) + static_cast<uint64_t>(e->length);
  }
  auto cached = context.contentLengths.find(e);
  uint32_t content;
  if (cached != context.contentLengths.end()) {
    content = cached->second;
  } else {
    content = GetLengthSequence(context, AsElement(e->link.child));
    context.contentLengths[e] = content;
  }
  uint64_t size = GetLengthElement(e->tag, ContainerVr(e), UNDEFINED_LENGTH, explicitVr) + static_cast<uint64_t>(content);
  if (!DefinedLength(context, e)) size += 8;
  return size;
}

// Streams stop short of 4 GiB, so a larger total can never be written.
static uint32_t Clamp32(uint64_t total) { return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total); }

uint32_t ZDicomDS::GetLengthSequence(SaveContext& context, DICOMELEMENT* first) {
  uint64_t total = 0;
  uint32_t group = 0xFFFFFFFFu;
  for (DICOMELEMENT* e = first; e != nullptr; e = AsElement(e->link.next)) {
    if (SkipElement(context, e)) continue;
    const uint32_t g = e->tag >> 16;
    if (e->tag != TAG_ITEM && g != group) {
      group = g;
      if (WritesGroupLength(context, g)) total += 12;
    }
    total += EncodedSize(context, e);
  }
  return Clamp32(total);
}

// The value of a group length element: the group's elements at this level,
// without the group length element itself.
uint32_t ZDicomDS::GetLengthGroup(SaveContext& context, DICOMELEMENT* first) {
  uint64_t total = 0;
  const uint32_t group = first->tag >> 16;
  for (DICOMELEMENT* e = first; e != nullptr; e = AsElement(e->link.next)) {
    if (e->tag == TAG_ITEM) continue;
    if ((e->tag >> 16) != group) break;
    total += EncodedSize(context, e);
  }
  return Clamp32(total);
}

// Output offsets of every item's tag, in one pass over the tree with the
// writer's own size rules.
uint32_t ZDicomDS::GetOffsetElement(SaveContext& context, DICOMELEMENT* target) {
  if (!context.layoutDone) {
    context.layoutDone = true;
    struct Frame {
      DICOMELEMENT* next;
      uint32_t group;
      DICOMELEMENT* container;  // whose children these are; null at the top
    };
    const std::vector<DICOMELEMENT*> top = TopLevelOrder(tree_.first);
    size_t topIndex = 0;
    uint32_t topGroup = 0xFFFFFFFFu;
    std::vector<Frame> stack;
    uint64_t at = (context.flags & DS_METAHEADER_PRESENT) ? 132 : 0;
    while (!stack.empty() || topIndex < top.size()) {
      DICOMELEMENT* e;
      uint32_t* group;
      if (stack.empty()) {
        e = top[topIndex++];
        group = &topGroup;
      } else {
        Frame& f = stack.back();
        e = f.next;
        if (e == nullptr) {
          DICOMELEMENT* ended = f.container;
          stack.pop_back();
          if (!DefinedLength(context, ended)) at += 8;  // the delimiter
          continue;
        }
        f.next = AsElement(e->link.next);
        group = &f.group;
      }
      if (SkipElement(context, e)) continue;
      const uint32_t g = e->tag >> 16;
      if (e->tag != TAG_ITEM && g != *group) {
        *group = g;
        if (WritesGroupLength(context, g)) at += 12;
      }
      context.outputOffsets[e] = static_cast<uint32_t>(at);
      if (e->tag == TAG_ITEM && e->offset != 0) context.itemsByOffset.emplace(e->offset, e);
      const bool explicitVr = ExplicitFor(context, e->tag);
      if (IsContainer(e)) {
        at += GetLengthElement(e->tag, ContainerVr(e), UNDEFINED_LENGTH, explicitVr);
        stack.push_back({AsElement(e->link.child), 0xFFFFFFFFu, e});
      } else {
        at += GetLengthElement(e->tag, e->vr, e->length, explicitVr) + static_cast<uint64_t>(e->length);
      }
    }
  }
  auto it = context.outputOffsets.find(target);
  return it == context.outputOffsets.end() ? 0 : it->second;
}

uint16_t ZDicomDS::WriteSequence(SaveContext& context, DICOMELEMENT* parent, uint32_t depth) {
  if (depth > zd::detail::kMaxWriteNesting) return DICOM_ERROR_FORMAT;
  ZDicomFile* s = context.stream;
  uint32_t group = 0xFFFFFFFFu;
  std::vector<DICOMELEMENT*> level;
  if (parent == nullptr) {
    level = TopLevelOrder(tree_.first);
  } else {
    for (DICOMLINK* n = parent->link.child; n != nullptr; n = n->next) level.push_back(AsElement(n));
  }
  for (DICOMELEMENT* e : level) {
    if (SkipElement(context, e)) continue;
    const uint32_t g = e->tag >> 16;
    const bool meta = g == 0x0002;
    const bool little = meta || context.little;
    const bool explicitVr = meta || context.explicitVr;
    if (e->tag != TAG_ITEM && g != group) {
      group = g;
      if (WritesGroupLength(context, g)) {
        uint8_t value[4];
        zd::Store32(value, GetLengthGroup(context, e), little);
        if (WriteElement(s, g << 16, VR_UL, 4, little, explicitVr) != DICOM_SUCCESS || !s->Write(value, 4)) {
          return DICOM_ERROR_FILE;
        }
      }
    }
    if (IsContainer(e)) {
      uint32_t length = UNDEFINED_LENGTH;
      if (DefinedLength(context, e)) {
        EncodedSize(context, e);
        length = context.contentLengths[e];
      }
      if (WriteElement(s, e->tag, ContainerVr(e), length, little, explicitVr) != DICOM_SUCCESS) return DICOM_ERROR_FILE;
      uint16_t rc = WriteSequence(context, e, depth + 1);
      if (rc != DICOM_SUCCESS) return rc;
      if (!DefinedLength(context, e)) {
        const uint32_t end = e->tag == TAG_ITEM ? TAG_ITEM_DELIMITATION : TAG_SEQUENCE_DELIMITATION;
        if (WriteElement(s, end, VR_OB, 0, little, explicitVr) != DICOM_SUCCESS) return DICOM_ERROR_FILE;
      }
      continue;
    }
    if (WriteElement(s, e->tag, e->vr, e->length, little, explicitVr) != DICOM_SUCCESS) return DICOM_ERROR_FILE;
    if (e->length == 0) continue;
    // A link's first value is what the reader follows, whatever the length;
    // it is rewritten for the new layout and any further bytes kept as they are.
    if (IsDirectoryOffset(e->tag) && e->length >= 4) {
      uint32_t offset = 0;
      if (e->offset != 0) {
        GetOffsetElement(context, e);
        auto item = context.itemsByOffset.find(e->offset);
        if (item == context.itemsByOffset.end()) return DICOM_ERROR_FILE;  // points at no item
        offset = context.outputOffsets[item->second];
      }
      uint8_t value[4];
      zd::Store32(value, offset, little);
      if (!s->Write(value, 4)) return DICOM_ERROR_FILE;
      if (e->length > 4 &&
          !CopyFileBinaryValue(e, 4, e->length - 4, e->vr, little == zd::kHostLittleEndian, s, s->Tell())) {
        return DICOM_ERROR_FILE;
      }
      continue;
    }
    if (context.runs != nullptr) {
      const uint16_t rc = WriteValueRuns(context, e, little);
      if (rc != DICOM_SUCCESS) return rc;
      continue;
    }
    // Values come out of their pieces in host order and go in the target's.
    if (!CopyFileBinaryValue(e, 0, e->length, e->vr, little == zd::kHostLittleEndian, s, s->Tell())) {
      return DICOM_ERROR_FILE;
    }
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::WriteValueRuns(SaveContext& context, DICOMELEMENT* e, bool little) {
  zd::detail::EncodedSet& runs = *context.runs;
  const bool native = little == zd::kHostLittleEndian;
  ZDicomFile* s = context.stream;
  if (e->length <= zd::detail::EncodedSet::kInlineLimit) {
    return CopyFileBinaryValue(e, 0, e->length, e->vr, native, s, s->Tell()) ? DICOM_SUCCESS : DICOM_ERROR_FILE;
  }
  // A value that changes byte order is converted once, whole: its pieces
  // need not split at unit boundaries.
  const bool swap = little != IsStoredLittleEndian(e) && zd::SwapUnitOf(e->vr) > 1;
  uint32_t at = 0;
  for (uint32_t i = 0; i < e->pieceCount; ++i) {
    const uint32_t length = swap ? e->length : e->pieceLengths[i];
    if (length == 0) continue;
    if (!swap && zd::detail::EncodedSet::IsSourceStream(e->pieceStreams[i])) {
      if (!runs.AddSourceRun(e->pieceStreams[i], e->pieceOffsets[i], length)) return DICOM_ERROR_FILE;
    } else {
      ZDicomFile* spill = runs.Spill();
      if (spill == nullptr) return DICOM_ERROR_OPEN;
      const uint32_t start = spill->Tell();
      if (!CopyFileBinaryValue(e, at, length, e->vr, native, spill, start)) return DICOM_ERROR_FILE;
      runs.AddSpillRun(start, length);
    }
    at += length;
    if (swap) break;
  }
  return at == e->length ? DICOM_SUCCESS : DICOM_ERROR_FILE;
}
